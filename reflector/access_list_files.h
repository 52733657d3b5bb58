#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "policy/access_list.h"
#include "policy/access_policy.h"

// Reads an access list file, twice, and takes it only when both readings agree, so that a file
// being written is never taken half-written, and with `wholeLines` only when it is empty or ends
// with a line feed; none, with "FILE:LINE: why" or "FILE: why" in `error`. `contentHash`, when
// given, receives a hash of the text read.
std::optional<AccessList> loadAccessList(const std::string& path, std::string& error,
                                         std::size_t* contentHash = nullptr,
                                         bool wholeLines = false);

// The policy of the block and allow list files (an empty path: no such list), each read as
// loadAccessList reads it; none, with the reason in `error`.
std::optional<AccessPolicy> loadAccessPolicy(const std::string& blockPath,
                                             const std::string& allowPath, std::string& error,
                                             bool wholeLines = false);
