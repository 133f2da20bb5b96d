#include "ConfigStore/RemoteConfigValue.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "Platform/Json.h"

namespace velk::config {

namespace {

std::string trimmedLowercase(const std::string& text) {
    auto begin = std::find_if_not(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
    auto end = std::find_if_not(text.rbegin(), text.rend(), [](unsigned char c) { return std::isspace(c); }).base();
    std::string result(begin < end ? begin : end, end);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

std::int64_t clampToInt64(double number) {
    if (std::isnan(number)) {
        return 0;
    }
    // 2^63 is exactly representable as a double; anything at or beyond it is clamped.
    constexpr double limit = 9223372036854775808.0;
    if (number >= limit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (number < -limit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(number);
}

}  // namespace

RemoteConfigValue::RemoteConfigValue(std::string data) : data_(std::move(data)) {
    json_ = platform::json::tryParse(data_);

    const std::string text = trimmedLowercase(data_);
    bool_ = text == "true" || text == "yes" || text == "1";

    if (json_ && json_->is_number_integer()) {
        if (json_->is_number_unsigned()) {
            auto value = json_->get<std::uint64_t>();
            integer_ = value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                           ? std::numeric_limits<std::int64_t>::max()
                           : static_cast<std::int64_t>(value);
            number_ = static_cast<double>(value);
        } else {
            integer_ = json_->get<std::int64_t>();
            number_ = static_cast<double>(integer_);
        }
    } else if (json_ && json_->is_number_float()) {
        number_ = json_->get<double>();
        integer_ = clampToInt64(number_);
    }
}

}  // namespace velk::config
