/*
 * Builds the JSON body of an enroll or update request, from the request down to its methods, keys
 * and capabilities. forEnrollingMethod decides which members a kind of method carries; the toJson
 * methods write whatever is set, without looking at the kind, so an entry filled in directly has
 * to keep the push rule itself. Absent optionals are left out, but a user-verification key in its
 * null form is written as null, and the two must not be merged.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/EnrollAuthenticatorRequestModel.h"

#include <utility>

namespace velk::sdk {

namespace {

constexpr std::string_view kDevelopment = "development";
constexpr std::string_view kProduction = "production";

nlohmann::ordered_json encodeDictionary(const _VelkCodableArbitaryType::Dictionary& dictionary) {
    return _VelkCodableArbitaryType(dictionary).toOrderedJson();
}

}  // namespace

const char* toString(APSEnvironment environment) {
    // Both views cover whole literals, so data() ends in a zero. Whatever is not development is
    // written as "production".
    return environment == APSEnvironment::development ? kDevelopment.data() : kProduction.data();
}

std::optional<APSEnvironment> apsEnvironmentFromString(std::string_view text) {
    if (text == kDevelopment) return APSEnvironment::development;
    if (text == kProduction) return APSEnvironment::production;
    return std::nullopt;
}

nlohmann::ordered_json SigningKeysModel::UserVerificationKey::toJson() const {
    // nullptr makes a JSON null, which is neither an empty object nor a missing member.
    return key_ ? encodeDictionary(*key_) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json SigningKeysModel::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    if (proofOfPossession) json["proofOfPossession"] = encodeDictionary(*proofOfPossession);
    // The outer optional decides whether the member appears, the inner one whether it is null:
    // unset writes nothing, while UserVerificationKey::null() writes "userVerification": null.
    if (userVerification) json["userVerification"] = userVerification->toJson();
    return json;
}

nlohmann::ordered_json Capabilities::toJson() const {
    nlohmann::ordered_json types = nlohmann::ordered_json::array();
    for (auto type : transactionTypes) types.push_back(toString(type));
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["transactionTypes"] = std::move(types);
    return json;
}

EnrollAuthenticatorRequestModel::AuthenticatorMethods
EnrollAuthenticatorRequestModel::AuthenticatorMethods::forEnrollingMethod(
    AuthenticatorMethod methodType, std::optional<std::string> pushToken, std::optional<APSEnvironment> apsEnvironment,
    std::optional<bool> supportUserVerification, std::optional<bool> isFipsCompliant,
    std::optional<SigningKeysModel> keys, TransactionType transactionTypes) {
    // Push settings go in below, for push methods only.
    AuthenticatorMethods method{.type = std::move(methodType),
                                .pushToken = std::nullopt,
                                .apsEnvironment = std::nullopt,
                                .supportUserVerification = supportUserVerification,
                                .isFipsCompliant = isFipsCompliant,
                                .keys = std::move(keys),
                                .capabilities = std::nullopt};
    // methodType has been moved from by now, so the test has to read method.type. For other kinds
    // the push token and environment passed in are dropped without an error.
    if (method.type.kind() == AuthenticatorMethod::Kind::push) {
        method.pushToken = std::move(pushToken);
        method.apsEnvironment = apsEnvironment;
        // The request's set of transaction types and the enum written to the wire are separate
        // types, so members are mapped by hand. A set with CIBA gives ["LOGIN", "CIBA"]; one
        // without it, even an empty one, gives ["LOGIN"]. A new type needs a line of its own here.
        Capabilities capabilities{{MethodSettingsModel::TransactionType::LOGIN}};
        if (transactionTypes.contains(TransactionType::CIBA)) {
            capabilities.transactionTypes.push_back(MethodSettingsModel::TransactionType::CIBA);
        }
        method.capabilities = std::move(capabilities);
    }
    return method;
}

nlohmann::ordered_json EnrollAuthenticatorRequestModel::AuthenticatorMethods::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["type"] = type.rawValue();
    if (pushToken) json["pushToken"] = *pushToken;
    if (apsEnvironment) json["apsEnvironment"] = toString(*apsEnvironment);
    // This tests presence, not the value: a flag set to false is still sent as false, and an unset
    // one is left out.
    if (supportUserVerification) json["supportUserVerification"] = *supportUserVerification;
    if (isFipsCompliant) json["isFipsCompliant"] = *isFipsCompliant;
    if (keys) json["keys"] = keys->toJson();
    if (capabilities) json["capabilities"] = capabilities->toJson();
    return json;
}

nlohmann::ordered_json EnrollAuthenticatorRequestModel::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["authenticatorId"] = authenticatorId;
    json["key"] = key;
    if (device) json["device"] = device->toJson();
    if (appSignals) json["appSignals"] = encodeDictionary(*appSignals);
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const auto& method : methods) entries.push_back(method.toJson());
    json["methods"] = std::move(entries);
    return json;
}

}  // namespace velk::sdk
