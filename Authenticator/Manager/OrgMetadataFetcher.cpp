/*
 * Fetches an org's documents over HTTP, checks each answer and reports either the decoded document
 * or an OrgMetadataFetcherError. The two single fetches build the document URL, send a GET and
 * leave the judgement to a free function, checkedOrgProperties or checkedQNConfigurations, which
 * needs only the result, the URL text and a logger. The first-available search is a chain over the
 * second fetch: continueSearch requests one URL, and that request's completion either answers the
 * caller or calls continueSearch again. The chain's progress lives in a shared Search object, not
 * in the fetcher, so several searches can run side by side.
 */
#include "Authenticator/Manager/OrgMetadataFetcher.h"

#include <algorithm>
#include <utility>

#include "Authenticator/Utils/Logger.h"
#include "Authenticator/Utils/URLUtil.h"
#include "Platform/Dispatch.h"
#include "Platform/SourceLocation.h"

namespace quarnel {

namespace {

using velk::logger::VelkLoggerLogLevel;
using Code = OrgMetadataFetcherError::Code;

constexpr const char* kOrgMetadataEvent = "Org Metadata";
constexpr const char* kSearchEvent = "Device Signals";
constexpr const char* kFetchOrgMetadata = "fetchOrgMetadata(orgURL:)";
constexpr const char* kFetchOrgQNConfigurations = "fetchOrgQNConfigurations(orgURL:)";
constexpr const char* kFetchFirstAvailable = "fetchFirstAvailableOrgQNConfigurations(accounts:)";

// One entry under the operation's own name (the completions run in closures), with the caller's file and line.
void logEntry(velk::logger::VelkLoggerProtocol& sink, VelkLoggerLogLevel level, const char* eventName,
              const std::string& message, const char* operation,
              platform::SourceLocation where = platform::SourceLocation::current()) {
    sink.log(level, eventName, message, std::nullopt, where.fileName(), where.line(), operation);
}

// A failed check of one operation's document: logged at error level, answered as the error.
template <class Value>
struct FailedCheck {
    // A plain reference is enough, because the object lives only as long as one call of a check
    // function, whose caller holds the logger.
    velk::logger::VelkLoggerProtocol& logger;
    const char* operation;

