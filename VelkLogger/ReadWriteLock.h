#pragma once

#include <shared_mutex>

namespace velk::logger {

// A read-write lock, owned by the object whose fields it guards.
//
// Readers share the lock; a writer excludes readers and other writers. The lock is not re-entrant:
// a thread must never take a lock it already holds. Hold it only for as long as a copy or a store
// takes, and never call out of your own code (a destination, a completion) while holding it.
class ReadWriteLock {
public:
    ReadWriteLock() = default;
    ReadWriteLock(const ReadWriteLock&) = delete;
    ReadWriteLock& operator=(const ReadWriteLock&) = delete;

    // Waits while a writer holds the lock.
    void readLock() { mutex_.lock_shared(); }
    // Waits until no reader or writer holds the lock.
    void writeLock() {
        mutex_.lock();
        writerHolds_ = true;
    }
    // Releases the calling thread's hold, read or write.
    void unlock() {
        // Only the writer itself can see true here: a reader holds the lock, so no writer does, and the
        // last writer cleared the flag before releasing.
        if (writerHolds_) {
            writerHolds_ = false;
            mutex_.unlock();
        } else {
            mutex_.unlock_shared();
        }
    }

private:
    std::shared_mutex mutex_;
    bool writerHolds_ = false;
};

// Scoped holds, so an early return or an exception can never leave the lock taken.
class ReadLockGuard {
public:
    explicit ReadLockGuard(ReadWriteLock& lock) : lock_(lock) { lock_.readLock(); }
    ~ReadLockGuard() { lock_.unlock(); }
    ReadLockGuard(const ReadLockGuard&) = delete;
    ReadLockGuard& operator=(const ReadLockGuard&) = delete;

private:
    ReadWriteLock& lock_;
};

class WriteLockGuard {
public:
    explicit WriteLockGuard(ReadWriteLock& lock) : lock_(lock) { lock_.writeLock(); }
    ~WriteLockGuard() { lock_.unlock(); }
    WriteLockGuard(const WriteLockGuard&) = delete;
    WriteLockGuard& operator=(const WriteLockGuard&) = delete;

private:
    ReadWriteLock& lock_;
};

}  // namespace velk::logger
