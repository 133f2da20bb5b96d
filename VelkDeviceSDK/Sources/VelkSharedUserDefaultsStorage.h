#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Bytes.h"
#include "Platform/UserDefaults.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/VelkStorageProtocols.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace velk::sdk {

// The application group's user-defaults suite as a flat byte store: each value is a data object under the
// caller's key, unchanged. The suite's file is shared by every process of the group; its own file lock
// keeps their writes apart (see platform::UserDefaults).
//
// A read of a key that holds no data object answers no value. A write or a removal that the suite cannot put on disk
// fails with storageError(generalStorageError) rather than being lost silently. Safe to use from any thread. Identity
// class: make with std::make_shared.
class VelkSharedUserDefaultsStorage : public _VelkSharedStorageProtocol {
public:
    // Opens the suite of the application group (the process's standard defaults without one). Logs
    // "Create storage failed" and throws DeviceAuthenticatorError storageError(missingAppGroupEntitlement)
    // when the platform gives no suite for that name.
    VelkSharedUserDefaultsStorage(const std::optional<std::string>& with,
                                  std::shared_ptr<velk::logger::VelkLoggerProtocol> logger);

    std::optional<std::string> sharedAccessId() const override;
    virtual void setSharedAccessId(std::optional<std::string> sharedAccessId);

    // "UserDefaults", for log texts.
    std::string underlyingStorageDescription() const override { return "UserDefaults"; }
    void setData(const platform::Bytes& data, const std::string& forKey) override;
    std::optional<platform::Bytes> data(const std::string& forKey) override;
    // The keys of the suite's dictionary representation (managed and registered values included) that
    // begin with the prefix.
    std::vector<std::string> keys(const std::string& withPrefix) override;
    void removeData(const std::string& forKey) override;

private:
    mutable std::mutex sharedAccessIdMutex_;
    std::optional<std::string> sharedAccessId_;
    std::shared_ptr<platform::UserDefaults> userDefaults_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> logger_;
};

}  // namespace velk::sdk
