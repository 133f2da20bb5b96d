/*
 * Converts authenticator records between JSON and the model. fromJson reads the plain members
 * itself and hands "settings", "_links" and "_embedded" to nested decoders, run inside
 * coding::within under the member's name so that a failure can be placed. The first failure
 * throws, so a caller gets a whole model or none. toJson writes the same members in the same
 * order; a new member has to be added on both sides, or stored copies lose it.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/AuthenticatorMetaDataModel.h"

#include <utility>

#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ModelCoding.h"

namespace velk::sdk {

namespace {

using platform::json::DecodingError;
using platform::json::requireString;
using Model = AuthenticatorMetaDataModel;

constexpr std::string_view kActive = "ACTIVE";
constexpr std::string_view kInactive = "INACTIVE";

Model::Links::EnrollLink decodeEnrollLink(const nlohmann::json& json) {
    coding::asObject(json, "enroll");
    return {requireString(json, "href")};
}

Model::Links::LogoLink decodeLogo(const nlohmann::json& json) {
    coding::asObject(json, "logo");
    Model::Links::LogoLink logo;
    logo.name = requireString(json, "name");
    logo.href = requireString(json, "href");
    logo.type = requireString(json, "type");
    return logo;
}

Model::Links decodeLinks(const nlohmann::json& json) {
    Model::Links links;
    // Neither link is required, so an empty "_links" object decodes to a Links with both members
    // absent.
    if (auto value = coding::optionalMember(json, "enroll")) {
        links.enroll = coding::within("enroll", [&] { return decodeEnrollLink(*value); });
    }
    // An empty array is kept as a present, empty list, which toJson writes back as []; a missing
    // one stays absent and is left out.
    if (auto array = platform::json::optionalArray(json, "logos")) {
        links.logos = coding::decodeElements(*array, "logos", decodeLogo);
    }
    return links;
}

std::vector<MethodResponseModel> decodeMethods(const nlohmann::json& object) {
    return coding::decodeElements(platform::json::requireArray(object, "methods"), "methods",
                                  MethodResponseModel::fromJson);
}

}  // namespace

const char* toString(Model::Status status) {
    // data() serves as a C string because both views cover whole literals, which end in a zero.
    // Whatever is not active comes out as "INACTIVE", so a further enumerator needs its own case
    // here.
    return status == Model::Status::active ? kActive.data() : kInactive.data();
}

std::optional<Model::Status> authenticatorStatusFromString(std::string_view text) {
    if (text == kActive) return Model::Status::active;
    if (text == kInactive) return Model::Status::inactive;
    return std::nullopt;
}

Model Model::fromJson(const nlohmann::json& json) {
    coding::asObject(json, "authenticator");
    Model model;
    model.id = requireString(json, "id");
    model.key = requireString(json, "key");
    model.type = requireString(json, "type");
    if (auto text = platform::json::optionalString(json, "status")) {
        model.status = authenticatorStatusFromString(*text);
        // Unknown text is an error rather than an absent status: "active" in lower case finds no
        // match and throws. An empty status in a decoded model therefore means missing or null.
        if (!model.status) {
            throw DecodingError("member \"status\": \"" + *text + "\" is not a value it may take");
        }
    }
    model.name = platform::json::optionalString(json, "name");
    if (auto value = coding::optionalMember(json, "settings")) {
        model.settings = coding::within("settings", [&] { return AuthenticatorSettingsModel::fromJson(*value); });
    }
    const nlohmann::json& links = platform::json::requireObject(json, "_links");
    model._links = coding::within("_links", [&] { return decodeLinks(links); });
    const nlohmann::json& embedded = platform::json::requireObject(json, "_embedded");
    model._embedded.methods = coding::within("_embedded", [&] { return decodeMethods(embedded); });
    return model;
}

std::vector<Model> Model::listFromJson(const nlohmann::json& json) {
    if (!json.is_array()) {
        // The list has no enclosing member to look it up by, so its kind is checked here, and its
        // elements are decoded under an empty name.
        throw DecodingError(std::string("authenticators: expected an array, found ") + json.type_name());
    }
    return coding::decodeElements(json, "", fromJson);
}

nlohmann::ordered_json Model::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = id;
    json["key"] = key;
    json["type"] = type;
    if (status) json["status"] = toString(*status);
    if (name) json["name"] = *name;
    if (settings) json["settings"] = settings->toJson();

    nlohmann::ordered_json links = nlohmann::ordered_json::object();
    // The JSON library reads a braced list of string-led pairs as an object, so this gives
    // {"href": "..."} and not a nested array.
    if (_links.enroll) links["enroll"] = {{"href", _links.enroll->href}};
    if (_links.logos) {
        nlohmann::ordered_json logos = nlohmann::ordered_json::array();
        for (const auto& logo : *_links.logos) {
            nlohmann::ordered_json entry = nlohmann::ordered_json::object();
            entry["name"] = logo.name;
            entry["href"] = logo.href;
            entry["type"] = logo.type;
            logos.push_back(std::move(entry));
        }
        links["logos"] = std::move(logos);
    }
    // Written even when it holds no link, because fromJson rejects a record without "_links".
    json["_links"] = std::move(links);

    nlohmann::ordered_json methods = nlohmann::ordered_json::array();
    for (const auto& method : _embedded.methods) methods.push_back(method.toJson());
    json["_embedded"] = {{"methods", std::move(methods)}};
    return json;
}

}  // namespace velk::sdk
