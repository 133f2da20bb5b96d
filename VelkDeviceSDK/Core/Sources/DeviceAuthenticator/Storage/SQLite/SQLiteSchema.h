#pragma once

#include <string>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/StorageVersioning/DeviceSDKStorageVersion.h"

namespace velk::sdk {

// The tables of one generation of the enrollment database, as one script.
class SQLiteSchemaProtocol {
public:
    virtual ~SQLiteSchemaProtocol() = default;
    virtual DeviceSDKStorageVersion version() const = 0;
    virtual const std::string& schema() const = 0;
};

// The four tables (Enrollment, EnrolledMethod, AuthenticatorPolicy, DeviceEnrollment), each with the unique
// index that its upserts use as their conflict target. No primary keys, foreign keys or triggers.
class SQLiteSchema_200 : public SQLiteSchemaProtocol {
public:
    DeviceSDKStorageVersion version() const override { return DeviceSDKStorageVersion::v2; }
    const std::string& schema() const override;
};

// The script of a storage version: v1 and v2 have the same tables. Throws DeviceAuthenticatorError
// internalError("Unknown storage version: unknown") for any other version.
std::string schema(DeviceSDKStorageVersion version);

}  // namespace velk::sdk
