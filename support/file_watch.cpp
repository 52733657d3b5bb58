/*
 * changed() compares successive looks, and goes on reporting a settled change at each look until
 * reading() is called.
 */
#include "support/file_watch.h"

void FileWatch::reading() {
    readStamp = seenStamp = platform::fileStampOf(path);
}

bool FileWatch::changed(uint32_t ms) {
    if (!lookTimer.due(ms)) {
        return false;
    }
    const platform::FileStamp now = platform::fileStampOf(path);
    const bool settled = now == seenStamp && !(now == readStamp);
    seenStamp = now;
    return settled;
}
