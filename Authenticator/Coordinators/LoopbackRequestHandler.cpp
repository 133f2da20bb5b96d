#include "Authenticator/Coordinators/LoopbackRequestHandler.h"

#include <utility>

#include "Authenticator/Coordinators/AuthenticationFlowCoordinatorProtocol.h"
#include "Authenticator/Coordinators/CoordinatorProviderProtocol.h"
#include "Authenticator/Manager/AccountList.h"
#include "Authenticator/Utils/URLUtil.h"
#include "Platform/Dispatch.h"
#include "Platform/Encoding.h"
#include "Platform/RoadProbe.h"

namespace quarnel {

namespace {

constexpr const char* kLoopbackHandlerEventName = "Loopback";

// Runs work on the main queue: at once when already there, so a flow that completes on the main thread leaves the
// table before its caller hears the outcome.
void onMainQueueWithoutWaiting(platform::DispatchWork work) {
    if (platform::MainQueue::isMainThread()) {
        work();
    } else {
        platform::DispatchQueue::main()->async(std::move(work));
    }
}

}  // namespace

LoopbackRequestHandler::LoopbackRequestHandler(std::weak_ptr<CoordinatorProviderProtocol> coordinators,
                                               std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                                               ChallengeAdmission admission, NamesAnEnrolledOrg namesAnEnrolledOrg)
    : coordinators_(std::move(coordinators)),
      log_(std::move(log)),
      admission_(std::move(admission)),
      namesAnEnrolledOrg_(std::move(namesAnEnrolledOrg)),
      onMain_(platform::DispatchQueue::main()) {}

LoopbackRequestHandler::NamesAnEnrolledOrg LoopbackRequestHandler::enrolledIn(
    std::shared_ptr<AccountListProtocol> accounts) {
    return [accounts = std::move(accounts)](const Challenge& challenge) {
        for (const auto& item : accounts->accounts()) {
            if (!item || !item->account || item->account->orgId() != challenge.orgID) continue;
            if (URLUtil::isSameOrgURL(challenge.orgURL, item->org.orgHost) ||
                URLUtil::isSameOrgURL(challenge.orgURL, item->org.vanityOrgHost)) {
                return true;
            }
        }
        return false;
    };
}

const std::map<std::string, std::shared_ptr<AuthenticationFlowCoordinatorProtocol>>&
LoopbackRequestHandler::authenticationFlows() const {
    onMain_.check();
    return authenticationFlows_;
}

LoopbackRequestHandler::Abandon LoopbackRequestHandler::handle(const LoopbackRequest& request, Completion completion) {
    // On the caller's thread (the connection's strand): a body without a usable challenge is answered here, and
    // only a challenge goes on to the main queue, where the flows live.
    platform::road_probe::mark("loopback: request read");
    VELK_LOG_INFO(log_, kLoopbackHandlerEventName,
                  "Starting to handle loopback server binding, challengeRequest: " + request.postData);

    // The login hint stays in the body, which the flow hands on whole.
    auto parameters = LoopbackParameters::decode(request.postData);
    auto challenge = parameters ? Challenge::fromToken(parameters->challengeRequest) : std::nullopt;
    if (!challenge) {
        VELK_LOG_ERROR(log_, kLoopbackHandlerEventName, kNoChallengeMessage);
        completion(kNoChallengeMessage, kFailureStatus, true);
        return nullptr;
    }
    AuthenticationInput input{
        .challenge = std::move(*challenge),
        .postBody = request.postData,
        .parameters = *parameters,
        .request = parameters->challengeRequest,
        .headers = request.httpHeaders,
        .loginHint = std::nullopt,
        .flow = AuthenticationFlow::loopbackRequest,
    };
    // The key is made here so that the page's going can name the flow; it reaches the main queue after the start.
    auto key = platform::Uuid().uuidString();
    onMainQueueWithoutWaiting([weak = weak_from_this(), key, input = std::move(input),
                               completion = std::move(completion)]() mutable {
        const auto self = weak.lock();
        if (!self) return completion(kFailureMessage, kFailureStatus, true);
        self->startFlow(key, std::move(input), std::move(completion));
    });
    return [weak = weak_from_this(), key = std::move(key)] {
        platform::DispatchQueue::main()->async([weak, key] {
            if (const auto self = weak.lock()) self->abandonFlow(key);
        });
    };
}

void LoopbackRequestHandler::abandonFlow(const std::string& key) {
    onMain_.check();
    // A flow that has reported (or was never admitted) has nothing left to end.
    const auto found = authenticationFlows_.find(key);
    if (found == authenticationFlows_.end()) return;
    VELK_LOG_INFO(log_, kLoopbackHandlerEventName, "The page of a challenge request has gone, ending its sign-in");
    // Held through the call: the flow reports inside it and leaves the table.
    const auto flow = found->second;
    flow->abandon();
}

void LoopbackRequestHandler::startFlow(const std::string& key, AuthenticationInput input, Completion completion) {
    onMain_.check();
    platform::road_probe::mark("loopback: flow admitted");
    const std::string issuer = input.challenge.orgURL;
    const auto standing = !namesAnEnrolledOrg_ || namesAnEnrolledOrg_(input.challenge) ? IssuerStanding::enrolled
                                                                                        : IssuerStanding::unenrolled;
    if (!admission_.admit(issuer, standing)) {
        VELK_LOG_WARNING(log_, kLoopbackHandlerEventName,
                         std::string(kBusyMessage) + ", refusing a challenge request at once");
        completion(kBusyMessage, kBusyStatus, true);
        return;
    }

    const auto coordinators = coordinators_.lock();
    const auto flow = coordinators ? coordinators->makeAuthenticationFlowCoordinator(input) : nullptr;
    if (!flow) {
        VELK_LOG_ERROR(log_, kLoopbackHandlerEventName,
                       "No authentication flow could be made for the challenge request");
        admission_.release(issuer, standing);
        completion(kFailureMessage, kFailureStatus, true);
        return;
    }
    authenticationFlows_[key] = flow;

    // `flow` keeps the flow alive through this call, also when it completes inside it and leaves the table.
    flow->authenticate([weak = weak_from_this(), key, issuer, standing, log = log_,
                        completion = std::move(completion)](const platform::Result<void, AuthenticationError>& result) {
        onMainQueueWithoutWaiting([weak, key, issuer, standing] {
            if (const auto self = weak.lock()) self->flowDidComplete(key, issuer, standing);
        });
        if (result) {
            completion(std::nullopt, 0, false);
            return;
        }
        if (weak.lock()) {
            VELK_LOG_ERROR(log, kLoopbackHandlerEventName,
                           "Error during authentication flow: " + result.error().printed());
        }
        if (result.error().kind() == AuthenticationError::Kind::validationBacklog) {
            completion(kBusyMessage, kBusyStatus, true);
            return;
        }
        completion(kFailureMessage, kFailureStatus, true);
    });
}

void LoopbackRequestHandler::flowDidComplete(const std::string& key, const std::string& issuer,
                                             IssuerStanding standing) {
    onMain_.check();
    // A flow that reports twice has left at its first call.
    if (authenticationFlows_.erase(key) > 0) admission_.release(issuer, standing);
}

}  // namespace quarnel
