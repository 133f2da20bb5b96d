/*
 * Captures one HTTP exchange as a value and converts it to and from a tree of platform values.
 * fromExchange copies the request and then either the response with its body or the transport
 * error. archive writes the parts that are present, and unarchive reads each of them on its own,
 * so a damaged request does not cost the response. Writer and reader agree only through the key
 * texts and value shapes, so a change on one side must be made on the other.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/HTTPURLResult.h"

#include <strings.h>

#include <chrono>

namespace velk::sdk {

namespace {

constexpr const char* kRequestKey = "request";
constexpr const char* kResponseKey = "response";
constexpr const char* kDataKey = "data";
constexpr const char* kErrorKey = "error";

// Gives a plain list of pairs in the order the headers are iterated.
HTTPURLResult::HeaderFields fieldsOf(const platform::HttpHeaders& headers) {
    return HTTPURLResult::HeaderFields(headers.begin(), headers.end());
}

// HTTP field names ignore case, so "authorization" has to match as well.
bool isCredentialField(const std::string& name) {
    return ::strcasecmp(name.c_str(), "Authorization") == 0;
}

// Each field becomes a two-element array, such as ["Accept", "text/plain"], instead of a
// dictionary entry, so order and repeated names survive.
platform::Value archiveFields(const HTTPURLResult::HeaderFields& fields, bool withoutCredentials) {
    platform::ValueArray archived;
    for (const auto& [name, value] : fields) {
        if (withoutCredentials && isCredentialField(name)) continue;
        archived.push_back(platform::ValueArray{name, value});
    }
    return archived;
}

// The pointer goes into the dictionary, so it is valid only while that dictionary lives and the
// entry stays in it.
const platform::Value* member(const platform::ValueDictionary& dictionary, const char* key) {
    const auto found = dictionary.find(key);
    return found == dictionary.end() ? nullptr : &found->second;
}

std::optional<std::string> textMember(const platform::ValueDictionary& dictionary, const char* key) {
    const auto* value = member(dictionary, key);
    if (!value || !value->ifString()) return std::nullopt;
    return *value->ifString();
}

std::optional<platform::Url> urlMember(const platform::ValueDictionary& dictionary, const char* key) {
    auto text = textMember(dictionary, key);
    return text ? platform::Url::parse(*text) : std::nullopt;
}

// Pairs of texts; anything else makes the whole list unreadable.
std::optional<HTTPURLResult::HeaderFields> fieldsMember(const platform::ValueDictionary& dictionary, const char* key) {
    const auto* value = member(dictionary, key);
    // An empty array passes and gives an empty list, which is different from a list that cannot be
    // read.
    if (!value || !value->ifArray()) return std::nullopt;
    HTTPURLResult::HeaderFields fields;
    for (const auto& entry : *value->ifArray()) {
        const auto* pair = entry.ifArray();
        // The size is tested first because the two index accesses rely on it.
        if (!pair || pair->size() != 2 || !(*pair)[0].ifString() || !(*pair)[1].ifString()) return std::nullopt;
        fields.emplace_back(*(*pair)[0].ifString(), *(*pair)[1].ifString());
    }
    return fields;
}

// A null value is accepted, so the result of member can be passed straight in.
std::optional<HTTPURLResult::Request> unarchiveRequest(const platform::Value* value) {
    const auto* dictionary = value ? value->ifDictionary() : nullptr;
    if (!dictionary) return std::nullopt;
    auto url = urlMember(*dictionary, "url");
    auto method = textMember(*dictionary, "httpMethod");
    auto fields = fieldsMember(*dictionary, "headerFields");
    const auto* timeout = member(*dictionary, "timeoutInterval");
    if (!url || !method || !fields || !timeout || !timeout->ifReal()) return std::nullopt;
    HTTPURLResult::Request request{*url, *method, *fields, std::nullopt, *timeout->ifReal()};
    // The body is optional, so a missing key is fine, but a key that holds something other than
    // bytes rejects the whole request.
    if (const auto* body = member(*dictionary, "httpBody")) {
        if (!body->ifBytes()) return std::nullopt;
        request.httpBody = *body->ifBytes();
    }
    return request;
}

std::optional<HTTPURLResult::Response> unarchiveResponse(const platform::Value* value) {
    const auto* dictionary = value ? value->ifDictionary() : nullptr;
    if (!dictionary) return std::nullopt;
    auto url = urlMember(*dictionary, "url");
    const auto* status = member(*dictionary, "statusCode");
    auto fields = fieldsMember(*dictionary, "headerFields");
    if (!url || !status || !status->ifInteger() || !fields) return std::nullopt;
    return HTTPURLResult::Response{*url, *status->ifInteger(), *fields};
}

platform::Value archiveError(const platform::Error& error) {
    platform::ValueDictionary archived{{"domain", error.domain()},
                                       {"code", static_cast<long long>(error.code())},
                                       {"description", error.description()},
                                       {"userInfo", error.userInfo()}};
    // Recursion writes the chain of causes from the outside in. The last error gets no such key,
    // which ends the chain for the reader too.
    if (error.underlyingError()) archived["underlyingError"] = archiveError(*error.underlyingError());
    return archived;
}

std::shared_ptr<const platform::Error> unarchiveError(const platform::Value* value) {
    const auto* dictionary = value ? value->ifDictionary() : nullptr;
    if (!dictionary) return nullptr;
    auto domain = textMember(*dictionary, "domain");
    const auto* code = member(*dictionary, "code");
    auto description = textMember(*dictionary, "description");
    const auto* userInfo = member(*dictionary, "userInfo");
    if (!domain || !code || !code->ifInteger() || !description || !userInfo || !userInfo->ifDictionary()) {
        return nullptr;
    }
    // An inner error that is missing or malformed comes back as null, so the chain is cut there
    // and the outer error is still returned.
    return std::make_shared<const platform::Error>(*domain, *code->ifInteger(), *description, *userInfo->ifDictionary(),
                                                   unarchiveError(member(*dictionary, "underlyingError")));
}

}  // namespace

HTTPURLResult::Request HTTPURLResult::Request::from(const platform::HttpRequest& request) {
    // The time-out goes back to seconds as a double: 2500 ms gives 2.5.
    return Request{request.url, request.httpMethod, fieldsOf(request.headers), request.httpBody,
                   std::chrono::duration<double>(request.timeoutInterval).count()};
}

std::shared_ptr<const HTTPURLResult> HTTPURLResult::fromExchange(
    const platform::HttpRequest& request, const platform::Result<platform::HttpResponse, platform::Error>& outcome) {
    HTTPURLResult result;
    result.request = Request::from(request);
    // The status code plays no part here: an outcome holding a response with status 404 fills
    // response and data, not error.
    if (const auto* response = outcome.ifValue()) {
        result.response = Response{response->url, response->statusCode, fieldsOf(response->headers)};
        result.data = response->body;
    } else {
        result.error = std::make_shared<const platform::Error>(outcome.error());
    }
    return std::make_shared<const HTTPURLResult>(std::move(result));
}

platform::Value HTTPURLResult::archive() const {
    platform::ValueDictionary archived;
    if (request) {
        // Passing true drops the credential field, so a request that had one does not compare
        // equal after a round trip.
        platform::ValueDictionary entry{{"url", request->url.string()},
                                        {"httpMethod", request->httpMethod},
                                        {"headerFields", archiveFields(request->headerFields, true)},
                                        {"timeoutInterval", request->timeoutInterval}};
        // A body that is present but empty is still written, so it does not come back as absent.
        if (request->httpBody) entry["httpBody"] = *request->httpBody;
        archived[kRequestKey] = std::move(entry);
    }
    if (response) {
        archived[kResponseKey] =
            platform::ValueDictionary{{"url", response->url.string()},
                                      {"statusCode", static_cast<long long>(response->statusCode)},
                                      {"headerFields", archiveFields(response->headerFields, false)}};
    }
    if (data) archived[kDataKey] = *data;
    if (error) archived[kErrorKey] = archiveError(*error);
    return archived;
}

HTTPURLResult HTTPURLResult::unarchive(const platform::Value& archive) {
    HTTPURLResult result;
    const auto* dictionary = archive.ifDictionary();
    // Something other than a dictionary gives a result with each part absent.
    if (!dictionary) return result;
    result.request = unarchiveRequest(member(*dictionary, kRequestKey));
    result.response = unarchiveResponse(member(*dictionary, kResponseKey));
    if (const auto* data = member(*dictionary, kDataKey); data && data->ifBytes()) result.data = *data->ifBytes();
    result.error = unarchiveError(member(*dictionary, kErrorKey));
    return result;
}

}  // namespace velk::sdk
