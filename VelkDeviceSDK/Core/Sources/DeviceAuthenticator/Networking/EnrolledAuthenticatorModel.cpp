/*
 * Decodes an enrollment with its user, device and methods, and encodes it again under the same
 * member names. fromJson passes the nested objects to their own decoders through coding::within,
 * and the first failure throws, so no partly filled model gets out. Dates remain text in both
 * directions, so a malformed one does not fail decoding; creationDateFromText parses it later and
 * has a fallback. toJson writes all that the model holds, shared secrets included, so they must be
 * cleared before the result is stored as plain JSON.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/EnrolledAuthenticatorModel.h"

#include <utility>

#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ModelCoding.h"

namespace velk::sdk {

namespace {

using platform::json::optionalString;
using platform::json::requireString;

// Does not check the kind of json itself: the caller has already obtained it through
// requireObject. The device and link decoders rely on their callers in the same way.
EnrolledAuthenticatorModel::User decodeUser(const nlohmann::json& json) {
    return {requireString(json, "id"), optionalString(json, "username")};
}

EnrolledAuthenticatorModel::Device decodeDevice(const nlohmann::json& json) {
    EnrolledAuthenticatorModel::Device device;
    device.id = requireString(json, "id");
    // Kept as free text, so a status value the SDK has not met before still decodes.
    device.status = requireString(json, "status");
    device.createdDate = optionalString(json, "createdDate");
    device.lastUpdated = optionalString(json, "lastUpdated");
    if (auto profile = platform::json::optionalObject(json, "profile")) {
        device.profile = coding::within("profile", [&] { return DeviceSignalsModel::fromJson(*profile); });
    }
    device.clientInstanceId = requireString(json, "clientInstanceId");
    return device;
}

EnrolledAuthenticatorModel::AuthenticatorMethods::Links decodeMethodLinks(const nlohmann::json& json) {
    EnrolledAuthenticatorModel::AuthenticatorMethods::Links links;
    // "pending" may be left out, but once present it must hold "href": {} gives links without a
    // pending one, while {"pending": {}} throws.
    if (auto pending = platform::json::optionalObject(json, "pending")) {
        links.pending = EnrolledAuthenticatorModel::AuthenticatorMethods::Links::ActualLink{
            coding::within("pending", [&] { return requireString(*pending, "href"); })};
    }
    return links;
}

EnrolledAuthenticatorModel::AuthenticatorMethods decodeMethod(const nlohmann::json& json) {
    // Array elements can be of any JSON kind, so unlike the other nested decoders this one checks
    // for an object itself.
    coding::asObject(json, "method");
    // The values are matched to members by position. Four neighbours are optional strings, so
    // swapping two of them, or reordering the struct, would still compile and would put values in
    // the wrong members.
    EnrolledAuthenticatorModel::AuthenticatorMethods method{
        requireString(json, "id"),
        AuthenticatorMethod::fromRawValue(requireString(json, "type")),
        optionalString(json, "sharedSecret"),
        optionalString(json, "status"),
        optionalString(json, "createdDate"),
        optionalString(json, "lastUpdated"),
        std::nullopt};
    if (auto links = platform::json::optionalObject(json, "links")) {
        method.links = coding::within("links", [&] { return decodeMethodLinks(*links); });
    }
    return method;
}

}  // namespace

EnrolledAuthenticatorModel EnrolledAuthenticatorModel::fromJson(const nlohmann::json& json) {
    coding::asObject(json, "enrollment");
    EnrolledAuthenticatorModel model;
    model.id = requireString(json, "id");
    model.authenticatorId = requireString(json, "authenticatorId");
    model.key = requireString(json, "key");
    model.status = requireString(json, "status");
    model.type = optionalString(json, "type");
    const nlohmann::json& user = platform::json::requireObject(json, "user");
    model.user = coding::within("user", [&] { return decodeUser(user); });
    model.createdDate = optionalString(json, "createdDate");
    model.lastUpdated = optionalString(json, "lastUpdated");
    const nlohmann::json& device = platform::json::requireObject(json, "device");
    model.device = coding::within("device", [&] { return decodeDevice(device); });
    // A missing array and an empty one stay distinct: the first leaves methods unset and toJson
    // omits it, the second gives an empty list written as [].
    if (auto array = platform::json::optionalArray(json, "methods")) {
        model.methods = coding::decodeElements(*array, "methods", decodeMethod);
    }
    return model;
}

nlohmann::ordered_json EnrolledAuthenticatorModel::toJson() const {
    using Json = nlohmann::ordered_json;
    Json json = Json::object();
    json["id"] = id;
    json["authenticatorId"] = authenticatorId;
    json["key"] = key;
    json["status"] = status;
    if (type) json["type"] = *type;

    Json userJson = Json::object();
    userJson["id"] = user.id;
    if (user.username) userJson["username"] = *user.username;
    json["user"] = std::move(userJson);

    if (createdDate) json["createdDate"] = *createdDate;
    if (lastUpdated) json["lastUpdated"] = *lastUpdated;

    Json deviceJson = Json::object();
    deviceJson["id"] = device.id;
    deviceJson["status"] = device.status;
    if (device.createdDate) deviceJson["createdDate"] = *device.createdDate;
    if (device.lastUpdated) deviceJson["lastUpdated"] = *device.lastUpdated;
    if (device.profile) deviceJson["profile"] = device.profile->toJson();
    // The JSON type keeps insertion order, so this line's place after "profile" fixes where the
    // member appears in the output.
    deviceJson["clientInstanceId"] = device.clientInstanceId;
    json["device"] = std::move(deviceJson);

    if (methods) {
        Json methodsJson = Json::array();
        for (const auto& method : *methods) {
            Json entry = Json::object();
            entry["id"] = method.id;
            entry["type"] = method.type.rawValue();
            if (method.sharedSecret) entry["sharedSecret"] = *method.sharedSecret;
            if (method.status) entry["status"] = *method.status;
            if (method.createdDate) entry["createdDate"] = *method.createdDate;
            if (method.lastUpdated) entry["lastUpdated"] = *method.lastUpdated;
            if (method.links) {
                Json links = Json::object();
                // Links without a pending one are written as "links": {}, which decodes to the
                // same state. The braced pair becomes an object holding "href".
                if (method.links->pending) links["pending"] = {{"href", method.links->pending->href}};
                entry["links"] = std::move(links);
            }
            methodsJson.push_back(std::move(entry));
        }
        json["methods"] = std::move(methodsJson);
    }
    return json;
}

// Absent text and text that does not parse, such as "yesterday", both fall through to the distant
// past. Callers thus get a date without handling an error, but cannot tell the two cases apart.
platform::Date creationDateFromText(const std::optional<std::string>& createdDate) {
    if (createdDate) {
        if (auto date = platform::iso8601::parse(*createdDate)) {
            return *date;
        }
    }
    return platform::Date::distantPast();
}

}  // namespace velk::sdk
