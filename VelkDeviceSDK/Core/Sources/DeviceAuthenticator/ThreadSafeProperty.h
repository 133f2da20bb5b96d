#pragma once

#include <utility>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/VelkLock.h"

namespace velk::sdk {

// One value behind a read-write lock of its own. Reads return a copy, so no caller ever uses the value
// while holding the lock.
template <class T>
class ThreadSafeProperty {
public:
    explicit ThreadSafeProperty(T value = T()) : wrappedValue_(std::move(value)) {}

    ThreadSafeProperty(const ThreadSafeProperty&) = delete;
    ThreadSafeProperty& operator=(const ThreadSafeProperty&) = delete;

    T wrappedValue() const {
        VelkReadLockGuard guard(lock_);
        return wrappedValue_;
    }

    void setWrappedValue(T value) {
        {
            VelkWriteLockGuard guard(lock_);
            std::swap(wrappedValue_, value);
        }
        // `value` now holds the old value, released here, outside the lock.
    }

private:
    mutable VelkLock lock_;
    T wrappedValue_;
};

}  // namespace velk::sdk
