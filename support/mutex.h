#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/thread_annotations.h"

// A mutex that the thread safety analysis knows, with its scoped lock and a condition variable
// to wait on it.
class CAPABILITY("mutex") Mutex {
  public:
    void lock() ACQUIRE() { inner.lock(); }
    void unlock() RELEASE() { inner.unlock(); }
    bool tryLock() TRY_ACQUIRE(true) { return inner.try_lock(); }

  private:
    friend class CondVar;
    std::mutex inner;
};

// Holds `mutex` from construction to destruction.
class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mutex_) ACQUIRE(mutex_) : mutex(mutex_) { mutex.lock(); }
    ~MutexLock() RELEASE() { mutex.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    Mutex& mutex;
};

// A wait releases `mutex`, which the caller holds, and takes it again before it returns;
// every wait on one CondVar names the same mutex.
class CondVar {
  public:
    void wait(Mutex& mutex) REQUIRES(mutex) {
        std::unique_lock<std::mutex> held(mutex.inner, std::adopt_lock);
        signalled.wait(held);
        held.release();
    }
    // False when the time ran out.
    bool waitFor(Mutex& mutex, std::chrono::milliseconds timeout) REQUIRES(mutex) {
        std::unique_lock<std::mutex> held(mutex.inner, std::adopt_lock);
        const bool woken = signalled.wait_for(held, timeout) == std::cv_status::no_timeout;
        held.release();
        return woken;
    }
    void signal() { signalled.notify_one(); }
    void signalAll() { signalled.notify_all(); }

  private:
    std::condition_variable signalled;
};
