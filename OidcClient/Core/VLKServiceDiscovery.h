#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "OidcClient/Core/VLKKeyedArchive.h"
#include "Platform/Bytes.h"
#include "Platform/Error.h"
#include "Platform/Result.h"
#include "Platform/Url.h"

namespace velk::oidc {

// An OpenID Connect discovery document: the server's JSON object kept whole, checked once for the members
// every provider must publish, with typed reads of the published members. Immutable; copies share the document.
class VLKServiceDiscovery {
public:
    static constexpr const char* kClassName = "VLKServiceDiscovery";

    // The text's UTF-8 bytes, parsed. Errors of the general domain: -7 when the text is not a JSON object or
    // list (the parser's account as description and underlying error), -2 when the document is not an object or
    // misses a required member.
    [[nodiscard]] static platform::Result<VLKServiceDiscovery> fromJSON(std::string_view text);
    [[nodiscard]] static platform::Result<VLKServiceDiscovery> fromJSONData(const platform::Bytes& data);
    [[nodiscard]] static platform::Result<VLKServiceDiscovery> fromDictionary(const Json& dictionary);

    // Whether the seven members every provider must publish are present, and "issuer", "token_endpoint" and
    // "jwks_uri" are texts that parse as URLs. The first problem found goes into *error when given.
    [[nodiscard]] static bool dictionaryHasRequiredFields(const Json& dictionary, platform::Error* error = nullptr);

    const Json& discoveryDictionary() const { return *dictionary_; }

    // Members read as URLs: absent when missing, not a text, or not a URL.
    std::optional<platform::Url> issuer() const { return url("issuer"); }
    std::optional<platform::Url> authorizationEndpoint() const { return url("authorization_endpoint"); }
    std::optional<platform::Url> tokenEndpoint() const { return url("token_endpoint"); }
    std::optional<platform::Url> userinfoEndpoint() const { return url("userinfo_endpoint"); }
    std::optional<platform::Url> jwksURL() const { return url("jwks_uri"); }
    std::optional<platform::Url> registrationEndpoint() const { return url("registration_endpoint"); }
    std::optional<platform::Url> endSessionEndpoint() const { return url("end_session_endpoint"); }
    std::optional<platform::Url> serviceDocumentation() const { return url("service_documentation"); }
    std::optional<platform::Url> OPPolicyURI() const { return url("op_policy_uri"); }
    std::optional<platform::Url> OPTosURI() const { return url("op_tos_uri"); }

    // Members read as they are stored (normally lists of text).
    std::optional<Json> scopesSupported() const { return stored("scopes_supported"); }
    std::optional<Json> responseTypesSupported() const { return stored("response_types_supported"); }
    std::optional<Json> responseModesSupported() const { return stored("response_modes_supported"); }
    std::optional<Json> grantTypesSupported() const { return stored("grant_types_supported"); }
    std::optional<Json> acrValuesSupported() const { return stored("acr_values_supported"); }
    std::optional<Json> subjectTypesSupported() const { return stored("subject_types_supported"); }
    std::optional<Json> IDTokenSigningAlgorithmValuesSupported() const {
        return stored("id_token_signing_alg_values_supported");
    }
    std::optional<Json> IDTokenEncryptionAlgorithmValuesSupported() const {
        return stored("id_token_encryption_alg_values_supported");
    }
    std::optional<Json> IDTokenEncryptionEncodingValuesSupported() const {
        return stored("id_token_encryption_enc_values_supported");
    }
    std::optional<Json> userinfoSigningAlgorithmValuesSupported() const {
        return stored("userinfo_signing_alg_values_supported");
    }
    std::optional<Json> userinfoEncryptionAlgorithmValuesSupported() const {
        return stored("userinfo_encryption_alg_values_supported");
    }
    std::optional<Json> userinfoEncryptionEncodingValuesSupported() const {
        return stored("userinfo_encryption_enc_values_supported");
    }
    std::optional<Json> requestObjectSigningAlgorithmValuesSupported() const {
        return stored("request_object_signing_alg_values_supported");
    }
    std::optional<Json> requestObjectEncryptionAlgorithmValuesSupported() const {
        return stored("request_object_encryption_alg_values_supported");
    }
    std::optional<Json> requestObjectEncryptionEncodingValuesSupported() const {
        return stored("request_object_encryption_enc_values_supported");
    }
    std::optional<Json> tokenEndpointAuthMethodsSupported() const {
        return stored("token_endpoint_auth_methods_supported");
    }
    std::optional<Json> tokenEndpointAuthSigningAlgorithmValuesSupported() const {
        return stored("token_endpoint_auth_signing_alg_values_supported");
    }
    std::optional<Json> displayValuesSupported() const { return stored("display_values_supported"); }
    std::optional<Json> claimTypesSupported() const { return stored("claim_types_supported"); }
    std::optional<Json> claimsSupported() const { return stored("claims_supported"); }
    std::optional<Json> claimsLocalesSupported() const { return stored("claims_locales_supported"); }
    std::optional<Json> UILocalesSupported() const { return stored("ui_locales_supported"); }

    // Members read as Booleans, with their defaults when absent.
    bool claimsParameterSupported() const { return flag("claims_parameter_supported", false); }
    bool requestParameterSupported() const { return flag("request_parameter_supported", false); }
    bool requestURIParameterSupported() const { return flag("request_uri_parameter_supported", true); }
    bool requireRequestURIRegistration() const { return flag("require_request_uri_registration", false); }

    // "<VLKServiceDiscovery: %p>"
    std::string description() const;

    void encodeWithCoder(VLKArchiveWriter& writer) const;
    static std::optional<VLKServiceDiscovery> initWithCoder(const VLKArchiveReader& reader);

    bool operator==(const VLKServiceDiscovery& other) const { return *dictionary_ == *other.dictionary_; }

private:
    explicit VLKServiceDiscovery(Json dictionary) : dictionary_(std::make_shared<const Json>(std::move(dictionary))) {}
    std::optional<platform::Url> url(const char* key) const;
    std::optional<Json> stored(const char* key) const;
    bool flag(const char* key, bool defaultValue) const;

    std::shared_ptr<const Json> dictionary_;
};

}  // namespace velk::oidc
