#include "relay/frame_paths.h"

void FramePaths::sameFrame(const SourceKey& first, const SourceKey& copy, uint64_t nowMs) {
    const SourceKey source = sourceOf(first, nowMs);
    const SourceKey copySource = sourceOf(copy, nowMs);
    if (copySource != source) {
        if (paths.size() >= MOST && !paths.contains(copySource)) {
            return;
        }
        // The copy's whole group, the sender that stood for it included, joins the first's.
        for (auto& [sender, path] : paths) {
            if (path.source == copySource) {
                path.source = source;
            }
        }
        paths[copySource] = Path{source, nowMs};
    }
    for (auto& [sender, path] : paths) {
        if (path.source == source) {
            path.seenMs = nowMs;
        }
    }
}

const SourceKey& FramePaths::sourceOf(const SourceKey& sender, uint64_t nowMs) const {
    const auto found = paths.find(sender);
    if (found == paths.end() || nowMs - found->second.seenMs >= FORGET_MS) {
        return sender;
    }
    return found->second.source;
}

void FramePaths::prune(uint64_t nowMs) {
    std::erase_if(paths,
                  [nowMs](const auto& entry) { return nowMs - entry.second.seenMs >= FORGET_MS; });
}
