#include <QCoreApplication>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Authenticator/Tests/UI/DeviceHealthFakes.h"
#include "Authenticator/Tests/UI/UITestSupport.h"

namespace quarnel {
namespace {

// Overlapping loads read the machine on workers and are answered from threads of their own, the oldest last: the
// model is written on the main thread only and the latest load's result is the one on display.
TEST(DeviceHealthLoadThreadTests, overlappingLoadsAnsweredFromOtherThreadsLeaveTheLatestResult) {
    uitest::FakeHealthModelFactory factory;
    factory.health->setInstant(std::nullopt);
    auto model = factory.makeModel();
    constexpr std::size_t kLoads = 4;
    // Each load reaches the health manager before the next starts, so the index of an evaluation is its load's.
    ASSERT_TRUE(uitest::runUntil([&] { return factory.health->evaluations() == 1; }));
    for (std::size_t load = 1; load < kLoads; ++load) {
        model->loadHealthStatus();
        ASSERT_TRUE(uitest::runUntil([&] { return factory.health->evaluations() == load + 1; }));
    }

    std::vector<std::thread> answering;
    for (std::size_t index = kLoads; index-- > 0;) {
        // Only the latest load finds the password set.
        const auto password = index == kLoads - 1 ? HealthStatus::healthy : HealthStatus::unhealthy;
        answering.emplace_back([&factory, index, password] {
            factory.health->answer(index, uitest::healthResult(HealthStatus::healthy, password, HealthStatus::healthy,
                                                               HealthStatus::healthy));
        });
    }
    for (auto& thread : answering) thread.join();
    ASSERT_TRUE(uitest::runUntil([&] { return model->healthStatusLoaded(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(model->passwordHealth().isHealthy);
    EXPECT_TRUE(model->isOverallStatusHealthy());

    // Loads still under way when the screen goes are answered into nothing.
    model->loadHealthStatus();
    ASSERT_TRUE(uitest::runUntil([&] { return factory.health->evaluations() == kLoads + 1; }));
    model.reset();
    std::thread late([&factory] { factory.health->answer(kLoads, uitest::allHealthy()); });
    late.join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(factory.made.front().expired());
}

}  // namespace
}  // namespace quarnel
