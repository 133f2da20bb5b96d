#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Date.h"
#include "Platform/Url.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/ServerErrorCode.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorMetadata.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/AuthenticatorMetaDataModel.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/EnrolledAuthenticatorModel.h"

namespace velk::sdk {

// The stored form of one enrollment of this device for an org user: the org, the user, the device, the
// enrolled methods, the org's enroll answer and authenticator metadata, and the last server error.
//
// In the JSON document only "authenticatorData" (the enroll answer) carries the enrollment's identity,
// so whoever builds a record keeps `authenticatorModel` in step with the identity fields: its id is
// `enrollmentId`, its user is `userId` / `username`, its device id is `deviceId` and its createdDate is
// `creationDate` as ISO 8601 text with milliseconds. The document never holds a shared secret.
class VelkEnrollmentMetadata {
public:
    // The document's keys, in the order they are written.
    enum class AuthenticatorCodingKeys {
        orgHost,
        orgId,
        authenticatorData,
        metadata,
        signedNonceFactors,
        pushFactors,
        totpFactors,
        serverError,
    };
    static const char* rawValue(AuthenticatorCodingKeys key);

    VelkEnrollmentMetadata(platform::Url orgHost, std::string orgId, std::optional<ServerErrorCode> serverError,
                           std::string enrollmentId, std::string userId, std::optional<std::string> username,
                           std::string deviceId, platform::Date creationDate,
                           EnrolledAuthenticatorModel authenticatorModel, AuthenticatorMetaDataModel metadata,
                           std::vector<std::shared_ptr<VelkFactorMetadata>> factors);

    // Reads a stored document. "serverError" is optional and a value that does not decode counts as
    // absent; every other key is required. The factors come back as the signed-nonce records, then the
    // push records, then the one-time-password records (without secrets), each in array order. The
    // identity fields come from "authenticatorData"; a createdDate that is missing or not a date-time
    // gives the distant past. Throws platform::json::DecodingError.
    static std::shared_ptr<VelkEnrollmentMetadata> fromJson(const nlohmann::json& json);
    // Writes the document. The enroll answer is written without the shared secret of any method (the
    // record itself keeps them); factors are split by kind, records of an unknown kind are not written.
    nlohmann::ordered_json toJson() const;

    // A one-line summary for logs: status, identifiers, dates, device, method ids and types and the
    // user-verification setting. No secret is part of it.
    std::string description() const;

    const AuthenticatorMetaDataModel& metadata() const { return metadata_; }

    platform::Url orgHost;
    std::string orgId;
    std::vector<std::shared_ptr<VelkFactorMetadata>> factors;
    std::optional<ServerErrorCode> serverError;
    std::string userId;
    std::string enrollmentId;
    std::string deviceId;
    std::optional<std::string> username;
    platform::Date creationDate;
    EnrolledAuthenticatorModel authenticatorModel;

private:
    const AuthenticatorMetaDataModel metadata_;
};

}  // namespace velk::sdk
