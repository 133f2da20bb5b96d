/*
 * Turns a dictionary of texts, passed in or read from a property list, into a client
 * configuration, and works out server endpoint URLs. fromPlist and makeConfiguration both end in
 * initWith, which validates, then constructs, and only then replaces the shared HTTP session.
 * Identity, redirect URIs and additional parameters are const and read without a lock, while the
 * delegate, validator and noSSO flag can change later and go through mutex_.
 */
#include "OidcClient/Client/VelkOidcConfig.h"

#include "OidcClient/Client/VelkUserAgent.h"
#include "OidcClient/Core/VLKURLSessionProvider.h"
#include "Platform/Bundle.h"
#include "Platform/Dispatch.h"
#include "Platform/HttpSession.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"

namespace velk::oidc {

namespace {

// initWith reads these five keys and strips them from the additional parameters, and
// makeConfiguration writes them back. A new known key has to be handled in all three places, or it
// ends up among the additional parameters.
constexpr const char* kClientIdKey = "clientId";
constexpr const char* kIssuerKey = "issuer";
constexpr const char* kScopesKey = "scopes";
constexpr const char* kRedirectUriKey = "redirectUri";
constexpr const char* kLogoutRedirectUriKey = "logoutRedirectUri";

// An absent key gives none but a present, blank value gives an empty string, so initWith tests
// clientId and scopes for both.
std::optional<std::string> lookup(const VelkOidcConfig::Parameters& dictionary, const char* key) {
    const auto found = dictionary.find(key);
    if (found == dictionary.end()) return std::nullopt;
    return found->second;
}

// Only for kinds without values: the one-argument VelkOidcError constructor throws for the others.
VelkOidcConfigResult failure(VelkOidcError::Kind kind) {
    return VelkOidcConfigResult::failure(VelkOidcError(kind));
}

}  // namespace

// Expects values that initWith has already checked. additionalParams_ is always engaged, even with
// an empty map, which lets makeConfiguration dereference it without a test.
VelkOidcConfig::VelkOidcConfig(PrivateTag, std::string clientId, std::string issuer, std::string scopes,
                               platform::Url redirectUri, std::optional<platform::Url> logoutRedirectUri,
                               Parameters additionalParams)
    : clientId_(std::move(clientId)),
      issuer_(std::move(issuer)),
      scopes_(std::move(scopes)),
      redirectUri_(std::move(redirectUri)),
      logoutRedirectUri_(std::move(logoutRedirectUri)),
      additionalParams_(std::move(additionalParams)),
      tokenValidator_(std::make_shared<VLKDefaultTokenValidator>()) {}

VelkOidcConfigResult VelkOidcConfig::initWith(const Parameters& dictionary) {
    const auto clientId = lookup(dictionary, kClientIdKey);
    const auto issuer = lookup(dictionary, kIssuerKey);
    const auto scopes = lookup(dictionary, kScopesKey);
    const auto redirectUri = lookup(dictionary, kRedirectUriKey);
    // Parsed only as a check; the object stores the original text, so a trailing "/" survives
    // until endpointURL drops it.
    const auto issuerURL = issuer ? platform::Url::parse(*issuer) : std::nullopt;
    auto redirectURL = redirectUri ? platform::Url::parse(*redirectUri) : std::nullopt;
    if (!clientId || clientId->empty() || !issuerURL || !scopes || scopes->empty() || !redirectURL) {
        return failure(VelkOidcError::Kind::missingConfigurationValues);
    }
    const auto logoutRedirectUri = lookup(dictionary, kLogoutRedirectUriKey);
    auto logoutRedirectURL = logoutRedirectUri ? platform::Url::parse(*logoutRedirectUri) : std::nullopt;

    Parameters additional = dictionary;
    // For example, clientId, issuer, scopes, redirectUri and "prompt" leave just "prompt". A
    // logout URI that did not parse is erased here too, so it cannot reappear as an additional
    // parameter.
    for (const char* known : {kIssuerKey, kClientIdKey, kRedirectUriKey, kScopesKey, kLogoutRedirectUriKey}) {
        additional.erase(known);
    }
    auto made = std::make_shared<VelkOidcConfig>(PrivateTag{}, *clientId, *issuer, *scopes, std::move(*redirectURL),
                                                 std::move(logoutRedirectURL), std::move(additional));
    installSharedURLSession();
    return VelkOidcConfigResult::success(std::move(made));
}

VelkOidcConfigResult VelkOidcConfig::fromPlist(const std::string& name) {
    const auto path = platform::Bundle::main().pathForResource(name, "plist");
    if (!path) return failure(VelkOidcError::Kind::noPListGiven);
    const auto bytes = platform::readFile(*path);
    if (!bytes) return failure(VelkOidcError::Kind::pListParseFailure);
    const auto parsed = platform::plist::parse(*bytes);
    const auto* root = parsed ? parsed.value().ifDictionary() : nullptr;
    if (!root) return failure(VelkOidcError::Kind::pListParseFailure);
    Parameters dictionary;
    // A single number, flag or nested container rejects the whole list, even under a key that
    // initWith would merely have kept as additional.
    for (const auto& [key, value] : *root) {
        const auto* text = value.ifString();
        if (!text) return failure(VelkOidcError::Kind::pListParseFailure);
        dictionary.emplace(key, *text);
    }
    return initWith(dictionary);
}

// installSharedURLSession reads the header value when it runs, so set this before making the
// configuration whose session should send it.
void VelkOidcConfig::setUserAgent(const std::optional<std::string>& value) {
    VelkUserAgent::setUserAgentValue(value);
}

void VelkOidcConfig::installSharedURLSession() {
    platform::HttpSessionConfiguration configuration;
    configuration.additionalHeaders.set(VelkUserAgent::userAgentHeaderKey(), VelkUserAgent::userAgentHeaderValue());
    // The session receives the redirect policy as this flag alone; willPerformHTTPRedirection is
    // not consulted here, so the two must keep agreeing.
    configuration.followRedirects = RedirectBlockingURLSessionDelegate::shared().followsRedirects();
    configuration.delegateQueue = platform::DispatchQueue::main();
    VLKURLSessionProvider::setSession(platform::HttpSession::create(std::move(configuration)));
}

VelkOidcConfigResult VelkOidcConfig::makeConfiguration(const Parameters& additionalParams) const {
    // shared_from_this needs an object owned by a shared_ptr, as initWith makes it. Setters called
    // on the result change this configuration as well.
    if (additionalParams.empty()) {
        // The caller holds this configuration; hand back the same object.
        return VelkOidcConfigResult::success(std::const_pointer_cast<VelkOidcConfig>(shared_from_this()));
    }
    Parameters merged = additionalParams;
    // With own parameters prompt=login and display=page, a given prompt=none yields prompt=none
    // and display=page.
    merged.insert(additionalParams_->begin(), additionalParams_->end());  // existing keys keep the given values
    // Assigned after the merge, so an "issuer", "clientId", "redirectUri" or "scopes" in the given
    // map cannot replace this configuration's own.
    merged[kIssuerKey] = issuer_;
    merged[kClientIdKey] = clientId_;
    merged[kRedirectUriKey] = redirectUri_.string();
    merged[kScopesKey] = scopes_;
    if (logoutRedirectUri_) merged[kLogoutRedirectUriKey] = logoutRedirectUri_->string();
    // Runs the full validation again and installs a new shared session, so even a configuration
    // derived for one request replaces the session for the whole client.
    auto made = initWith(merged);
    // initWith starts without a delegate and with noSSO false, and the dictionary cannot carry
    // either, so both are copied by hand.
    if (made) {
        made.value()->setRequestCustomizationDelegate(requestCustomizationDelegate());
        made.value()->setNoSSO(noSSO());
    }
    return made;
}

// The returned strong pointer keeps the delegate alive while the caller uses it, even if its owner
// lets go meanwhile.
std::shared_ptr<VelkNetworkRequestCustomizationDelegate> VelkOidcConfig::requestCustomizationDelegate() const {
    std::lock_guard hold(mutex_);
    return requestCustomizationDelegate_.lock();
}

void VelkOidcConfig::setRequestCustomizationDelegate(
    const std::shared_ptr<VelkNetworkRequestCustomizationDelegate>& delegate) {
    std::lock_guard hold(mutex_);
    requestCustomizationDelegate_ = delegate;
}

// Hands out shared ownership, so a task can finish with its validator after setTokenValidator has
// installed another.
std::shared_ptr<const VLKTokenValidator> VelkOidcConfig::tokenValidator() const {
    std::lock_guard hold(mutex_);
    return tokenValidator_;
}

void VelkOidcConfig::setTokenValidator(std::shared_ptr<const VLKTokenValidator> validator) {
    std::lock_guard hold(mutex_);
    tokenValidator_ = std::move(validator);
}

bool VelkOidcConfig::noSSO() const {
    std::lock_guard hold(mutex_);
    return noSSO_;
}

void VelkOidcConfig::setNoSSO(bool noSSO) {
    std::lock_guard hold(mutex_);
    noSSO_ = noSSO;
}

// noSSO() locks one object at a time and releases it before the next, so a == b and b == a on two
// threads cannot deadlock. Issuers are compared as text: two that differ only by a trailing "/"
// are unequal.
bool VelkOidcConfig::operator==(const VelkOidcConfig& other) const {
    if (this == &other) return true;
    return noSSO() == other.noSSO() && clientId_ == other.clientId_ && issuer_ == other.issuer_ &&
           scopes_ == other.scopes_ && redirectUri_ == other.redirectUri_ &&
           logoutRedirectUri_ == other.logoutRedirectUri_ && additionalParams_ == other.additionalParams_;
}

const VelkOidcConfig::RedirectBlockingURLSessionDelegate& VelkOidcConfig::RedirectBlockingURLSessionDelegate::shared() {
    static const RedirectBlockingURLSessionDelegate delegate;
    return delegate;
}

std::optional<platform::HttpRequest> VelkOidcConfig::RedirectBlockingURLSessionDelegate::willPerformHTTPRedirection(
    const platform::HttpResponse& /*response*/, const platform::HttpRequest& /*newRequest*/) const {
    return std::nullopt;
}

std::optional<platform::Url> endpointURL(ServerEndpoint kind,
                                         const std::optional<platform::json::Json>& discoveryDictionary,
                                         const std::optional<std::string>& issuer) {
    // Each case must set both names. An enumerator added without a case would leave null pointers
    // for the lookup and the concatenation below.
    const char* discoveryKey = nullptr;
    const char* pathName = nullptr;
    switch (kind) {
        case ServerEndpoint::introspection:
            discoveryKey = "introspection_endpoint";
            pathName = "introspect";
            break;
        case ServerEndpoint::revocation:
            discoveryKey = "revocation_endpoint";
            pathName = "revoke";
            break;
        case ServerEndpoint::userInfo:
            discoveryKey = "userinfo_endpoint";
            pathName = "userinfo";
            break;
    }
    if (discoveryDictionary && discoveryDictionary->is_object()) {
        const auto found = discoveryDictionary->find(discoveryKey);
        if (found != discoveryDictionary->end() && found->is_string()) {
            // A text member settles the result: if it does not parse, the issuer is not tried. A
            // member that is missing or not a text falls through to the issuer.
            return platform::Url::parse(found->get<std::string>());
        }
    }
    if (!issuer) return std::nullopt;
    std::string base = *issuer;
    if (!base.empty() && base.back() == '/') base.pop_back();
    // An issuer ending in "/oauth2/default/" gives "/oauth2/default/v1/introspect"; one without
    // "oauth2" gets "/oauth2/v1/introspect" appended. The search covers the whole text, host name
    // included.
    base += base.find("oauth2") != std::string::npos ? "/v1/" : "/oauth2/v1/";
    return platform::Url::parse(base + pathName);
}

}  // namespace velk::oidc
