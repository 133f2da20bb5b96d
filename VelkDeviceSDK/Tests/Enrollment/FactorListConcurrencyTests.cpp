#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "EnrollmentTestSupport.h"
#include "VelkDeviceSDK/Sources/PushMethod.h"

namespace velk::sdk::testing {
namespace {

class FactorListConcurrencyTest : public EnrollmentTest {};

// Re-enrolments finish on network threads and replace the method list while other threads read it and
// record server errors. Run under ThreadSanitizer, this shows the list and the error code are guarded.
TEST_F(FactorListConcurrencyTest, ReadersAndReplacementsDoNotRace) {
    storePolicy();
    auto enrollment = makeEnrollment({pushFactor("m0", "pop0")});
    constexpr int kRounds = 200;
    const auto fails = [](int round) { return round % 5 == 4; };

    // Start every re-enrolment first; their completions run later on a writer thread.
    for (int i = 0; i < kRounds; ++i) {
        enrollment->updateUserVerification("access", i % 2 == 0, [](auto) {});
    }
    std::vector<std::shared_ptr<AuthenticatorEnrollment>> answers;
    for (int i = 0; i < kRounds; ++i) {
        answers.push_back(makeEnrollment(
            {pushFactor("m" + std::to_string(i), "pop", i % 2 == 0 ? std::optional<std::string>("uv") : std::nullopt,
                        i % 3 == 0 ? TransactionType::CIBA : TransactionType::LOGIN),
             signedNonceFactor("s", "sn-pop")}));
    }

    std::atomic<bool> done{false};
    // The writer waits until every reader runs, so the replacements always meet reads.
    constexpr int kReaderThreads = 4;
    std::atomic<int> readersRunning{0};
    std::thread writer([&] {
        while (readersRunning.load() < kReaderThreads) std::this_thread::yield();
        for (int i = 0; i < kRounds; ++i) {
            if (fails(i)) {
                factory_->made[i]->fail(DeviceAuthenticatorError::serverAPIError(nullptr, [] {
                    ServerAPIErrorModel model;
                    model.errorCode = ServerErrorCode::Kind::enrollmentSuspended;
                    return model;
                }()));
            } else {
                factory_->made[i]->succeed(answers[i]);
            }
        }
        done = true;
    });
    std::vector<std::thread> readers;
    std::atomic<int> reads{0};
    for (int r = 0; r < kReaderThreads - 1; ++r) {
        readers.emplace_back([&] {
            ++readersRunning;
            while (!done) {
                (void)enrollment->userVerificationEnabled();
                (void)enrollment->isCIBAEnabled();
                (void)enrollment->pushMethod();
                (void)enrollment->description();
                (void)enrollment->state();
                ++reads;
            }
        });
    }
    readers.emplace_back([&] {
        ++readersRunning;
        while (!done) {
            enrollment->updateServerError(ServerErrorCode::Kind::userSuspended);
            enrollment->clearServerError();
        }
    });
    writer.join();
    for (auto& reader : readers) reader.join();

    EXPECT_GT(reads.load(), 0);
    // The list is the answer of the last run that succeeded.
    int lastSuccess = kRounds - 1;
    while (fails(lastSuccess)) --lastSuccess;
    EXPECT_EQ(enrollment->enrolledFactors(), answers[lastSuccess]->enrolledFactors());
}

}  // namespace
}  // namespace velk::sdk::testing
