#pragma once

#include <exception>
#include <nlohmann/json.hpp>
#include <string>

#include "Platform/Bytes.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"

// Helpers shared by the key-value store's source files.
namespace velk::sdk::keyvalue {

// Whether a failure of the store's own operations (a device enrollment or policy that an org does not
// have) is "nothing there": a StorageError itemNotFound, plain or inside a DeviceAuthenticatorError. The
// shared storage itself answers absence as no value, never as a failure.
bool isItemNotFound(const std::exception& failure);

// The printed form of a failure for log texts: the SDK's errors in their case form.
std::string textForm(const std::exception& failure);

// Any failure as a DeviceAuthenticatorError (passed through, or wrapped by kind).
DeviceAuthenticatorError mappedError(const std::exception& failure);

// A read failure as the device and policy reads report it: a StorageError becomes storageError; anything
// else, a DeviceAuthenticatorError included, internalError with its description.
DeviceAuthenticatorError reportedReadError(const std::exception& failure);

// Stored JSON values: UTF-8 text, "/" written as "\/" as the platform's encoder does.
platform::Bytes encode(const nlohmann::ordered_json& json);
// Throws platform::json::DecodingError when the bytes are not JSON.
nlohmann::json decode(const platform::Bytes& bytes);

}  // namespace velk::sdk::keyvalue
