#pragma once

#include <cstddef>

// The dashboard page (HTML with its CSS and JavaScript inline), built into the binary from
// status/web/index.html.
extern const unsigned char STATUS_PAGE[];
extern const std::size_t STATUS_PAGE_SIZE;
