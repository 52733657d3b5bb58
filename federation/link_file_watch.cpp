/*
 * Decides from file stamps when the links file is due to be read again.
 */
#include "federation/link_file_watch.h"

std::optional<std::vector<LinkEntry>> LinkFileWatch::read(std::string& error) {
    // Stamped before reading, so that a write during the read still shows as a change.
    readStamp = seenStamp = platform::fileStampOf(path);
    return loadLinkFile(path, error);
}

bool LinkFileWatch::changed(uint32_t ms) {
    if (!lookTimer.due(ms)) {
        return false;
    }
    const platform::FileStamp now = platform::fileStampOf(path);
    // Stays true at later looks until read() takes the new stamp.
    const bool settled = now == seenStamp && !(now == readStamp);
    seenStamp = now;
    return settled;
}
