// An authorization request takes one answer: whichever comes first, from whichever thread, reaches the
// implementation; every other is refused and logged without its content.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "IntegrationTests/Support/SystemLogRecorder.h"
#include "Platform/Testing/RecordingAuthorizationRequest.h"

namespace {

using platform::RecordingAuthorizationRequest;

TEST(AuthorizationRequestTests, OnlyTheFirstOfConcurrentAnswersIsDelivered) {
    // Set up before the first request so that it records the refusals of every round.
    quarnel::testsupport::SystemLogRecorder log;
    // A single round might happen to run its threads one after another; repeating gives the
    // answers more chances to collide.
    for (int round = 0; round < 20; ++round) {
        RecordingAuthorizationRequest request(*platform::Url::parse("https://login.example.test/sso"), {});
        std::atomic<int> accepted{0};
        std::vector<std::thread> answering;
        // Six threads over three kinds of answer, so each kind is given twice and competes with
        // itself as well as with the others.
        for (int kind = 0; kind < 6; ++kind) {
            answering.emplace_back([&, kind] {
                bool delivered = false;
                if (kind % 3 == 0) {
                    delivered = request.completeWithHTTPAuthorizationHeaders({{"challengeResponse", "secret-token"}});
                } else if (kind % 3 == 1) {
                    delivered = request.completeWithHTTPResponse({request.url(), 200, {}}, std::nullopt);
                } else {
                    delivered = request.doNotHandle();
                }
                // The return value tells the caller whether its answer was the one taken, and it
                // must agree with what the request recorded.
                if (delivered) ++accepted;
            });
        }
        for (auto& thread : answering) thread.join();
        EXPECT_EQ(accepted.load(), 1);
        EXPECT_EQ(request.answers().size(), 1u);
        EXPECT_TRUE(request.isAnswered());
    }
    const auto messages = log.messages();
    // Six answers less the accepted one leave five refusals a round, 100 messages in all.
    EXPECT_EQ(messages.size(), 20u * 5u);
    for (const auto& message : messages) {
        EXPECT_NE(message.find("Refused a second answer"), std::string::npos) << message;
        // The token is sent in every round, and a refused header answer must not carry it into the
        // log.
        EXPECT_EQ(message.find("secret-token"), std::string::npos) << message;
    }
}

}  // namespace
