/*
 * Checks that the provider answers the shared session until another is installed, and that
 * installing null brings the shared one back, which also restores the static setting for later
 * tests.
 */
#include <gtest/gtest.h>

#include "OidcClient/Core/VLKURLSessionProvider.h"

namespace velk::oidc {
namespace {

TEST(URLSessionProviderTest, AnswersTheInstalledSessionOrElseTheSharedOne) {
    EXPECT_EQ(VLKURLSessionProvider::session(), platform::HttpSession::shared());
    const auto own = platform::HttpSession::create();
    VLKURLSessionProvider::setSession(own);
    EXPECT_EQ(VLKURLSessionProvider::session(), own);
    VLKURLSessionProvider::setSession(nullptr);
    EXPECT_EQ(VLKURLSessionProvider::session(), platform::HttpSession::shared());
}

}  // namespace
}  // namespace velk::oidc
