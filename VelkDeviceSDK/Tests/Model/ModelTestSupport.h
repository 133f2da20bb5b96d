#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/Json.h"

namespace velk::sdk::testing {

inline nlohmann::json testDataJson(const std::string& name) {
    return platform::json::parse(quarnel::testsupport::readTestData(name));
}

// Runs Data/check_json.py with Debian's Python on the arguments; success when it accepts, otherwise a
// failure carrying what it printed.
inline ::testing::AssertionResult pythonAccepts(std::vector<std::string> arguments) {
    using namespace quarnel::testsupport;
    arguments.insert(arguments.begin(), {VELK_PYTHON, testDataPath("check_json.py").string()});
    const auto result = runCommand(arguments, ErrorOutput::merge);
    if (result.exitStatus != 0) {
        return ::testing::AssertionFailure() << "python (" << result.exitStatus << "): " << result.output;
    }
    return ::testing::AssertionSuccess();
}

// Writes text to a file of the folder, for another process to read; answers the file's path.
inline std::string writeScratch(const quarnel::testsupport::TemporaryDirectory& folder, const std::string& name,
                                const std::string& text) {
    quarnel::testsupport::writeTextFile(folder / name, text);
    return (folder / name).string();
}

// For each pair, Python reads the first text (our encoder's) and finds the same JSON value as in the second
// (written by hand or taken from a fixture). One Python run checks them all.
inline ::testing::AssertionResult pythonSeesSameJson(const std::vector<std::pair<std::string, std::string>>& pairs) {
    const quarnel::testsupport::TemporaryDirectory folder("velk-model");
    std::vector<std::string> arguments{"equal"};
    for (std::size_t index = 0; index < pairs.size(); ++index) {
        arguments.push_back(writeScratch(folder, "ours-" + std::to_string(index) + ".json", pairs[index].first));
        arguments.push_back(writeScratch(folder, "expected-" + std::to_string(index) + ".json", pairs[index].second));
    }
    return pythonAccepts(arguments);
}

inline ::testing::AssertionResult pythonSeesSameJson(const std::string& ours, const std::string& expected) {
    return pythonSeesSameJson({{ours, expected}});
}

// Python reads `ours` and finds no member named `key` anywhere and none of `texts` in any string.
inline ::testing::AssertionResult pythonFindsNoMember(const std::string& ours, const std::string& key,
                                                      const std::vector<std::string>& texts = {}) {
    const quarnel::testsupport::TemporaryDirectory folder("velk-model");
    std::vector<std::string> arguments{"absent", writeScratch(folder, "ours.json", ours), key};
    arguments.insert(arguments.end(), texts.begin(), texts.end());
    return pythonAccepts(arguments);
}

// Our encoder's compact text.
inline std::string text(const nlohmann::ordered_json& json) {
    return platform::json::write(json);
}

// A copy of `document` with the member at `pointer` removed, or replaced by `value`.
inline nlohmann::json without(nlohmann::json document, const std::string& pointer) {
    const nlohmann::json::json_pointer path(pointer);
    document.at(path.parent_pointer()).erase(path.back());
    return document;
}
inline nlohmann::json with(nlohmann::json document, const std::string& pointer, nlohmann::json value) {
    document[nlohmann::json::json_pointer(pointer)] = std::move(value);
    return document;
}

}  // namespace velk::sdk::testing
