#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Url.h"

// What the binding events read out of the requests that bring a challenge.
namespace velk::sdk::binding_request {

// Header fields as the requester sent them, in order; names keep their spelling.
using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// The first field whose name is the given one in any letter case; null when there is none.
const std::pair<std::string, std::string>* firstFieldIgnoringCase(const HeaderFields& fields, std::string_view name);

// The challenge values a link or a redirect carries in its query: the first item of each name. The challenge
// request and the login hint come percent-encoded once more inside the query value and are decoded again; a value
// that does not decode (a stray "%", not UTF-8) counts as absent. The state handle is used as the query gives it.
struct ChallengeURLParameters {
    std::optional<std::string> challengeRequest;
    std::optional<std::string> stateHandle;
    std::optional<std::string> loginHint;

    // All absent for a URL without query items.
    static ChallengeURLParameters of(const platform::Url& url);
};

}  // namespace velk::sdk::binding_request
