/*
 * Owns the open links and spreads the loop's calls over them. apply() matches the list to the
 * file's entries, and the other methods go through whatever it left there; take() alone keeps a
 * position between calls, so that the links get their turns.
 */
#include "federation/links.h"

#include <algorithm>
#include <utility>

bool Links::apply(const std::vector<LinkEntry>& entries) {
    std::vector<std::unique_ptr<ReflectorLink>> kept;
    bool opened = true;
    for (const LinkEntry& entry : entries) {
        const auto same = std::find_if(links.begin(), links.end(), [&](const auto& link) {
            // A link already moved to `kept` leaves a null pointer behind, which is skipped here.
            return link && link->entry().sameLink(entry);
        });
        if (same != links.end()) {
            kept.push_back(std::move(*same));
            continue;
        }
        auto link = std::make_unique<ReflectorLink>(entry);
        if (link->open()) {
            kept.push_back(std::move(link));
        } else {
            // A link that fails to open is left out and the rest still go on. As it is not in the
            // list, the next apply() with its entry tries it anew.
            opened = false;
        }
    }
    // What is left of the old list unlinks as it goes.
    links = std::move(kept);
    // The old position could lie beyond the end of a shorter list.
    nextToTake = 0;
    return opened;
}

const ReflectorLink* Links::take(Datagram& datagram, uint64_t nowMs) {
    // Each link is tried at most once, from where the last call stopped: with three links and
    // nextToTake at 2, the order is 2, 0, 1. With no links the loop is not entered, so nothing is
    // divided by zero.
    for (std::size_t tried = 0; tried < links.size(); ++tried) {
        ReflectorLink& link = *links[nextToTake];
        nextToTake = (nextToTake + 1) % links.size();
        if (link.take(datagram, nowMs)) {
            // The link stays owned by the list, so the pointer holds only until an apply() that
            // drops it.
            return &link;
        }
    }
    return nullptr;
}

bool Links::moreMayWait() const {
    return std::any_of(links.begin(), links.end(),
                       [](const auto& link) { return link->moreMayWait(); });
}

void Links::noteErrorsWaiting(int descriptor) {
    for (const auto& link : links) {
        if (link->descriptor() == descriptor) {
            link->noteErrorsWaiting();
        }
    }
}

void Links::advance(uint64_t nowMs) {
    for (const auto& link : links) {
        link->advance(nowMs);
    }
}

uint64_t Links::msToNext(uint64_t nowMs) const {
    // Without links this is the answer: nothing to wait for.
    uint64_t ms = UINT64_MAX;
    for (const auto& link : links) {
        ms = std::min(ms, link->msToNext(nowMs));
    }
    return ms;
}

void Links::sendUp(std::span<const uint8_t> frame) {
    for (const auto& link : links) {
        link->sendUp(frame);
    }
}

std::vector<int> Links::descriptors() const {
    std::vector<int> descriptors;
    for (const auto& link : links) {
        descriptors.push_back(link->descriptor());
    }
    return descriptors;
}
