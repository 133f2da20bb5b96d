/*
 * Turns a frame's text into a checked request and builds the JSON objects that answer one.
 * Decoding goes from the bytes to the JSON, then the id, then the other members, and the first
 * failed check ends it with a reason. The id is settled early because later failures, like the
 * answers, have to echo it.
 */
#include "Authenticator/Gatewick/HostRequest.h"

#include <utility>

#include "Authenticator/Utils/OutsideJSON.h"
#include "Platform/Encoding.h"

namespace quarnel {

namespace json = platform::json;
using Json = json::Json;
using OrderedJson = json::OrderedJson;

namespace {

// Text and whole numbers pass, such as "7" and 7; 1.5, true and null do not.
bool isUsableId(const Json& id) { return id.is_string() || id.is_number_integer() || id.is_number_unsigned(); }

platform::AuthorizationRequest::HeaderFields readHeaders(const Json& request) {
    platform::AuthorizationRequest::HeaderFields fields;
    for (const auto& field : json::requireArray(request, "headers")) {
        if (!field.is_array() || field.size() != 2) {
            throw json::DecodingError("headers: each field is a [name, value] pair");
        }
        fields.emplace_back(json::asString(field[0], "headers[].name"), json::asString(field[1], "headers[].value"));
    }
    return fields;
}

}  // namespace

platform::Result<HostRequest, RejectedFrame> decodeHostRequest(std::string_view frame) {
    using Outcome = platform::Result<HostRequest, RejectedFrame>;
    // Until an id has been accepted, failures carry null in its place.
    if (!platform::encoding::isValidUtf8(frame)) return Outcome::failure({nullptr, "not UTF-8"});
    Json request;
    try {
        request = parseOutsideJSON(frame);
    } catch (const json::DecodingError&) {
        // The parser's own message is dropped for a fixed text.
        return Outcome::failure({nullptr, "not JSON"});
    }
    if (!request.is_object()) return Outcome::failure({nullptr, "not an object"});
    const auto id = request.find("id");
    if (id == request.end() || !isUsableId(*id)) return Outcome::failure({nullptr, "no id"});
    // From here on the id is known, so a missing url or a malformed header still gives a rejection
    // that the sender can match to its request.
    try {
        const auto urlText = json::requireString(request, "url");
        auto url = platform::Url::parse(urlText);
        if (!url) return Outcome::failure({*id, "url is not an absolute URL"});
        auto headers = readHeaders(request);
        auto operation = json::optionalString(request, "operation").value_or("");
        return Outcome::success({*id, std::move(*url), std::move(headers), std::move(operation)});
    } catch (const json::DecodingError& error) {
        return Outcome::failure({*id, error.what()});
    }
}

namespace answers {

OrderedJson decline(const Json& id) { return OrderedJson{{"id", id}, {"answer", "decline"}}; }

OrderedJson headers(const Json& id, const platform::AuthorizationRequest::HeaderFields& fields) {
    OrderedJson object = OrderedJson::object();
    for (const auto& [name, value] : fields) {
        // Indexing inserts null for a new name, which marks the first occurrence. Fields A: 1 and
        // A: 2 first store "1", then "1, 2".
        auto& slot = object[name];
        slot = slot.is_null() ? OrderedJson(value) : OrderedJson(slot.get<std::string>() + ", " + value);
    }
    return OrderedJson{{"id", id}, {"answer", "headers"}, {"headers", std::move(object)}};
}

OrderedJson httpResponse(const Json& id, const platform::AuthorizationRequest::HttpResponse& response,
                         const std::optional<platform::Bytes>& body) {
    // Pairs in an array, because an object could hold a repeated name only once.
    OrderedJson fields = OrderedJson::array();
    for (const auto& [name, value] : response.headerFields) fields.push_back(OrderedJson::array({name, value}));
    // A body that is present but empty becomes an empty string, which stays distinct from null.
    return OrderedJson{{"id", id},
                       {"answer", "httpResponse"},
                       {"status", response.statusCode},
                       {"headers", std::move(fields)},
                       {"body", body ? OrderedJson(platform::encoding::base64Encode(*body)) : OrderedJson(nullptr)}};
}

}  // namespace answers

}  // namespace quarnel