    platform::Result<Value, OrgMetadataFetcherError> operator()(
        Code code, const std::string& message,
        platform::SourceLocation where = platform::SourceLocation::current()) const {
        // The location is handed on explicitly. Left to its default, it would name this line for
        // every failed check instead of the check itself.
        logEntry(logger, VelkLoggerLogLevel::error, kOrgMetadataEvent, message, operation, where);
        return platform::Result<Value, OrgMetadataFetcherError>::failure(OrgMetadataFetcherError(code));
    }
};

bool isAbsentOrEmpty(const std::optional<OrgProperties::Link>& link) {
    // The order matters: each test makes the next dereference valid. No link, a link without href
    // and an empty href all count as absent.
    return !link || !link->href || link->href->empty();
}

// The checks enrolment relies on; the first that fails is logged and answered.
OrgMetadataFetcherProtocol::OrgMetadataResult checkedOrgProperties(const HttpResult& result,
                                                                   const std::string& documentURL,
                                                                   velk::logger::VelkLoggerProtocol& logger) {
    using Outcome = OrgMetadataFetcherProtocol::OrgMetadataResult;
    const FailedCheck<OrgProperties> fail{logger, kFetchOrgMetadata};
    // Built directly and not through fail, so a failed request adds no log entry here.
    if (result.isFailure()) return Outcome::failure(OrgMetadataFetcherError(Code::apiError));
    // Whatever the status: an org document that decodes and passes the checks is taken.
    const auto& body = result.value().body();
    if (!body) return fail(Code::invalidJSONResponse, "Response does not have a body");
    // Declared outside the try block because the checks below go on using it. Only a DecodingError
    // is translated; other exceptions pass through.
    OrgProperties properties;
    try {
        properties = OrgProperties::decode(*body);
    } catch (const platform::json::DecodingError& error) {
        return fail(Code::invalidJSONResponse, error.what());
    }
    if (properties.id.empty()) return fail(Code::requiredValueNotFound, "id entry not found in " + documentURL);
    if (!properties._links) return fail(Code::requiredValueNotFound, "_links entry not found in " + documentURL);
    if (isAbsentOrEmpty(properties._links->organization)) {
        return fail(Code::requiredValueNotFound, "organization or href entry not found in " + documentURL);
    }
    // The alternate link is optional, but a present one must be usable: a document without it
    // passes, while one whose alternate has the href "" is refused.
    if (properties._links->alternate && isAbsentOrEmpty(properties._links->alternate)) {
        return fail(Code::requiredValueNotFound, "could not retrieve vanity URL");
    }
    if (properties.alternates) {
        // One unusable entry refuses the whole document. An empty list passes, since any_of is
        // false when there is nothing to test.
        const bool hasInvalidEntry =
            std::any_of(properties.alternates->begin(), properties.alternates->end(),
                        [](const OrgProperties::Link& entry) { return isAbsentOrEmpty(entry); });
        if (hasInvalidEntry) return fail(Code::requiredValueNotFound, "Found invalid alternate URL entry ");
    }
    // The pipeline is only reported here; whether the org can be enrolled is the caller's decision.
    if (!properties.pipeline) {
        logEntry(logger, VelkLoggerLogLevel::info, kOrgMetadataEvent,
                 "pipeline version not found in " + documentURL + ". Assuming to be latest.", kFetchOrgMetadata);
    } else if (!properties.usesKpzPipeline()) {
        logEntry(logger, VelkLoggerLogLevel::error, kOrgMetadataEvent,
                 "pipeline version is not kpz in " + documentURL + ". Value is : " + *properties.pipeline,
                 kFetchOrgMetadata);
    }
    return Outcome::success(std::move(properties));
}

OrgMetadataFetcherProtocol::QNConfigurationsResult checkedQNConfigurations(const HttpResult& result,
                                                                           const std::string& documentURL,
                                                                           velk::logger::VelkLoggerProtocol& logger) {
    using Outcome = OrgMetadataFetcherProtocol::QNConfigurationsResult;
    const FailedCheck<QNConfigurations> fail{logger, kFetchOrgQNConfigurations};
    if (result.isFailure()) {
        return fail(Code::apiError, "Error when invoking " + documentURL + ": " + result.error().description());
    }
    const auto& response = result.value();
    if (!response.body())
        return fail(Code::invalidJSONResponse, "Response from " + documentURL + " doesn't contain any body");
    if (response.statusCode() != 200) {
        // A 401 gets a code of its own because continueSearch moves on to the next org for that
        // code alone. A 403 or a 500 becomes apiError and ends the search.
        return fail(response.statusCode() == 401 ? Code::Unauthorized : Code::apiError,
                    "Call to " + documentURL + " failed with error " + std::to_string(response.statusCode()));
    }
    try {
        return Outcome::success(QNConfigurations::decode(*response.body()));
    } catch (const platform::json::DecodingError&) {
        return fail(Code::requiredValueNotFound, "Failed to deserialize the response from " + documentURL);
    }
}

// Answers off the caller's thread when there is nothing to send.
void deliverLater(OrgMetadataFetcherProtocol::QNConfigurationsCompletion completion,
                  OrgMetadataFetcherProtocol::QNConfigurationsResult result) {
    // Queued so that the completion never runs on the stack of the caller's own call. The lambda
    // is mutable so that the result can be moved into the completion.
    platform::DispatchQueue::global()->async(
        [completion = std::move(completion), result = std::move(result)]() mutable { completion(std::move(result)); });
}

}  // namespace

// OrgMetadataFetcherError ----------------------------------------------------------------------------------------

OrgMetadataFetcherError::OrgMetadataFetcherError(Code code)
    : platform::Error(kDomain, static_cast<std::int64_t>(code)) {}

const char* OrgMetadataFetcherError::caseName(Code code) {
    switch (code) {
        case Code::apiError:
            return "apiError";
        case Code::Unauthorized:
            return "Unauthorized";
        case Code::requiredValueNotFound:
            return "requiredValueNotFound";
        case Code::fetchAttemptsFailed:
            return "fetchAttemptsFailed";
        case Code::invalidJSONResponse:
            return "invalidJSONResponse";
        case Code::invalidParameter:
            return "invalidParameter";
        case Code::maxFetchAttemptsReached:
            return "maxFetchAttemptsReached";
    }
    // Reached only for a value outside the enumeration, which is possible because kind() casts the
    // stored number without checking it.
    return "unknown";
}

// OrgMetadataFetcher ---------------------------------------------------------------------------------------------

// One first-available search: the distinct org URLs and how far it has come.
struct OrgMetadataFetcher::Search {
    // Filled before the first request and not changed afterwards, so next stays a valid position
    // in it.
    std::vector<platform::Url> urls;
    // Position of the URL to request next; equal to the size of urls once all have been used.
    std::size_t next = 0;
    // Counts answers, not requests sent: it grows when a completion runs. No lock guards these
    // fields, as a search has only one request under way at a time.
    int attempts = 0;
    QNConfigurationsCompletion completion;
};

OrgMetadataFetcher::OrgMetadataFetcher(std::shared_ptr<HttpClientWrapperProtocol> client,
                                       std::shared_ptr<velk::logger::VelkLoggerProtocol> log)
    : logger(std::move(log)), httpClient(std::move(client)) {}

void OrgMetadataFetcher::httpRequest(const platform::Url& documentURL, HttpResultCompletion completion) {
    httpClient->send(documentURL, velk::sdk::VelkHTTPMethod::get, nlohmann::ordered_json::object(), {},
                     std::move(completion));
}

void OrgMetadataFetcher::fetchOrgMetadata(const platform::Url& orgURL, OrgMetadataCompletion completion) {
    const auto documentURL = orgURL.appendingPathComponent(orgPath);
    // Captures the logger and the URL instead of the fetcher, so the answer can still be checked
    // after the fetcher is gone.
    httpRequest(documentURL, [sink = logger, documentURL, completion = std::move(completion)](HttpResult result) {
        completion(checkedOrgProperties(result, documentURL.string(), *sink));
    });
}

void OrgMetadataFetcher::fetchOrgQNConfigurations(const platform::Url& orgURL, QNConfigurationsCompletion completion) {
    const auto documentURL = orgURL.appendingPathComponent(configPath);
    httpRequest(documentURL, [sink = logger, documentURL, completion = std::move(completion)](HttpResult result) {
        completion(checkedQNConfigurations(result, documentURL.string(), *sink));
    });
}

void OrgMetadataFetcher::fetchFirstAvailableOrgQNConfigurations(const std::vector<std::shared_ptr<VelkAccount>>& accounts,
                                                                QNConfigurationsCompletion completion) {
    // Only an empty list is an invalid parameter. A list that yields no usable URL goes on to
    // continueSearch and ends there as fetchAttemptsFailed.
    if (accounts.empty()) {
        deliverLater(std::move(completion),
                     QNConfigurationsResult::failure(OrgMetadataFetcherError(Code::invalidParameter)));
        return;
    }
    auto search = std::make_shared<Search>();
    search->completion = std::move(completion);
    for (const auto& account : accounts) {
        if (!account) continue;
        auto url = URLUtil::parseOrgURL(account->orgHost(), *logger);
        // The linear search keeps the order of first appearance: accounts on orgs A, B and A give
        // the two URLs A and B. Hosts that do not parse are left out.
        if (url && std::find(search->urls.begin(), search->urls.end(), *url) == search->urls.end()) {
            search->urls.push_back(std::move(*url));
        }
    }
    continueSearch(search);
}

void OrgMetadataFetcher::continueSearch(const std::shared_ptr<Search>& search) {
    // Also true at once when no account gave a URL, as 0 equals 0.
    if (search->next == search->urls.size()) {
        logEntry(*logger, VelkLoggerLogLevel::error, kSearchEvent,
                 "All " + std::to_string(search->urls.size()) +
                     " unique org host URL(s) failed when attempting to fetch the latest OS version; aborting check...",
                 kFetchFirstAvailable);
        auto failure = QNConfigurationsResult::failure(OrgMetadataFetcherError(Code::fetchAttemptsFailed));
        // With no answer counted yet, this still runs inside the caller's call, so the failure
        // must be queued. Otherwise it runs in a request's completion and can answer directly.
        if (search->attempts == 0) {
            deliverLater(std::move(search->completion), std::move(failure));
        } else {
            search->completion(std::move(failure));
        }
        return;
    }
    // The position advances before the request is sent, so the completion finds the following URL
    // when it continues the search.
    const platform::Url url = search->urls[search->next++];
    // Holding the fetcher keeps it alive until the search ends, since the completion needs it for
    // the next request. The search itself is owned by the pending completion.
    fetchOrgQNConfigurations(url, [self = shared_from_this(), search](QNConfigurationsResult result) {
        ++search->attempts;
        if (result.isSuccess()) {
            search->completion(std::move(result));
            return;
        }
        const Code code = result.error().kind();
        // Tested before the error code, so a fifth failure ends the search whatever its cause.
        // Five orgs that all answer 401 give maxFetchAttemptsReached; four give
        // fetchAttemptsFailed, because the URLs run out at four attempts.
        if (search->attempts >= kMaxFetchAttempts) {
            logEntry(*self->logger, VelkLoggerLogLevel::error, kSearchEvent,
                     "Reached " + std::to_string(kMaxFetchAttempts) +
                         " attempts when fetching the latest OS version; aborting check...",
                     kFetchFirstAvailable);
            search->completion(QNConfigurationsResult::failure(OrgMetadataFetcherError(Code::maxFetchAttemptsReached)));
            return;
        }
        if (code == Code::Unauthorized) {
            self->continueSearch(search);
            return;
        }
        logEntry(*self->logger, VelkLoggerLogLevel::error, kSearchEvent,
                 std::string("Encountered error ") + OrgMetadataFetcherError::caseName(code) +
                     " when fetching the latest OS version; aborting check...",
                 kFetchFirstAvailable);
        // The caller sees apiError for every remaining cause, such as a document that did not
        // decode; the actual case is named only in the log entry above.
        search->completion(QNConfigurationsResult::failure(OrgMetadataFetcherError(Code::apiError)));
    });
}

}  // namespace quarnel
