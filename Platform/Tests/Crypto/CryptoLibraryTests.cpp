#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "IntegrationTests/Support/StandInLibrary.h"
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
    for (const auto& c : standInLibraries()) {
        const auto child =
            runWithStandInLibrary("libcrypto.so.3", c, "CryptoLibraryUnavailable.DISABLED_FirstCallEndsTheProcess");
        EXPECT_EQ(child.exitStatus, 127) << c.name << ":\n" << child.output;
        EXPECT_THAT(child.output, ::testing::HasSubstr("libcrypto cannot be loaded: ")) << c.name;
        EXPECT_THAT(child.output, ::testing::Not(::testing::HasSubstr("without libcrypto"))) << c.name;
    }
}

}  // namespace
}  // namespace platform::crypto
