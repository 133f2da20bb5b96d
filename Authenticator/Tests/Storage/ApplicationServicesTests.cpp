// The services the application and Gatewick share, built once by each process over the same home.
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "Authenticator/Manager/ApplicationServices.h"
#include "Authenticator/Manager/Storage/KeychainManager.h"
#include "Authenticator/Manager/Storage/UserDefaultsManager.h"
#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "IntegrationTests/Support/ScopedEnvironment.h"
#include "Platform/Bytes.h"
#include "Platform/Keychain.h"

namespace quarnel {
namespace {

// What the application stores encrypted, Gatewick reads, and the reverse: both encrypt with the one record pair of
// the application group, in a private home whose keychain keeps its master key in a file (no session bus).
TEST(ApplicationServicesTest, TheApplicationAndGatewickReadEachOthersRecords) {
    const testsupport::PrivateXdgHome home;
    const testsupport::ScopedEnvironment noSessionBus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    platform::Keychain::setStandard(nullptr);
    {
        const ApplicationServices application = makeApplicationServices();
        const ApplicationServices gatewick = makeApplicationServices();
        EXPECT_EQ(application.keychain->itemTag(), gatewick.keychain->itemTag());
        // The stores are read and written off the main thread, as both executables do.
        std::async(std::launch::async, [&] {
            application.userDefaults->save(platform::Bytes{1, 2, 3}, "fromTheApplication", /*encryptData=*/true);
            EXPECT_EQ(gatewick.userDefaults->data("fromTheApplication", /*readUnencrypted=*/false,
                                                  /*forbidCleanup=*/true),
                      (platform::Bytes{1, 2, 3}));

            gatewick.userDefaults->save(platform::Bytes{4, 5}, "fromGatewick", /*encryptData=*/true);
            EXPECT_EQ(application.userDefaults->data("fromGatewick", /*readUnencrypted=*/false,
                                                     /*forbidCleanup=*/true),
                      (platform::Bytes{4, 5}));
        }).get();
    }
    platform::Keychain::setStandard(nullptr);
}

}  // namespace
}  // namespace quarnel
