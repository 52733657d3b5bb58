#include "reflector/access_control.h"

#include "reflector/access_list_files.h"

AccessControl::~AccessControl() {
    if (!reader.joinable()) {
        return;
    }
    {
        // Set under the lock, so the thread cannot miss it between testing its condition and
        // starting to wait.
        MutexLock held(lock);
        stopping = true;
    }
    wake.signal();
    reader.join();
}

AccessControl::Stamps AccessControl::stampsNow() const {
    return Stamps{platform::fileStampOf(blockPath), platform::fileStampOf(allowPath)};
}

bool AccessControl::load(const std::string& blockPath_, const std::string& allowPath_,
                         std::string& error) {
    blockPath = blockPath_;
    allowPath = allowPath_;
    // Taken before the files are read, so a change made during the reading still shows as a
    // difference at a later look.
    readStamps = seenStamps = lookedStamps = stampsNow();
    auto loaded = loadAccessPolicy(blockPath, allowPath, error);
    if (!loaded) {
        return false;
    }
    current = std::make_shared<const AccessPolicy>(std::move(*loaded));
    if (!blockPath.empty() || !allowPath.empty()) {
        reader = std::thread([this] { readWhenAsked(); });
    }
    return true;
}

void AccessControl::watch(uint32_t ms) {
    nowMs += ms;
    if (!reader.joinable()) {
        return;
    }
    passOnRequest();
    if (!lookTimer.due(ms)) {
        return;
    }
    const Stamps now = stampsNow();
    if (!(now == lookedStamps)) {
        lookedStamps = now;
        changedAtMs = nowMs;
    }
    if (now == readStamps) {
        seenStamps = now;
        return;
    }
    if (!(now == seenStamps)) {
        seenStamps = now;
        seenSinceMs = nowMs;
        return;
    }
    if (nowMs - seenSinceMs >= STEADY_MS) {
        readStamps = now;
        ask(true);
    }
}

void AccessControl::ask(bool watched) {
    if (!reader.joinable()) {
        return;
    }
    // A reading asked for by hand takes the files as they are, whatever else was asked.
    waitingIsWatched = requestWaiting ? waitingIsWatched && watched : watched;
    requestWaiting = true;
    passOnRequest();
}

void AccessControl::passOnRequest() {
    if (!requestWaiting || !lock.tryLock()) {
        return;
    }
    requestedByWatch = requested ? requestedByWatch && waitingIsWatched : waitingIsWatched;
    requested = true;
    lock.unlock();
    requestWaiting = false;
    wake.signal();
}

std::optional<AccessControl::Reading> AccessControl::takeReading() {
    if (!reader.joinable() || !lock.tryLock()) {
        return std::nullopt;
    }
    std::optional<Reading> reading = std::move(finished);
    // A moved-from optional still holds a value; without the reset the next call would return a
    // hollow reading.
    finished.reset();
    lock.unlock();
    return reading;
}

uint64_t AccessControl::msStandingStill() {
    if (const Stamps now = stampsNow(); !(now == lookedStamps)) {
        lookedStamps = now;
        changedAtMs = nowMs;
    }
    return nowMs - changedAtMs;
}

void AccessControl::adopt(std::shared_ptr<const AccessPolicy> policy) {
    current = std::move(policy);
}

void AccessControl::readWhenAsked() {
    bool watched = false;
    for (;;) {
        {
            MutexLock held(lock);
            while (!requested && !stopping) {
                wake.wait(lock);
            }
            if (stopping) {
                return;
            }
            requested = false;
            watched = requestedByWatch;
        }
        Reading reading;
        auto loaded = loadAccessPolicy(blockPath, allowPath, reading.error, watched);
        if (loaded) {
            reading.policy = std::make_shared<const AccessPolicy>(std::move(*loaded));
        }
        {
            MutexLock held(lock);
            finished = std::move(reading);
        }
        if (readingDone) {
            readingDone();
        }
    }
}
