#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "ConfigStore/VelkConfigWithSyncProtocol.h"

namespace velk::config {

// One value of the remote-configuration service, as the service delivered it (its raw text), with the
// views the remote source reads. It travels through the collection's sync dictionaries as an opaque object.
class RemoteConfigValue : public VelkConfigSyncObject {
public:
    explicit RemoteConfigValue(std::string data);

    const std::string& data() const { return data_; }

    // The data parsed as JSON (any JSON value), or none when it is not JSON.
    const std::optional<nlohmann::json>& jsonValue() const { return json_; }
    // The data as text.
    std::optional<std::string> stringValue() const { return data_; }
    // The data as a number: a decimal integer exactly, any other JSON number as a double; 0 otherwise.
    double numberValue() const { return number_; }
    // The integer of numberValue (an integer text exactly; a real truncated and clamped to 64 bits).
    std::int64_t integerValue() const { return integer_; }
    // True for "true", "yes" and "1" in any case (surrounding blanks ignored); false otherwise.
    bool boolValue() const { return bool_; }

private:
    std::string data_;
    std::optional<nlohmann::json> json_;
    double number_ = 0;
    std::int64_t integer_ = 0;
    bool bool_ = false;
};

}  // namespace velk::config
