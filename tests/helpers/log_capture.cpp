/*
 * Starts the log in a temporary directory and closes it before that directory is removed.
 */
#include "tests/helpers/log_capture.h"

#include "support/log.h"

LogCapture::LogCapture(uint32_t fileLevel) {
    logInit(dir.path(), "capture", fileLevel, 0);
}

LogCapture::~LogCapture() {
    logClose();
}
