#include <gtest/gtest.h>

#include "Platform/AppMetadata.h"

namespace {

TEST(AppMetadataTests, identifiersOfThisBuild) {
    EXPECT_EQ(platform::AppMetadata::teamIdentifier(), "K4R8T2M6QZ");
    EXPECT_EQ(platform::AppMetadata::applicationGroup(), "K4R8T2M6QZ.group.velk.macquarnel.shared");
    EXPECT_EQ(platform::AppMetadata::keychainAccessGroup(), "K4R8T2M6QZ.group.velk.quarnel.shared");
    // The default keychain group comes first: a query without a group adds there.
    ASSERT_FALSE(platform::AppMetadata::entitledKeychainAccessGroups().empty());
    EXPECT_EQ(platform::AppMetadata::entitledKeychainAccessGroups().front(), "K4R8T2M6QZ.group.velk.quarnel.shared");
}

}  // namespace
