/*
 * Fakes for the machine and the user account that feed the signal collector in tests. One answers
 * device reads from settable fields and counts them by method name, the other answers whether the
 * account has a password and counts the questions. Tests set the values first, run a collection,
 * then read the counts.
 */
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/AccountPassword.h"
#include "Platform/DeviceInfo.h"

namespace velk::sdk::testing {

// A machine whose every read answers a set value and is counted by name.
class CountingDeviceInfo : public platform::DeviceInfo {
public:
    // Resetting one of these optionals makes the matching read answer nullopt, as an unreadable
    // source would. Set them while nothing is collecting, since writes here do not take the mutex.
    std::optional<std::string> serial = "PF2ABC";
    std::optional<std::string> uuid = "4C4C4544-0042-3510-8052-B4C04F563132";
    std::optional<std::string> name = "ThinkPad X1 Carbon Gen 9";
    std::optional<std::string> vendor = "LENOVO";
    std::optional<std::string> pretty = "Ada's laptop";
    std::optional<std::string> host = "ada-x1";
    // One volume at "/", which the collector tests expect to be judged allInternal.
    std::optional<std::vector<platform::MountedVolume>> volumes =
        std::vector<platform::MountedVolume>{{"/", "dm-0", false, false, false, false, true, true}};

    // The root is the real one only for the operating-system release, which no override replaces.
    CountingDeviceInfo() : platform::DeviceInfo("/") {}

    std::optional<std::string> productSerial() const override { return read("productSerial", serial); }
    std::optional<std::string> productUUID() const override { return read("productUUID", uuid); }
    std::optional<std::string> productName() const override { return read("productName", name); }
    std::optional<std::string> systemVendor() const override { return read("systemVendor", vendor); }
    std::optional<std::string> prettyHostname() const override { return read("prettyHostname", pretty); }
    std::optional<std::string> localHostName() const override { return read("localHostName", host); }
    std::optional<std::vector<platform::MountedVolume>> mountedVolumes() const override {
        return read("mountedVolumes", volumes);
    }

    // Returns a copy taken under the lock, so callers can loop over it without holding the lock.
    std::map<std::string, int> reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }

private:
    template <class T>
    T read(const std::string& what, const T& value) const {
        std::lock_guard lock(mutex_);
        // Counted even when the value is empty: a read that fails is still a read.
        ++reads_[what];
        return value;
    }

    // Mutable because the overridden reads are const yet must count.
    mutable std::mutex mutex_;
    mutable std::map<std::string, int> reads_;
};

// An account whose password state a test sets; counts the questions.
class FakePasswordProbe : public platform::AccountPasswordProbe {
public:
    explicit FakePasswordProbe(std::optional<bool> hasPassword = true) : hasPassword_(hasPassword) {}

    platform::AccountPasswordAnswer userHasPassword() const override {
        ++asked_;
        // A missing answer comes with a reason text, unlike a plain false, which means there is no
        // password.
        if (!hasPassword_) return {std::nullopt, "no AccountsService on this test bus"};
        return {hasPassword_, {}};
    }
    int asked() const { return asked_; }

private:
    std::optional<bool> hasPassword_;
    // Neither locked nor atomic, so ask from one thread at a time.
    mutable int asked_ = 0;
};

}  // namespace velk::sdk::testing
