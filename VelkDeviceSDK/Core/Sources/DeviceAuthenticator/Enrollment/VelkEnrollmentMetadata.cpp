/*
 * Reads and writes the stored document of one enrollment and renders a short text summary of it.
 * On reading, the identity fields are copied out of the decoded enroll answer, and three arrays of
 * method records are joined into one list. On writing, that list is split again by each record's
 * kind, and the enroll answer goes out as a copy stripped of shared secrets. Reader and writer
 * take their top-level key names from the same function, so the two cannot drift apart in
 * spelling.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkEnrollmentMetadata.h"

#include <utility>

#include "Platform/Json.h"
#include "Platform/Value.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorMetadataPush.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorMetadataSignedNonce.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorMetadataTOTP.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ModelCoding.h"

namespace velk::sdk {

namespace {

using Key = VelkEnrollmentMetadata::AuthenticatorCodingKeys;
using platform::json::DecodingError;

const char* key(Key codingKey) {
    return VelkEnrollmentMetadata::rawValue(codingKey);
}

// Decodes one array with the record class the caller names and appends the results as base
// pointers. It adds to the end of the list, so the order of the calls sets the order of the kinds
// in the result. An error in any element leaves by exception, before any record of that array has
// been appended.
template <class Record>
void appendRecords(const nlohmann::json& document, Key codingKey,
                   std::vector<std::shared_ptr<VelkFactorMetadata>>& factors) {
    const nlohmann::json& array = platform::json::requireArray(document, key(codingKey));
    for (auto& record : coding::decodeElements(array, key(codingKey), Record::fromJson)) {
        factors.push_back(std::move(record));
    }
}

// Absent text shows as "-", so the summary keeps the same keys whether or not the value is known.
platform::Value textOrDash(const std::optional<std::string>& text) {
    return platform::Value(text.value_or("-"));
}

// A profile member as the summary shows it; "-" when the profile lacks it.
platform::Value profileMember(const nlohmann::ordered_json& profile, const char* name) {
    // A missing member and an explicit null are treated alike; the end check must come first
    // because the iterator is dereferenced after it.
    auto found = profile.find(name);
    if (found == profile.end() || found->is_null()) {
        return platform::Value("-");
    }
    // The profile is an ordered document while the conversion is handed the plain JSON type, hence
    // the extra copy.
    return platform::json::toValue(nlohmann::json(*found));
}

}  // namespace

const char* VelkEnrollmentMetadata::rawValue(AuthenticatorCodingKeys codingKey) {
    // There is no default case, so a compiler that checks switches over enums can point out a new
    // key that has no text here.
    switch (codingKey) {
        case Key::orgHost:
            return "orgHost";
        case Key::orgId:
            return "orgId";
        case Key::authenticatorData:
            return "authenticatorData";
        case Key::metadata:
            return "metadata";
        case Key::signedNonceFactors:
            return "signedNonceFactors";
        case Key::pushFactors:
            return "pushFactors";
        case Key::totpFactors:
            return "totpFactors";
        case Key::serverError:
            return "serverError";
    }
    // Reached only by a value that is none of the enumerators.
    return "";
}

// The identity fields and the enroll answer arrive separately and are stored as given, with no
// check that they agree. fromJson meets that rule by copying the fields from the answer itself.
VelkEnrollmentMetadata::VelkEnrollmentMetadata(
    platform::Url orgHostValue, std::string orgIdValue, std::optional<ServerErrorCode> serverErrorValue,
    std::string enrollmentIdValue, std::string userIdValue, std::optional<std::string> usernameValue,
    std::string deviceIdValue, platform::Date creationDateValue, EnrolledAuthenticatorModel authenticatorModelValue,
    AuthenticatorMetaDataModel metadata, std::vector<std::shared_ptr<VelkFactorMetadata>> factorsValue)
    : orgHost(std::move(orgHostValue)),
      orgId(std::move(orgIdValue)),
      factors(std::move(factorsValue)),
      serverError(std::move(serverErrorValue)),
      userId(std::move(userIdValue)),
      enrollmentId(std::move(enrollmentIdValue)),
      deviceId(std::move(deviceIdValue)),
      username(std::move(usernameValue)),
      creationDate(creationDateValue),
      authenticatorModel(std::move(authenticatorModelValue)),
      metadata_(std::move(metadata)) {}

std::shared_ptr<VelkEnrollmentMetadata> VelkEnrollmentMetadata::fromJson(const nlohmann::json& json) {
    coding::asObject(json, "enrollment document");
    const std::string orgHostText = platform::json::requireString(json, key(Key::orgHost));
    auto orgHost = platform::Url::parse(orgHostText);
    if (!orgHost) {
        throw DecodingError(std::string("member \"") + key(Key::orgHost) + "\": not a URL");
    }
    std::string orgId = platform::json::requireString(json, key(Key::orgId));

    // A bad server error never costs the enrollment.
    std::optional<ServerErrorCode> serverError;
    // Two steps keep a bad value harmless: a member that is not a string, such as the number 5, is
    // skipped here without an error, and only text reaches the decoder.
    if (auto value = coding::optionalMember(json, key(Key::serverError)); value && value->is_string()) {
        serverError = ServerErrorCode::fromRawValue(value->get<std::string>());
    }

    const nlohmann::json& authenticatorData = platform::json::requireObject(json, key(Key::authenticatorData));
    auto authenticatorModel = coding::within(key(Key::authenticatorData),
                                             [&] { return EnrolledAuthenticatorModel::fromJson(authenticatorData); });
    const nlohmann::json& metadataJson = platform::json::requireObject(json, key(Key::metadata));
    auto metadata =
        coding::within(key(Key::metadata), [&] { return AuthenticatorMetaDataModel::fromJson(metadataJson); });

    std::vector<std::shared_ptr<VelkFactorMetadata>> factors;
    // The three calls must keep this order, since it defines the order of the factors in the
    // finished record. All of them append to the same list, and an exception from any one abandons
    // the whole read.
    appendRecords<VelkFactorMetadataSignedNonce>(json, Key::signedNonceFactors, factors);
    appendRecords<VelkFactorMetadataPush>(json, Key::pushFactors, factors);
    appendRecords<VelkFactorMetadataTOTP>(json, Key::totpFactors, factors);

    // These are copies, not moves: the whole answer is moved into the record below and must still
    // hold its own identifiers, because toJson writes the identity from there.
    std::string enrollmentId = authenticatorModel.id;
    std::string userId = authenticatorModel.user.id;
    std::optional<std::string> username = authenticatorModel.user.username;
    std::string deviceId = authenticatorModel.device.id;
    const platform::Date creationDate = creationDateFromText(authenticatorModel.createdDate);

    return std::make_shared<VelkEnrollmentMetadata>(std::move(*orgHost), std::move(orgId), std::move(serverError),
                                                    std::move(enrollmentId), std::move(userId), std::move(username),
                                                    std::move(deviceId), creationDate, std::move(authenticatorModel),
                                                    std::move(metadata), std::move(factors));
}

// The separate identity fields are not written. If userId were changed to "u2" while
// authenticatorModel.user.id stayed "u1", the document would hold "u1" and the next read would
// give "u1" for both.
nlohmann::ordered_json VelkEnrollmentMetadata::toJson() const {
    using Json = nlohmann::ordered_json;
    Json json = Json::object();
    json[key(Key::orgHost)] = orgHost.string();
    json[key(Key::orgId)] = orgId;

    // A shared secret never enters a plain JSON document: drop it from every method of the copy.
    EnrolledAuthenticatorModel storedModel = authenticatorModel;
    // The method list is optional; without one there is nothing to strip.
    if (storedModel.methods) {
        for (auto& method : *storedModel.methods) method.sharedSecret.reset();
    }
    json[key(Key::authenticatorData)] = storedModel.toJson();
    json[key(Key::metadata)] = metadata_.toJson();

    // The arrays exist before the loop so that a kind without records is still written as [].
    // fromJson requires all three keys, and a left-out array would make the document unreadable.
    Json signedNonceFactors = Json::array();
    Json pushFactors = Json::array();
    Json totpFactors = Json::array();
    // Order within a kind is kept, but order between kinds is not: a list of push A, signed nonce
    // B, push C is read back as B, A, C.
    for (const auto& factor : factors) {
        // The record's current type picks the array, not its class, while fromJson decodes each
        // array with one fixed class. Type and class must therefore agree for a record to be read
        // back as what it was.
        switch (factor->type()) {
            case AuthenticationMethodType::signedNonce:
                signedNonceFactors.push_back(factor->toJson());
                break;
            case AuthenticationMethodType::push:
                pushFactors.push_back(factor->toJson());
                break;
            case AuthenticationMethodType::totp:
                totpFactors.push_back(factor->toJson());
                break;
            case AuthenticationMethodType::unknown:
                break;
        }
    }
    json[key(Key::signedNonceFactors)] = std::move(signedNonceFactors);
    json[key(Key::pushFactors)] = std::move(pushFactors);
    json[key(Key::totpFactors)] = std::move(totpFactors);

    // Without an error the key is left out, which fromJson reads as absent.
    if (serverError) json[key(Key::serverError)] = serverError->rawValue();
    return json;
}

// Builds the text from members picked by hand, not from a dump of the model. The models also hold
// data that must stay out of logs, such as a method's shared secret, so a new model field appears
// here only when someone adds it deliberately.
std::string VelkEnrollmentMetadata::description() const {
    using platform::Value;
    using platform::ValueArray;
    using platform::ValueDictionary;
    const auto& model = authenticatorModel;

    ValueDictionary device{
        {"id", Value(model.device.id)},
        {"clientInstanceId", Value(model.device.clientInstanceId)},
        {"status", Value(model.device.status)},
        {"lastUpdated", textOrDash(model.device.lastUpdated)},
    };
    // A device without a profile gets no "profile" entry at all, while a profile that lacks a
    // single member shows "-" for that member.
    if (model.device.profile) {
        // The profile is read through its JSON form, so the names looked up below are its JSON
        // keys. The summary's own names can differ: "diskEncryption" shows the member
        // "diskEncryptionType".
        const auto profile = model.device.profile->toJson();
        device.emplace("profile", Value(ValueDictionary{
                                      {"manufacturer", profileMember(profile, "manufacturer")},
                                      {"model", profileMember(profile, "model")},
                                      {"platform", profileMember(profile, "platform")},
                                      {"osVersion", profileMember(profile, "osVersion")},
                                      {"screenLockType", profileMember(profile, "screenLockType")},
                                      {"diskEncryption", profileMember(profile, "diskEncryptionType")},
                                      {"secureHardwarePresent", profileMember(profile, "secureHardwarePresent")},
                                  }));
    }

    // The device dictionary is moved in here, so everything that belongs to it has to be added
    // before this point.
    ValueDictionary summary{
        {"status", Value(model.status)},
        {"id", Value(model.id)},
        {"authenticatorId", Value(model.authenticatorId)},
        {"userId", Value(model.user.id)},
        {"created", textOrDash(model.createdDate)},
        {"lastUpdated", textOrDash(model.lastUpdated)},
        {"device", Value(std::move(device))},
    };
    // An absent method list leaves the entry out, whereas a present but empty list shows as an
    // empty array.
    if (model.methods) {
        ValueArray methods;
        for (const auto& method : *model.methods) {
            methods.push_back(
                Value(ValueDictionary{{"id", Value(method.id)}, {"type", Value(method.type.rawValue())}}));
        }
        summary.emplace("methods", Value(std::move(methods)));
    }
    // Both levels are optional, and the outer test must come first because the inner one
    // dereferences the settings.
    if (metadata_.settings && metadata_.settings->userVerification) {
        summary.emplace("userVerification", Value(metadata_.settings->userVerification->text()));
    }
    return Value(std::move(summary)).debugDescription();
}

}  // namespace velk::sdk
