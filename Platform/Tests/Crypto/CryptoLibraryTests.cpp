#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "Platform/Crypto.h"

namespace platform::crypto {
namespace {

using namespace quarnel::testsupport;

// libcrypto is loaded by the first call into it. Where the library the loader finds is no usable libcrypto (an
// empty file, another library under its name), that call ends the process with the loader's status for a missing
// library, saying why, rather than answering anything. Run in a child started with the library's folder first on
// the loader's path (below).
TEST(CryptoLibraryUnavailable, DISABLED_FirstCallEndsTheProcess) {
    const std::vector<std::uint8_t> data = {1, 2, 3};
    const auto answer = digest(DigestAlgorithm::sha256, data);
    ADD_FAILURE() << "a digest of " << answer.size() << " bytes without libcrypto";
}

TEST(CryptoLibraryUnavailable, ProcessEndsSayingWhyWhenTheLibraryCannotBeLoaded) {
    struct Case {
        std::string name;
        std::optional<std::filesystem::path> standIn;  // copied under libcrypto's name; none: an empty file
    };
    const std::vector<Case> cases = {
        {"an empty file", std::nullopt},
        {"a library without libcrypto's functions", "/lib/x86_64-linux-gnu/libz.so.1"},
    };
    for (const auto& c : cases) {
        TemporaryDirectory folder;
        const auto library = folder.path() / "libcrypto.so.3";
        if (c.standIn) {
            std::filesystem::copy_file(*c.standIn, library);
        } else {
            std::ofstream{library};
        }
        CommandOptions options(ErrorOutput::merge);
        options.environment = {"LD_LIBRARY_PATH=" + folder.path().string()};
        const auto child = runCommand({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                       "--gtest_filter=CryptoLibraryUnavailable.DISABLED_FirstCallEndsTheProcess"},
                                      options);
        EXPECT_EQ(child.exitStatus, 127) << c.name << ":\n" << child.output;
        EXPECT_THAT(child.output, ::testing::HasSubstr("libcrypto cannot be loaded: ")) << c.name;
        EXPECT_THAT(child.output, ::testing::Not(::testing::HasSubstr("without libcrypto"))) << c.name;
    }
}

}  // namespace
}  // namespace platform::crypto
