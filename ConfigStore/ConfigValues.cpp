#include "ConfigStore/ConfigValues.h"

namespace velk::config::config_values {

platform::Value fromTexts(const std::vector<std::string>& texts) {
    return platform::Value(platform::ValueArray(texts.begin(), texts.end()));
}

std::optional<std::vector<std::string>> textsFrom(const platform::Value& value) {
    const auto* array = value.ifArray();
    if (!array) {
        return std::nullopt;
    }
    std::vector<std::string> texts;
    texts.reserve(array->size());
    for (const auto& element : *array) {
        const auto* text = element.ifString();
        if (!text) {
            return std::nullopt;
        }
        texts.push_back(*text);
    }
    return texts;
}

}  // namespace velk::config::config_values
