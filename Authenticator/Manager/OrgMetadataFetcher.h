#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Authenticator/Manager/Network/HttpClient.h"
#include "Authenticator/Manager/OrgProperties.h"
#include "Authenticator/Manager/Health/QNConfigurations.h"
#include "Authenticator/Manager/VelkAccount.h"
#include "Platform/Error.h"
#include "Platform/Result.h"
#include "Platform/Url.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

// Why an org document could not be had. The code is the case's position.
class OrgMetadataFetcherError : public platform::Error {
public:
    static constexpr const char* kDomain = "OrgMetadataFetcherError";
    enum class Code : std::int64_t {
        apiError = 0,
        Unauthorized = 1,
        requiredValueNotFound = 2,
        fetchAttemptsFailed = 3,
        invalidJSONResponse = 4,
        invalidParameter = 5,
        maxFetchAttemptsReached = 6,
    };

    explicit OrgMetadataFetcherError(Code code);

    Code kind() const { return static_cast<Code>(code()); }
    // The case's name, as logs write it ("apiError").
    static const char* caseName(Code code);
};

class OrgMetadataFetcherProtocol {
public:
    using OrgMetadataResult = platform::Result<OrgProperties, OrgMetadataFetcherError>;
    using QNConfigurationsResult = platform::Result<QNConfigurations, OrgMetadataFetcherError>;
    using OrgMetadataCompletion = std::function<void(OrgMetadataResult)>;
    using QNConfigurationsCompletion = std::function<void(QNConfigurationsResult)>;

    virtual ~OrgMetadataFetcherProtocol() = default;

    // Each completes exactly once: on the HTTP client's delivery queue, or on a global queue when no request was
    // sent. Nothing is cached and nothing retried, except that the search moves on after an org's 401.

    // The organization document of the org, checked for the entries enrolment needs; any pipeline passes.
    virtual void fetchOrgMetadata(const platform::Url& orgURL, OrgMetadataCompletion completion) = 0;
    // The org's application-configuration document.
    virtual void fetchOrgQNConfigurations(const platform::Url& orgURL, QNConfigurationsCompletion completion) = 0;
    // The first configuration an org of the accounts hands out: distinct org URLs one after the other, in the
    // order they first appear, at most five requests, moving on only after a 401.
    virtual void fetchFirstAvailableOrgQNConfigurations(const std::vector<std::shared_ptr<VelkAccount>>& accounts,
                                                        QNConfigurationsCompletion completion) = 0;
};

// Reads the two public documents every org serves under its base URL. Stateless; make with std::make_shared.
class OrgMetadataFetcher : public OrgMetadataFetcherProtocol, public std::enable_shared_from_this<OrgMetadataFetcher> {
public:
    static constexpr int kMaxFetchAttempts = 5;

    OrgMetadataFetcher(std::shared_ptr<HttpClientWrapperProtocol> client,
                       std::shared_ptr<velk::logger::VelkLoggerProtocol> log);

    void fetchOrgMetadata(const platform::Url& orgURL, OrgMetadataCompletion completion) override;
    void fetchOrgQNConfigurations(const platform::Url& orgURL, QNConfigurationsCompletion completion) override;
    void fetchFirstAvailableOrgQNConfigurations(const std::vector<std::shared_ptr<VelkAccount>>& accounts,
                                                QNConfigurationsCompletion completion) override;

    const std::string orgPath = "/.well-known/velk-organization";
    const std::string configPath = "/.well-known/qn-configurations";
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> logger;
    const std::shared_ptr<HttpClientWrapperProtocol> httpClient;

private:
    struct Search;

    // GETs the document URL, no body, no extra headers.
    void httpRequest(const platform::Url& documentURL, HttpResultCompletion completion);
    void continueSearch(const std::shared_ptr<Search>& search);
};

}  // namespace quarnel
