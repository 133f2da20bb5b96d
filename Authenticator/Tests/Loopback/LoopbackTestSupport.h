#pragma once
// Doubles and helpers of the loopback server's tests: a scripted request handler, scripted console and
// socket-table providers, and the answer the endpoint writes, built line by line.

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Authenticator/Manager/Loopback/LocalPeerCheck.h"
#include "Authenticator/Manager/Loopback/LoopbackRequestHandlerProtocol.h"

namespace quarnel::testing {

// Answers each request as scripted: at once with success or failure, or not at all until the test completes it.
class ScriptedLoopbackHandler : public LoopbackRequestHandlerProtocol {
public:
    // failForFailHint: fails requests whose body names the login hint "fail@example.com", answers others with success.
    // answerEarly: succeeds at once and keeps the completion, for the test to report a final outcome later.
    enum class Mode { succeed, fail, hold, completeTwice, failForFailHint, answerEarly };

    explicit ScriptedLoopbackHandler(Mode mode = Mode::succeed) : mode_(mode) {}

    Abandon handle(const LoopbackRequest& request, Completion completion) override {
        // The connection may outlive the handler.
        Abandon abandon = [abandons = abandons_] { ++*abandons; };
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            if (mode_ == Mode::hold) {
                held_ = std::move(completion);
                return abandon;
            }
            if (mode_ == Mode::answerEarly) held_ = completion;
        }
        const bool fails = mode_ == Mode::fail ||
                           (mode_ == Mode::failForFailHint && request.postData.find("fail@example.com") != std::string::npos);
        if (fails) {
            completion("Bad request", 400, true);
            return abandon;
        }
        completion(std::nullopt, 200, false);
        if (mode_ == Mode::completeTwice) completion("Bad request", 400, true);
        return abandon;
    }

    std::vector<LoopbackRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // How often a connection has ended a request whose page went.
    int abandons() const { return abandons_->load(); }
    Completion takeHeld() {
        std::lock_guard lock(mutex_);
        return std::move(held_);
    }

private:
    const Mode mode_;
    mutable std::mutex mutex_;
    std::vector<LoopbackRequest> requests_;
    Completion held_;
    const std::shared_ptr<std::atomic<int>> abandons_ = std::make_shared<std::atomic<int>>(0);
};

class ScriptedConsoleUser : public ConsoleUserProvider {
public:
    explicit ScriptedConsoleUser(platform::ConsoleUserState state) : state_(state) {}
    platform::ConsoleUserState consoleUser() override { return state_; }

private:
    const platform::ConsoleUserState state_;
};

// Every peer socket belongs to owner (nothing: not in the table).
class ScriptedSocketOwner : public PeerSocketOwnerProvider {
public:
    explicit ScriptedSocketOwner(std::optional<uid_t> owner) : owner_(owner) {}
    std::optional<uid_t> ownerOfPeerSocket(const platform::Bytes&, const platform::Bytes&) override { return owner_; }

private:
    const std::optional<uid_t> owner_;
};

// The endpoint's answer: LF line ends, "OK" after every status, the CORS lines, no body.
struct ExpectedAnswer {
    int status = 200;
    std::string methods = "GET, OPTIONS, POST, HEAD";
    std::string origin = "*";
    std::string requestHeaders = "Origin, X-Requested-With, Content-Type, Accept";
    bool privateNetwork = false;

    std::string text() const {
        return "HTTP/1.1 " + std::to_string(status) +
               " OK\nConnection: Close\nAccess-Control-Allow-Methods: " + methods +
               "\nAccess-Control-Allow-Origin: " + origin +
               "\nAccess-Control-Allow-Headers: x-velk-xsrftoken, Origin, X-Requested-With, Content-Type, Accept\n"
               "Access-Control-Request-Headers: " +
               requestHeaders + "\n" + (privateNetwork ? "Access-Control-Allow-Private-Network: true\n" : "") + "\n";
    }
};

}  // namespace quarnel::testing
