#pragma once
// Test support of the application's HTTP client and the org metadata fetcher: waiting for one completion, and a
// scripted client that answers by org host.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Authenticator/Manager/Network/HttpClient.h"
#include "Platform/Dispatch.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace quarnel::testing {

// Starts an operation with a completion and waits (bounded) for its one call.
template <class Result, class Start>
Result awaitResult(Start start) {
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    start([promise](Result result) { promise->set_value(std::move(result)); });
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        throw std::runtime_error("no completion within 30 seconds");
    }
    return future.get();
}

// Answers each request from a table keyed by host, off the caller's thread, and records the URLs it was asked for.
class ScriptedHttpClient : public HttpClientWrapperProtocol {
public:
    struct Answer {
        std::int64_t status = 200;
        std::optional<std::string> body;
    };

    void answer(const std::string& host, Answer answer) { answers_[host] = std::move(answer); }

    void send(const platform::Url& url, velk::sdk::VelkHTTPMethod, const nlohmann::ordered_json&,
              const velk::sdk::HTTPFields&, HttpResultCompletion completion) override {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(url.string());
        }
        const auto scripted = answers_.find(url.host().value_or(""));
        std::optional<Answer> answer;
        if (scripted != answers_.end()) answer = scripted->second;
        platform::DispatchQueue::global()->async([answer, completion = std::move(completion)] {
            if (!answer) return completion(HttpResult::failure(HttpError::UNKNOWN()));
            std::optional<platform::Bytes> body;
            if (answer->body) body = platform::bytesFromString(*answer->body);
            completion(HttpResult::success(HttpResponse(body, answer->status)));
        });
    }

    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    std::map<std::string, Answer> answers_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

// The entries of a recording logger as (level, message) pairs, in order.
inline std::vector<std::pair<velk::logger::VelkLoggerLogLevel, std::string>> lines(
    const velk::logger::testing::RecordingLogger& logger) {
    std::vector<std::pair<velk::logger::VelkLoggerLogLevel, std::string>> found;
    for (const auto& entry : logger.entries()) found.emplace_back(entry.level, entry.message.value_or(""));
    return found;
}

}  // namespace quarnel::testing
