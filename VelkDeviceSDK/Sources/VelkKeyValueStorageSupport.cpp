/*
 * Stateless helpers that sort caught exceptions into the SDK's error type and convert JSON to and
 * from stored bytes. The error helpers find the real type with dynamic_cast, so callers must catch
 * by reference: a copy made as std::exception would lose it.
 */
#include "VelkDeviceSDK/Sources/VelkKeyValueStorageSupport.h"

#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DebugRendering.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/StorageError.h"

namespace velk::sdk::keyvalue {

// Accepts a bare StorageError as well as one wrapped in a DeviceAuthenticatorError. An SDK error
// that wraps no storage error, or an exception of another type, gives false.
bool isItemNotFound(const std::exception& failure) {
    if (auto storageError = dynamic_cast<const StorageError*>(&failure)) {
        return storageError->kind() == StorageError::Kind::itemNotFound;
    }
    auto sdkError = dynamic_cast<const DeviceAuthenticatorError*>(&failure);
    const StorageError* wrapped = sdkError ? sdkError->storageErrorValue() : nullptr;
    return wrapped && wrapped->kind() == StorageError::Kind::itemNotFound;
}

std::string textForm(const std::exception& failure) {
    if (auto sdkError = dynamic_cast<const DeviceAuthenticatorError*>(&failure)) {
        return sdkError->debugDescription();
    }
    if (auto platformError = dynamic_cast<const platform::Error*>(&failure)) {
        return rendering::error(*platformError);
    }
    return failure.what();
}

DeviceAuthenticatorError mappedError(const std::exception& failure) {
    return DeviceAuthenticatorError::fromError(failure);
}

DeviceAuthenticatorError reportedReadError(const std::exception& failure) {
    // Tested first so that the storage error is kept whole inside the result instead of being
    // reduced to text.
    if (auto storageError = dynamic_cast<const StorageError*>(&failure)) {
        return DeviceAuthenticatorError::storageError(*storageError);
    }
    if (auto platformError = dynamic_cast<const platform::Error*>(&failure)) {
        return DeviceAuthenticatorError::internalError(platformError->description());
    }
    return DeviceAuthenticatorError::internalError(failure.what());
}

// The ordered type keeps object fields in the order the caller inserted them. decode() returns the
// plain type, which sorts them by name, so callers must not depend on field order after reading.
platform::Bytes encode(const nlohmann::ordered_json& json) {
    return platform::bytesFromString(platform::json::writeEscapingSlashes(json));
}

nlohmann::json decode(const platform::Bytes& bytes) {
    return platform::json::parse(platform::stringFromBytes(bytes));
}

}  // namespace velk::sdk::keyvalue
