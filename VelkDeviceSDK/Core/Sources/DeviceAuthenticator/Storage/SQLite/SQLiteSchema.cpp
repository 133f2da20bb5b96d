/*
 * Holds the SQL script that creates the enrollment database and selects it by storage version. The
 * CREATE statements have no IF NOT EXISTS, so the script must run on a database without these
 * tables, or SQLite rejects it. Because the script only creates, an edit to it does not alter
 * tables that already exist in a user's file.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/SQLite/SQLiteSchema.h"

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "Platform/NeverDestroyed.h"

namespace velk::sdk {

namespace {

// The file format: other processes (and older builds) read these tables.
constexpr const char* kSchema200 = R"sql(CREATE TABLE 'Enrollment' (
'enrollmentId' TEXT NOT NULL,
'orgId' TEXT NOT NULL,
'orgUrl' TEXT NOT NULL,
'userId' TEXT NOT NULL,
'username' BLOB DEFAULT NULL,
'deviceId' TEXT NOT NULL,
'serverErrorCode' TEXT DEFAULT NULL,
'createdTimestamp' TEXT DEFAULT NULL,
'updatedTimestamp' TEXT DEFAULT NULL
);

CREATE UNIQUE INDEX enrollment_index ON Enrollment(enrollmentId, orgId);

CREATE TABLE 'EnrolledMethod' (
'id' TEXT NOT NULL,
'enrollmentId' TEXT NOT NULL,
'orgId' TEXT NOT NULL,
'type' INTEGER NOT NULL,
'proofOfPossessionKeyTag' TEXT DEFAULT NULL,
'userVerificationKeyTag' TEXT DEFAULT NULL,
'links' BLOB DEFAULT NULL,
'passCodeLength' INTEGER DEFAULT NULL,
'timeIntervalSec' INTEGER DEFAULT NULL,
'algorithm' INTEGER DEFAULT NULL,
'sharedSecret' BLOB DEFAULT NULL,
'transactionTypes' INTEGER DEFAULT 1,
'createdTimestamp' TEXT DEFAULT NULL,
'updatedTimestamp' TEXT DEFAULT NULL
);

CREATE UNIQUE INDEX method_index ON EnrolledMethod(id, enrollmentId, orgId);

CREATE TABLE 'AuthenticatorPolicy' (
'policyId' TEXT NOT NULL,
'orgId' TEXT NOT NULL,
'activeMethods' TEXT DEFAULT NULL,
'userVerification' TEXT DEFAULT NULL,
'metadata' BLOB NOT NULL,
'createdTimestamp' TEXT DEFAULT NULL,
'updatedTimestamp' TEXT DEFAULT NULL
);

CREATE UNIQUE INDEX policy_index ON AuthenticatorPolicy(policyId, orgId);

CREATE TABLE 'DeviceEnrollment' (
'deviceId' TEXT NOT NULL,
'orgId' TEXT NOT NULL,
'clientInstanceId' TEXT DEFAULT NULL,
'clientInstanceKeyTag' TEXT DEFAULT NULL,
'deviceStatus' TEXT DEFAULT NULL,
'createdTimestamp' TEXT DEFAULT NULL,
'updatedTimestamp' TEXT DEFAULT NULL
);

CREATE UNIQUE INDEX device_index ON DeviceEnrollment(deviceId, orgId);
)sql";

}  // namespace

// The string is built on the first call and shared by later ones. It belongs to no schema object,
// so the returned reference stays good after the object is gone.
const std::string& SQLiteSchema_200::schema() const {
    static const auto& text = platform::neverDestroyed(std::string(kSchema200));
    return text;
}

std::string schema(DeviceSDKStorageVersion version) {
    switch (version) {
        case DeviceSDKStorageVersion::v1:
        case DeviceSDKStorageVersion::v2:
            // The schema object is a temporary, but the reference it returns is to the static
            // text, which is copied into the result before the caller sees it.
            return SQLiteSchema_200().schema();
        // The unknown version leaves the switch and reaches the throw below. With no default
        // label, a compiler can warn when a newly added version is not handled here.
        case DeviceSDKStorageVersion::unknown:
            break;
    }
    throw DeviceAuthenticatorError::internalError(std::string("Unknown storage version: ") +
                                                  VelkVersionTraits<DeviceSDKStorageVersion>::name(version));
}

}  // namespace velk::sdk
