#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Authenticator/Manager/AuthenticationInput.h"
#include "Authenticator/Manager/Loopback/ChallengeAdmission.h"
#include "Authenticator/Manager/Loopback/LoopbackRequestHandlerProtocol.h"
#include "Platform/ThreadChecks.h"
#include "VelkLogger/VelkLoggerProtocol.h"

namespace quarnel {

class AccountListProtocol;
class AuthenticationFlowCoordinatorProtocol;
class CoordinatorProviderProtocol;

// Turns each loopback challenge request into a sign-in: reads the challenge out of the body, has the coordinator
// provider make an authentication flow for it and keeps that flow, under a key of its own, until the flow reports.
// One handler serves every connection of the process.
//
// handle() may be called on any thread (the connection's strand): it reads the body there and answers a body
// without a usable challenge before it returns; only a challenge goes on to the main queue. The flow table lives
// on the main queue: a flow starts there, and a flow's completion, which may come on any thread, takes its entry
// out there. The caller's completion is called on the thread the flow completes on.
//
// A flow that answers early (the asynchronous response model) reports twice: success as soon as the sign-in has
// started, then its final outcome. The flow keeps itself alive after the early answer; both calls are passed on,
// and the connection answers the first.
//
// Flows in flight are bounded per issuer and in all (ChallengeAdmission): a challenge over either bound is
// answered at once with kBusyStatus and starts nothing. Challenges naming an org that no account belongs to cannot
// take the places kept for the enrolled orgs; one of them that waited too long for its validation is answered
// kBusyStatus too (AuthenticationError::validationBacklog).
class LoopbackRequestHandler final : public LoopbackRequestHandlerProtocol,
                                     public std::enable_shared_from_this<LoopbackRequestHandler> {
public:
    static constexpr const char* kNoChallengeMessage = "Not able to get challenge request from Loopback binding";
    static constexpr const char* kFailureMessage = "Bad request";
    static constexpr int kFailureStatus = 400;
    static constexpr const char* kBusyMessage = "Too many sign-in requests in flight";
    static constexpr int kBusyStatus = 503;

    // Whether a challenge names an org that an account of this device belongs to (its org identifier, and its
    // issuer as the org's host or vanity host). Main thread.
    using NamesAnEnrolledOrg = std::function<bool(const Challenge&)>;
    // The accounts of the list's latest snapshot.
    static NamesAnEnrolledOrg enrolledIn(std::shared_ptr<AccountListProtocol> accounts);

    // The provider owns the loopback server, which owns this handler: the handler holds the provider weakly and
    // answers kFailureStatus once it has gone.
    // Without namesAnEnrolledOrg every challenge counts as enrolled.
    LoopbackRequestHandler(std::weak_ptr<CoordinatorProviderProtocol> coordinators,
                           std::shared_ptr<velk::logger::VelkLoggerProtocol> log,
                           ChallengeAdmission admission = ChallengeAdmission(),
                           NamesAnEnrolledOrg namesAnEnrolledOrg = nullptr);

    // A page that closes its connection ends its challenge's sign-in where it is; its place is free once the flow
    // has reported.
    Abandon handle(const LoopbackRequest& request, Completion completion) override;

    // The running flows by key. Main thread.
    const std::map<std::string, std::shared_ptr<AuthenticationFlowCoordinatorProtocol>>& authenticationFlows() const;

private:
    // Main queue: admits the challenge, makes its flow and keeps it until it reports.
    void startFlow(const std::string& key, AuthenticationInput input, Completion completion);
    // Main queue: the page of the flow under key has gone.
    void abandonFlow(const std::string& key);
    void flowDidComplete(const std::string& key, const std::string& issuer, IssuerStanding standing);

    const std::weak_ptr<CoordinatorProviderProtocol> coordinators_;
    const std::shared_ptr<velk::logger::VelkLoggerProtocol> log_;
    std::map<std::string, std::shared_ptr<AuthenticationFlowCoordinatorProtocol>> authenticationFlows_;
    ChallengeAdmission admission_;  // the flows of authenticationFlows_, by issuer
    const NamesAnEnrolledOrg namesAnEnrolledOrg_;
    const platform::SequenceChecker onMain_;
};

}  // namespace quarnel
