#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorMethod.h"

namespace velk::sdk {

// The stored data of one enrolled method: its identifier at the org and its kind. The push, signed-nonce
// and one-time-password records derive from it and add what the device needs to use the method. Records
// are shared between an enrollment, its factor objects and the stores, so the fields that may change
// after construction are guarded by a lock of the record's own.
//
// The JSON form is a stored format: one object holding the base's and the subclass's keys. Decoding goes
// through the subclass that the caller names, so that class, not "type", decides what is made.
class VelkFactorMetadata {
public:
    // A record of kind unknown until its type is set.
    explicit VelkFactorMetadata(std::string id);
    virtual ~VelkFactorMetadata() = default;

    VelkFactorMetadata(const VelkFactorMetadata&) = delete;
    VelkFactorMetadata& operator=(const VelkFactorMetadata&) = delete;

    // Reads "id" and "type" (required). Throws platform::json::DecodingError.
    static std::shared_ptr<VelkFactorMetadata> fromJson(const nlohmann::json& json);
    // The record's JSON object, written by its own class.
    nlohmann::ordered_json toJson() const;

    const std::string& id() const { return id_; }
    AuthenticationMethodType type() const;
    void setType(AuthenticationMethodType type);

protected:
    VelkFactorMetadata(std::string id, AuthenticationMethodType type);

    // Writes "id" and "type"; a subclass writes them first and then its own keys.
    virtual void encode(nlohmann::ordered_json& json) const;

    // The base keys, which a subclass reads after its own.
    struct BaseFields {
        std::string id;
        AuthenticationMethodType type;
    };
    static BaseFields decodeBaseFields(const nlohmann::json& json);

    // Guards every field that may change after construction, in this class and its subclasses.
    std::mutex& fieldsMutex() const { return mutex_; }

private:
    const std::string id_;
    mutable std::mutex mutex_;
    AuthenticationMethodType type_;
};

}  // namespace velk::sdk
