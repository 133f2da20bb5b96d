/*
 * Decides whether an opened URL is the redirect a browser sign-in waits for, and what its query
 * means. Two URLs match when scheme, written authority, port and resolved path agree; both go
 * through the same helpers, so they are normalised alike. A redirect then yields the server's
 * error, a state mismatch or a response. The URL comparison and the state test also serve the
 * end-session flow.
 */
#include "OidcClient/Core/VLKAuthorizationSession.h"

#include <string>
#include <string_view>
#include <vector>

#include "OidcClient/Core/VLKDescribing.h"

namespace velk::oidc {

namespace {

// The parts of a URL's authority as they are written: the host keeps its letter case.
struct WrittenAuthority {
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> host;

    bool operator==(const WrittenAuthority&) const = default;
};

WrittenAuthority writtenAuthority(const platform::Url& url) {
    const std::string& text = url.string();
    const auto start = text.find("://") + 3;
    const auto end = std::min(text.find_first_of("/?#", start), text.size());
    std::string_view authority = std::string_view(text).substr(start, end - start);
    WrittenAuthority parts;
    // The last "@" ends the user info, and the first ":" in it ends the user: "a:b:c@host" gives
    // user "a" and password "b:c". An empty password, as in "a:@host", is present and so differs
    // from none.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
        const auto colon = userInfo.find(':');
        parts.user = std::string(userInfo.substr(0, colon));
        if (colon != std::string_view::npos) parts.password = std::string(userInfo.substr(colon + 1));
    }
    std::string_view host = authority;
    if (!host.empty() && host.front() == '[') {
        // A bracketed host contains colons of its own, so it is cut at the bracket and not at a
        // colon: "[::1]:8080" gives "::1". The port is dropped in both branches, since the caller
        // compares it separately.
        host = host.substr(1, host.find(']') - 1);
    } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    if (!host.empty()) parts.host = std::string(host);
    return parts;
}

// RFC 3986 section 5.2.4: the path with its "." and ".." segments resolved.
std::string removingDotSegments(std::string_view path) {
    std::vector<std::string_view> output;
    bool trailingSlash = false;
    const bool absolute = !path.empty() && path.front() == '/';
    std::size_t position = absolute ? 1 : 0;
    // The bound includes path.size() so that the empty segment after a final slash is kept: "/a/"
    // gives "a" and "", which join to "/a/" again. "/a/b/../c" pushes a and b, pops b, pushes c
    // and gives "/a/c". A ".." with nothing left to pop is ignored.
    while (position <= path.size()) {
        const auto next = std::min(path.find('/', position), path.size());
        const std::string_view segment = path.substr(position, next - position);
        const bool last = next == path.size();
        if (segment == ".") {
            trailingSlash = last;
        } else if (segment == "..") {
            if (!output.empty()) output.pop_back();
            trailingSlash = last;
        } else {
            output.push_back(segment);
            trailingSlash = false;
        }
        position = next + 1;
    }
    std::string result = absolute ? "/" : "";
    for (std::size_t i = 0; i < output.size(); ++i) {
        if (i > 0) result += '/';
        result += output[i];
    }
    // A final dot segment names a directory, so "/a/b/.." becomes "/a/". With no segments left, as
    // for "/..", the result is already "/" and gets no second slash.
    if (trailingSlash && !output.empty() && !output.back().empty()) result += '/';
    return result;
}

// An absent path stays distinct from "/", so a URL without a path does not match one that ends in
// a slash.
std::optional<std::string> standardisedPath(const platform::Url& url) {
    if (url.percentEncodedPath().empty()) return std::nullopt;
    return removingDotSegments(url.percentEncodedPath());
}

}  // namespace

namespace flow_detail {

std::optional<platform::Error> stateMismatch(const std::optional<std::string>& expected,
                                             const std::optional<std::string>& received,
                                             const VLKURLQueryComponent& query,
                                             const std::string& responseDescription) {
    // Two absent states count as equal; a state on one side only is a mismatch.
    if (expected == received) return std::nullopt;
    platform::ValueDictionary userInfo = query.dictionaryValue();
    // Set after the query's parameters are copied in, so a parameter with the same key cannot
    // replace this description.
    userInfo[platform::Error::kLocalizedDescriptionKey] = "State mismatch, expecting " + describing::text(expected) +
                                                          " but got " + describing::text(received) +
                                                          " in authorization response " + responseDescription;
    return platform::Error(VLKOAuthAuthorizationErrorDomain, VLKErrorCodeOAuth::clientError, {}, std::move(userInfo));
}

}  // namespace flow_detail

std::shared_ptr<VLKAuthorizationSession> VLKAuthorizationSession::create(VLKAuthorizationRequest request) {
    // The constructor is protected, out of reach of std::make_shared, hence the plain new.
    return std::shared_ptr<VLKAuthorizationSession>(new VLKAuthorizationSession(std::move(request)));
}

bool VLKAuthorizationSession::shouldHandleURL(const platform::Url& URL) const {
    const auto& redirectURL = request().redirectURL();
    return redirectURL && URLMatchesRedirectionURL(URL, *redirectURL);
}

bool VLKAuthorizationSession::URLMatchesRedirectionURL(const platform::Url& URL, const platform::Url& redirectionURL) {
    // Url keeps schemes in lower case, so they compare without regard to case.
    return URL.scheme() == redirectionURL.scheme() && writtenAuthority(URL) == writtenAuthority(redirectionURL) &&
           URL.port() == redirectionURL.port() && standardisedPath(URL) == standardisedPath(redirectionURL);
}

platform::Result<VLKAuthorizationResponse> VLKAuthorizationSession::resultForRedirect(
    const VLKURLQueryComponent& query) const {
    using Outcome = platform::Result<VLKAuthorizationResponse>;
    const Json parameters = parametersOf(query);
    // Tested first, so a redirect with an "error" parameter ends as that OAuth error and no
    // response is built from it.
    if (parameters.contains("error")) {
        return Outcome::failure(
            VLKErrorUtilities::OAuthErrorWithDomain(VLKOAuthAuthorizationErrorDomain, parameters, nullptr));
    }
    VLKAuthorizationResponse response(request(), parameters);
    if (auto mismatch =
            flow_detail::stateMismatch(request().state(), response.state(), query, response.description())) {
        return Outcome::failure(std::move(*mismatch));
    }
    return Outcome::success(std::move(response));
}

platform::Error VLKAuthorizationSession::cancellationError() const {
    return VLKErrorUtilities::errorWithCode(VLKErrorCode::userCanceledAuthorizationFlow, nullptr,
                                            "Authorization flow was cancelled.");
}

}  // namespace velk::oidc
