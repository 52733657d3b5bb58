#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/file_stamp.h"
#include "policy/access_policy.h"
#include "support/mutex.h"
#include "support/periodic_timer.h"
#include "support/tick_timer.h"

// The access policy in force, and its reloads, for the loop that owns it. It reads the lists at
// start-up itself; after that a reading runs on a thread of its own, which reads each file
// twice (see loadAccessList) and builds the whole policy, so that a long list never holds the
// loop. The loop looks at the files once a second on its own clock (watch): a file whose size
// or modification time changed is read once both have stood still for STEADY_MS, and taken
// only when it ends with a line feed, so that a writer that stalls mid-line never puts a cut
// rule in force; readNow() (SIGHUP) asks for a reading at once, of the files as they are. The
// loop picks up what a reading gave with takeReading() and makes a policy the one in force with
// adopt(); neither ever waits.
class AccessControl {
  public:
    static constexpr uint64_t STEADY_MS = 5000;

    // A finished reading: the new policy, or why there is none.
    struct Reading {
        std::shared_ptr<const AccessPolicy> policy;
        std::string error;
    };

    // `readingDone`, when given, is called on the reading thread after each reading, so that a
    // loop asleep can wake for it.
    explicit AccessControl(std::function<void()> readingDone_ = {})
        : readingDone(std::move(readingDone_)) {}
    ~AccessControl();
    AccessControl(const AccessControl&) = delete;
    AccessControl& operator=(const AccessControl&) = delete;

    // Reads the lists at start-up (empty path: no such list) and starts the reading thread;
    // false, with the reason in `error`, when one is unreadable or malformed.
    bool load(const std::string& blockPath, const std::string& allowPath, std::string& error);

    // The pass's milliseconds: looks at the files when a second has passed, and asks for a
    // reading once a change has stood still for STEADY_MS.
    void watch(uint32_t ms);
    // Asks for a reading at once, whatever the files look like.
    void readNow() { ask(false); }
    std::optional<Reading> takeReading();
    // Milliseconds until watch() next looks at the files; TickTimer::NEVER without lists.
    uint32_t msToNextLook() const {
        return reader.joinable() ? lookTimer.msToNext() : TickTimer::NEVER;
    }
    void adopt(std::shared_ptr<const AccessPolicy> policy);
    // How long the list files have stood still, on the loop's clock, as far as the looks of
    // watch() and one look now can tell.
    uint64_t msStandingStill();

    const AccessPolicy& policy() const { return *current; }
    // The same, for a holder that keeps it while a reload puts another in its place.
    std::shared_ptr<const AccessPolicy> shared() const { return current; }

  private:
    struct Stamps {
        platform::FileStamp block;
        platform::FileStamp allow;

        bool operator==(const Stamps&) const = default;
    };
    Stamps stampsNow() const;
    // Asks for a reading; `watched` for one the watch asked for, which takes only files that end
    // with a line feed.
    void ask(bool watched);
    // Hands a request for a reading to the thread, if its lock is free now; else on a later pass.
    void passOnRequest();
    void readWhenAsked();

    std::function<void()> readingDone;
    std::string blockPath;
    std::string allowPath;
    std::shared_ptr<const AccessPolicy> current = std::make_shared<AccessPolicy>();

    // The loop's own.
    uint64_t nowMs = 0;
    PeriodicTimer lookTimer{1};
    Stamps readStamps;
    Stamps seenStamps;
    uint64_t seenSinceMs = 0;
    // The stamps of the last look, and when a look last found them changed.
    Stamps lookedStamps;
    uint64_t changedAtMs = 0;
    bool requestWaiting = false;
    bool waitingIsWatched = false;

    // Shared with the reading thread.
    Mutex lock;
    CondVar wake;
    bool requested GUARDED_BY(lock) = false;
    bool requestedByWatch GUARDED_BY(lock) = false;
    bool stopping GUARDED_BY(lock) = false;
    std::optional<Reading> finished GUARDED_BY(lock);
    std::thread reader;
};
