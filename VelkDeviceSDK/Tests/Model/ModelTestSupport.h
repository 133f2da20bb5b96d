#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Json.h"

namespace velk::sdk::testing {

inline std::string readTestData(const std::string& name) {
    std::ifstream file(std::string(VELK_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(file) << "missing test data " << name;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline nlohmann::json testDataJson(const std::string& name) {
    return platform::json::parse(readTestData(name));
}

// A folder of its own for files handed to another process; removed with the object.
class ScratchFolder {
public:
    ScratchFolder() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() / ("velk-model-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string write(const std::string& name, const std::string& text) const {
        const auto file = path_ / name;
        std::ofstream(file, std::ios::binary) << text;
        return file.string();
    }

private:
    std::filesystem::path path_;
};

inline std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// Runs Data/check_json.py with Debian's Python on the arguments; success when it accepts, otherwise a
// failure carrying what it printed.
inline ::testing::AssertionResult pythonAccepts(const std::vector<std::string>& arguments) {
    std::string command =
        shellQuoted(VELK_PYTHON) + " " + shellQuoted(std::string(VELK_TEST_DATA_DIR) + "/check_json.py");
    for (const auto& argument : arguments) command += " " + shellQuoted(argument);
    command += " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return ::testing::AssertionFailure() << "cannot start " << command;
    }
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = ::pclose(pipe);
    if (status != 0) {
        return ::testing::AssertionFailure() << "python: " << output;
    }
    return ::testing::AssertionSuccess();
}

// For each pair, Python reads the first text (our encoder's) and finds the same JSON value as in the second
// (written by hand or taken from a fixture). One Python run checks them all.
inline ::testing::AssertionResult pythonSeesSameJson(const std::vector<std::pair<std::string, std::string>>& pairs) {
    ScratchFolder folder;
    std::vector<std::string> arguments{"equal"};
    for (std::size_t index = 0; index < pairs.size(); ++index) {
        arguments.push_back(folder.write("ours-" + std::to_string(index) + ".json", pairs[index].first));
        arguments.push_back(folder.write("expected-" + std::to_string(index) + ".json", pairs[index].second));
    }
    return pythonAccepts(arguments);
}

inline ::testing::AssertionResult pythonSeesSameJson(const std::string& ours, const std::string& expected) {
    return pythonSeesSameJson({{ours, expected}});
}

// Python reads `ours` and finds no member named `key` anywhere and none of `texts` in any string.
inline ::testing::AssertionResult pythonFindsNoMember(const std::string& ours, const std::string& key,
                                                      const std::vector<std::string>& texts = {}) {
    ScratchFolder folder;
    std::vector<std::string> arguments{"absent", folder.write("ours.json", ours), key};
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
