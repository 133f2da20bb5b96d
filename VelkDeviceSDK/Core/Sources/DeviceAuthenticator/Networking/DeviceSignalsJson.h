#pragma once

#include <nlohmann/json.hpp>

namespace velk::sdk {

// The device description (the enroll request's "device", the enroll answer's device "profile"), carried
// as the JSON object it is on the wire and passed through unchanged.
// TODO: replace with the typed device-signals model once it exists.
using DeviceSignalsJson = nlohmann::ordered_json;

}  // namespace velk::sdk
