/*
 * Checks that the User-Agent value is built from the client, system and hardware names until one
 * is set.
 */
#include <gtest/gtest.h>

#include "OidcClient/Client/VelkUserAgent.h"
#include "Platform/ProcessInfo.h"

namespace velk::oidc {
namespace {

TEST(VelkUserAgentTest, TheDefaultNamesTheClientThisSystemAndThisMachine) {
    const auto version = platform::ProcessInfo::operatingSystemVersion();
    // Stops here when there is no version, as the next line dereferences it.
    ASSERT_TRUE(version) << "this system names no release";
    const std::string expected =
        "velk-oidc-ios/3.11.1 iOS/" + version->string() + " Device/" + platform::ProcessInfo::machineHardwareName();
    EXPECT_EQ(VelkUserAgent::userAgentHeaderKey(), "User-Agent");
    EXPECT_EQ(VelkUserAgent::userAgentHeaderValue(), expected);

    VelkUserAgent::setUserAgentValue("Quarnel/1.0 (Linux)");
    EXPECT_EQ(VelkUserAgent::userAgentHeaderValue(), "Quarnel/1.0 (Linux)");
    // Empty text and no value both bring the default back. The value is static, so the test also
    // ends on the default for whatever runs next.
    VelkUserAgent::setUserAgentValue("");
    EXPECT_EQ(VelkUserAgent::userAgentHeaderValue(), expected);
    VelkUserAgent::setUserAgentValue("Quarnel/1.0 (Linux)");
    VelkUserAgent::setUserAgentValue(std::nullopt);
    EXPECT_EQ(VelkUserAgent::userAgentHeaderValue(), expected);
}

}  // namespace
}  // namespace velk::oidc
