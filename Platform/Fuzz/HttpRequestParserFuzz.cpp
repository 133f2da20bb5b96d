// libFuzzer target for the HTTP request parser: the same bytes give the same requests however they are cut,
// and nothing handed out breaks the size limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "Platform/HttpRequestParser.h"

namespace {

constexpr std::size_t kLimit = 2048;

struct Outcome {
    std::vector<platform::HttpRequestMessage> requests;
    std::optional<platform::HttpParseFailure> failure;
};

bool sameRequest(const platform::HttpRequestMessage& a, const platform::HttpRequestMessage& b) {
    return a.method == b.method && a.target == b.target && a.version == b.version && a.headers == b.headers &&
           a.body == b.body;
}

Outcome parse(std::span<const std::uint8_t> bytes, std::size_t chunk) {
    platform::HttpRequestParser parser({.maximumRequestSize = kLimit});
    Outcome outcome;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        parser.append(bytes.subspan(at, std::min(chunk, bytes.size() - at)));
        while (auto request = parser.next()) outcome.requests.push_back(std::move(*request));
    }
    outcome.failure = parser.failure();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks how the rest is cut into reads.
    const std::size_t chunk = 1 + data[0] % 64;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);

    const auto whole = parse(bytes, bytes.size() + 1);
    const auto pieces = parse(bytes, chunk);
    if (whole.failure != pieces.failure || whole.requests.size() != pieces.requests.size()) std::abort();
    for (std::size_t i = 0; i < whole.requests.size(); ++i) {
        const auto& request = whole.requests[i];
        if (!sameRequest(request, pieces.requests[i])) std::abort();
        if (request.body.size() > kLimit || (request.version != "HTTP/1.1" && request.version != "HTTP/1.0")) {
            std::abort();
        }
        (void)request.urlText();
    }
    return 0;
}
