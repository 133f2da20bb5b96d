#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Keychain.h"

namespace platform::testing {

inline constexpr const char* kGroupA = "K4R8T2M6QZ.group.velk.quarnel.shared";
inline constexpr const char* kGroupB = "K4R8T2M6QZ.group.velk.macquarnel.shared";
inline constexpr const char* kForeignGroup = "OTHERTEAM1.group.someone.else";

// A private folder under the system's temporary folder, removed with the object.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quarnel-keychain.XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline SqliteKeychainStoreOptions fileKeyOptions(const std::filesystem::path& database) {
    SqliteKeychainStoreOptions options;
    options.databasePath = database;
    options.masterKeyLocation = KeychainMasterKeyLocation::file;
    return options;
}

// A store kind that the keychain's behaviour is checked against.
struct Backend {
    std::string name;
    std::function<std::shared_ptr<KeychainStore>(const std::filesystem::path& folder)> make;
};

inline std::vector<Backend> allBackends() {
    return {Backend{"InMemory", [](const std::filesystem::path&) { return makeInMemoryKeychainStore(); }},
            Backend{"Sqlite", [](const std::filesystem::path& folder) {
                        return makeSqliteKeychainStore(fileKeyOptions(folder / "keychain.db"));
                    }}};
}

inline std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param.name;
}

inline std::shared_ptr<Keychain> makeKeychain(std::shared_ptr<KeychainStore> store) {
    return std::make_shared<Keychain>(std::move(store), std::vector<std::string>{kGroupA, kGroupB});
}

inline KeychainQuery genericPassword(std::optional<std::string> service, std::optional<std::string> account) {
    KeychainQuery query;
    query.itemClass = kSecClassGenericPassword;
    query.service = std::move(service);
    query.account = std::move(account);
    return query;
}

// Output and exit status of a shell command.
struct CommandResult {
    int status = -1;
    std::string output;
};

inline CommandResult runCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, count);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace platform::testing
