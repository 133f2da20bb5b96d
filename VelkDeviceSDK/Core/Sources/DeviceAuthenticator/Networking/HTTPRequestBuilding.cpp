/*
 * Turns a URL, header and query pairs, a body and a time-out into a platform request. A JSON
 * object is first checked and written as text by prepareJsonBody, whose body and headers have the
 * shape that buildRequest takes. Failures of the JSON step come back as a result value, while
 * buildRequest has no failure path of its own. Nothing is shared between calls.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/HTTPRequestBuilding.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace velk::sdk {

// Order and repeated names are kept, with one item for each pair.
std::vector<platform::UrlQueryItem> queryItems(const HTTPFields& parameters) {
    std::vector<platform::UrlQueryItem> items;
    items.reserve(parameters.size());
    for (const auto& [name, value] : parameters) items.push_back({name, value});
    return items;
}

namespace http_request_building {

namespace {

constexpr double kDefaultTimeoutSeconds = 60;

// What JSON text cannot carry faithfully: numbers that are not finite (they would be written as null).
std::optional<std::string> unwritableValue(const nlohmann::ordered_json& value) {
    // Integers, texts and booleans pass. The walk goes down through arrays and objects, so an
    // object holding the list [1, NaN] is refused for its inner element.
    if (value.is_number_float() && !std::isfinite(value.get<double>())) return "a number that is not finite";
    if (value.is_structured()) {
        for (const auto& element : value) {
            if (auto reason = unwritableValue(element)) return reason;
        }
    }
    return std::nullopt;
}

DeviceAuthenticatorError serialisationError(const std::string& reason) {
    return DeviceAuthenticatorError::internalError("Unable to serialize the JSON body: " + reason);
}

}  // namespace

platform::HttpRequest buildRequest(const platform::Url& url, VelkHTTPMethod method, const HTTPFields& urlParameters,
                                   const std::optional<platform::Bytes>& body, const HTTPFields& headers,
                                   double timeout, const std::string& userAgent) {
    platform::HttpRequest request(url);
    request.httpMethod = toString(method);
    // Zero, a negative number and NaN fail this test and give 60 seconds.
    const double seconds = timeout > 0 ? timeout : kDefaultTimeoutSeconds;
    // The cast drops fractions of a millisecond: 1.2345 seconds becomes 1234 ms.
    request.timeoutInterval =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
    for (const auto& [name, value] : headers) request.headers.add(name, value);
    request.headers.add("User-Agent", userAgent);
    if (!urlParameters.empty()) {
        platform::UrlComponents components(url);
        components.setQueryItems(queryItems(urlParameters));
        if (auto withQuery = components.url()) request.url = std::move(*withQuery);
    }
    if (body) request.httpBody = *body;
    return request;
}

platform::Result<JsonBody, DeviceAuthenticatorError> prepareJsonBody(const nlohmann::ordered_json& jsonBody,
                                                                     const HTTPFields& headers) {
    using Outcome = platform::Result<JsonBody, DeviceAuthenticatorError>;
    if (!jsonBody.is_object()) return Outcome::failure(serialisationError("the body is not a JSON object"));
    // This has to come before dump, which does not throw for such numbers.
    if (auto reason = unwritableValue(jsonBody)) return Outcome::failure(serialisationError(*reason));
    std::string text;
    try {
        // dump throws on text that is not valid UTF-8, and the catch turns that into a failure.
        text = jsonBody.dump();
    } catch (const nlohmann::json::exception& error) {
        return Outcome::failure(serialisationError(error.what()));
    }
    JsonBody prepared{std::nullopt, headers};
    // An empty object means no body at all, not the text {}, and no Content-Type is added.
    if (jsonBody.empty()) return Outcome::success(std::move(prepared));
    prepared.body = platform::Bytes(text.begin(), text.end());
    const bool hasContentType =
        std::any_of(headers.begin(), headers.end(), [](const auto& field) { return field.first == "Content-Type"; });
    if (!hasContentType) prepared.headers.emplace_back("Content-Type", "application/json");
    return Outcome::success(std::move(prepared));
}

}  // namespace http_request_building

}  // namespace velk::sdk
