#include "policy/link_churn.h"

namespace {

constexpr uint64_t MINUTE_MS = 60000;

}  // namespace

void LinkChurn::unlinked(const Endpoint& source, uint64_t linkedMs, uint64_t nowMs) {
    if (blockTimeMs == 0 || nowMs - linkedMs >= SHORT_LINK_MS) {
        return;
    }
    const Endpoint host = hostOf(source);
    std::deque<uint64_t>& times = unlinks[host];
    times.push_back(nowMs);
    while (times.size() > MAX_UNLINKS_PER_MINUTE + 1 || nowMs - times.front() > MINUTE_MS) {
        times.pop_front();
    }
    if (times.size() <= MAX_UNLINKS_PER_MINUTE || blocks.contains(host)) {
        return;
    }
    blocks[host] = Block{nowMs + blockTimeMs, 0};
    unlinks.erase(host);
    changes.push_back({true, hostText(host), 0});
}

bool LinkChurn::mayLink(const Endpoint& source, uint64_t nowMs) {
    const auto found = blocks.find(hostOf(source));
    if (found == blocks.end()) {
        return true;
    }
    if (nowMs >= found->second.untilMs) {
        noteEnd(found->first, found->second);
        blocks.erase(found);
        return true;
    }
    ++found->second.refused;
    return false;
}

void LinkChurn::prune(uint64_t nowMs) {
    std::erase_if(blocks, [this, nowMs](const auto& entry) {
        if (nowMs < entry.second.untilMs) {
            return false;
        }
        noteEnd(entry.first, entry.second);
        return true;
    });
    std::erase_if(unlinks,
                  [nowMs](const auto& entry) { return nowMs - entry.second.back() > MINUTE_MS; });
}

std::string LinkChurn::hostText(const Endpoint& host) const {
    return host.isIpv4() ? host.addressText()
                         : host.addressText() + "/" + std::to_string(ipv6PrefixLength);
}

void LinkChurn::noteEnd(const Endpoint& host, const Block& block) {
    changes.push_back({false, hostText(host), block.refused});
}
