#pragma once

#include <string>

// Whether `pattern` may stand as the page's link for each callsign: an http or https address
// with "%s" once, where the page puts the callsign (URL-encoded), and no space, quote, angle
// bracket, backslash or control character, so that it can only ever be a plain link.
bool isCallsignLinkPattern(const std::string& pattern);
