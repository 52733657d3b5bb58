#pragma once

namespace platform {

// The platform's error code of the last failed call on this thread (errno), for ", err: %lu".
unsigned long lastErrorCode();

}  // namespace platform
