/*
 * Holds an org's policy: its metadata, plus a method list and a user-verification setting that may
 * be stored beside it. Reading JSON hands whichever of the two it finds to the constructor, which
 * fills the gaps from the metadata. Afterwards hasMethod answers from the list while
 * isMethodActive answers from the metadata, so the two can disagree about a method.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorPolicy.h"

#include <algorithm>
#include <utility>

#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ModelCoding.h"

namespace velk::sdk {

namespace {

constexpr const char* kMetadataKey = "metadata";
constexpr const char* kUserVerificationKey = "_userVerification";
constexpr const char* kMethodsKey = "methods";
constexpr std::string_view kActiveStatus = "ACTIVE";

std::optional<AuthenticatorPolicy::UserVerificationSetting> settingOf(const AuthenticatorMetaDataModel& metadata) {
    if (metadata.settings) {
        return metadata.settings->userVerification;
    }
    return std::nullopt;
}

// Status is ignored here, so inactive methods are listed too; order and duplicates are kept.
std::vector<AuthenticatorMethod> methodsOf(const AuthenticatorMetaDataModel& metadata) {
    std::vector<AuthenticatorMethod> methods;
    methods.reserve(metadata._embedded.methods.size());
    for (const auto& method : metadata._embedded.methods) methods.push_back(method.type);
    return methods;
}

// The stored methods, or none when they are missing or malformed.
std::optional<std::vector<AuthenticatorMethod>> storedMethods(const nlohmann::json& json) {
    auto value = json.find(kMethodsKey);
    if (value == json.end() || !value->is_array()) {
        return std::nullopt;
    }
    std::vector<AuthenticatorMethod> methods;
    methods.reserve(value->size());
    for (const auto& element : *value) {
        if (!element.is_string()) {
            // One bad element drops the whole list: ["push", 5] gives none rather than push alone,
            // and the constructor then takes the metadata's methods.
            return std::nullopt;
        }
        methods.push_back(AuthenticatorMethod::fromRawValue(element.get<std::string>()));
    }
    return methods;
}

// The stored setting, or none when it is missing or not a string.
std::optional<AuthenticatorPolicy::UserVerificationSetting> storedSetting(const nlohmann::json& json) {
    auto value = json.find(kUserVerificationKey);
    if (value == json.end() || !value->is_string()) {
        return std::nullopt;
    }
    return AuthenticatorPolicy::UserVerificationSetting::fromText(value->get<std::string>());
}

}  // namespace

// Both fallbacks read metadata_, not the moved-from parameter, so metadata_ must be declared
// before the other two members in the class. An empty list counts as given and does not fall back.
AuthenticatorPolicy::AuthenticatorPolicy(AuthenticatorMetaDataModel metadata,
                                         std::optional<UserVerificationSetting> userVerification,
                                         std::optional<std::vector<AuthenticatorMethod>> methods)
    : metadata_(std::move(metadata)),
      methods_(methods ? std::move(*methods) : methodsOf(metadata_)),
      userVerification_(userVerification ? std::move(userVerification) : settingOf(metadata_)) {}

std::shared_ptr<AuthenticatorPolicy> AuthenticatorPolicy::fromJson(const nlohmann::json& json) {
    coding::asObject(json, "policy");
    const nlohmann::json& metadataJson = platform::json::requireObject(json, kMetadataKey);
    auto metadata = coding::within(kMetadataKey, [&] { return AuthenticatorMetaDataModel::fromJson(metadataJson); });
    auto methods = storedMethods(json);
    auto userVerification = storedSetting(json);
    return std::make_shared<AuthenticatorPolicy>(std::move(metadata), std::move(userVerification), std::move(methods));
}

nlohmann::ordered_json AuthenticatorPolicy::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json[kMetadataKey] = metadata_.toJson();
    if (userVerification_) json[kUserVerificationKey] = userVerification_->text();
    nlohmann::ordered_json methods = nlohmann::ordered_json::array();
    for (const auto& method : methods_) methods.push_back(method.rawValue());
    // An empty list is still written, as [], so it reads back as empty instead of falling back to
    // the metadata.
    json[kMethodsKey] = std::move(methods);
    return json;
}

// The default is applied only on reading; userVerification_ stays empty, so toJson does not store
// it as the org's own choice.
UserVerificationPolicySetting AuthenticatorPolicy::userVerification() const {
    // An org that says nothing prefers user verification.
    return userVerification_.value_or(UserVerificationPolicySetting::Kind::preferred);
}

bool AuthenticatorPolicy::hasMethod(MethodType type) const {
    return std::find(methods_.begin(), methods_.end(), authenticatorMethod(type)) != methods_.end();
}

// The status must be exactly "ACTIVE". When the list came from the metadata, a push entry with
// another status gives true from hasMethod and false here; of duplicates, one active entry is
// enough.
bool AuthenticatorPolicy::isMethodActive(MethodType type) const {
    const AuthenticatorMethod wanted = authenticatorMethod(type);
    return std::any_of(
        metadata_._embedded.methods.begin(), metadata_._embedded.methods.end(),
        [&](const MethodResponseModel& method) { return method.type == wanted && method.status == kActiveStatus; });
}

}  // namespace velk::sdk
