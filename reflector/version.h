/*
 * Holds the version text and the default INI file name.
 */
#pragma once

inline constexpr char VERSION[] = "20161021";
inline constexpr char DEFAULT_INI_FILE[] = "Tarnwell.ini";
