/*
 * Holds the access policy in use and re-reads its files on a reader thread, so that parsing does
 * not hold up the caller of watch(). load() comes first and starts the reader; a steady change
 * seen by watch(), or readNow(), then sets `requested`, and the reader leaves its outcome in
 * `finished`. takeReading() fetches that, and adopt() puts a policy in use. These calls only try
 * the lock and come back later when it is held.
 */
#include "policy/access_control.h"

#include <sys/stat.h>

AccessControl::~AccessControl() {
    if (!reader.joinable()) {
        return;
    }
    {
        // Set under the lock, so that the reader cannot miss the signal between its check and its
        // wait.
        MutexLock held(lock);
        stopping = true;
    }
    wake.signal();
    reader.join();
}

bool AccessControl::Stamp::operator==(const Stamp& other) const {
    const auto same = [](const std::timespec& a, const std::timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    // The inode shows a file replaced by another, the change time one rewritten with its size and
    // modification time kept.
    return exists == other.exists && inode == other.inode && size == other.size &&
           same(modified, other.modified) && same(changed, other.changed);
}

AccessControl::Stamps AccessControl::stampsNow() const {
    const auto stampOf = [](const std::string& path) {
        Stamp stamp;
        struct stat status {};
        if (!path.empty() && ::stat(path.c_str(), &status) == 0) {
            stamp = Stamp{true, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
        }
        return stamp;
    };
    return Stamps{stampOf(blockPath), stampOf(allowPath)};
}

bool AccessControl::load(const std::string& blockPath_, const std::string& allowPath_,
                         std::string& error) {
    blockPath = blockPath_;
    allowPath = allowPath_;
    // Taken before the files are read, so a change made during the reading still shows as one
    // afterwards.
    readStamps = seenStamps = stampsNow();
    auto loaded = AccessPolicy::load(blockPath, allowPath, error);
    if (!loaded) {
        return false;
    }
    current = std::make_shared<const AccessPolicy>(std::move(*loaded));
    if (!blockPath.empty() || !allowPath.empty()) {
        // The reader uses both paths without the lock, so they must not change once it runs.
        reader = std::thread([this] { readWhenAsked(); });
    }
    return true;
}

void AccessControl::watch(uint32_t ms) {
    nowMs += ms;
    if (!reader.joinable()) {
        return;
    }
    // Tries again a request that found the lock held at an earlier call.
    passOnRequest();
    if (!lookTimer.due(ms)) {
        return;
    }
    const Stamps now = stampsNow();
    if (now == readStamps) {
        seenStamps = now;
        return;
    }
    // Each further change starts the steady time anew, so a file still being written is left
    // alone.
    if (!(now == seenStamps)) {
        seenStamps = now;
        seenSinceMs = nowMs;
        return;
    }
    if (nowMs - seenSinceMs >= STEADY_MS) {
        // Noted even if the reading then fails: a faulty file is not read again until it changes.
        readStamps = now;
        readNow();
    }
}

void AccessControl::readNow() {
    if (!reader.joinable()) {
        return;
    }
    requestWaiting = true;
    passOnRequest();
}

void AccessControl::passOnRequest() {
    if (!requestWaiting || !lock.tryLock()) {
        return;
    }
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
    // A moved-from optional still holds a value, so it has to be emptied.
    finished.reset();
    lock.unlock();
    return reading;
}

void AccessControl::adopt(std::shared_ptr<const AccessPolicy> policy) {
    current = std::move(policy);
}

void AccessControl::readWhenAsked() {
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
        }
        // Loading is done without the lock, which stays free for the other side meanwhile.
        Reading reading;
        auto loaded = AccessPolicy::load(blockPath, allowPath, reading.error);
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
