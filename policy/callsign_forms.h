#pragma once

#include <string>

// The forms in which a 10-byte callsign field is matched against the access lists and the
// talk guard's blocks, so that a blocked user cannot slip past with a variant of the field.
// Every byte before the first letter or digit (zeros, spaces, control bytes, punctuation, bytes
// beyond ASCII) is skipped in both forms.

// The bare callsign: the run of letters and digits after the skipped bytes, upper-cased, up to
// the first other byte ("g4abc/P", "\0G4ABC-7", "/G4ABC" and "G4ABC\v" all give "G4ABC"); empty
// when the field holds no letter or digit.
std::string normalisedCallsign(const char* field);

// The field as received: what follows the skipped bytes up to the first zero, space or
// control byte, upper-cased ("G4ABC/P", "G4ABC-7"). Rules written with a suffix match this.
std::string receivedCallsign(const char* field);

// All ten bytes for a log line, quoted, with every byte outside printable ASCII written as \xNN.
std::string quotedField(const char* field);
