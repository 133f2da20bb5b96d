/*
 * Makes the coordinators for the account list, for viewing, updating and removing an account, and
 * for the issue report window, handing each the services it needs from the provider's set. No
 * coordinator is kept here: a call builds a new one and the caller holds it. The two that change
 * an enrollment need the enrollment manager as an EnrollmentChangesProtocol, which
 * enrollmentChanges() looks for, and they come back null without it or without an account. Some
 * also get self(), through which they can ask this provider for further coordinators.
 */
#include <memory>

#include "Authenticator/Coordinators/AccountListFlowCoordinator.h"
#include "Authenticator/Coordinators/CoordinatorProvider.h"
#include "Authenticator/Coordinators/RemoveAccountCoordinator.h"
#include "Authenticator/Coordinators/UpdateUVCoordinator.h"
#include "Authenticator/Coordinators/ViewAccountFlowCoordinator.h"
#include "Authenticator/Coordinators/WindowPresentationCoordinators.h"

// The account flows and their windows.
namespace quarnel {
namespace {

// The enrollment manager of the account changes; the composition root's is the application's EnrollmentManager,
// which makes them all.
std::shared_ptr<EnrollmentChangesProtocol> enrollmentChanges(const CoordinatorProvider::Services& services) {
    // The cast gives null both for a missing manager and for one that does not implement
    // EnrollmentChangesProtocol, so one null check in the callers covers both cases.
    return std::dynamic_pointer_cast<EnrollmentChangesProtocol>(services.enrollmentManager);
}

}  // namespace

std::unique_ptr<ReportIssueWindowPresentationCoordinatorProtocol>
CoordinatorProvider::makeReportIssueWindowPresentationCoordinator() {
    return std::make_unique<ReportIssueWindowPresentationCoordinator>(services().crashReporting);
}

std::shared_ptr<UpdateUVCoordinatorProtocol> CoordinatorProvider::makeUpdateUVCoordinator(
    std::shared_ptr<VelkAccount> account) {
    const auto& s = services();
    auto enrollmentManager = enrollmentChanges(s);
    if (!enrollmentManager || !account) return nullptr;
    return std::make_shared<UpdateUVCoordinator>(
        UpdateUVCoordinator::Services{s.mainWindow, s.application, std::move(enrollmentManager), s.orgStorage,
                                      s.userDataStorage, s.biometricsManager, s.syncManager, self(), s.log,
                                      s.metricsLogger, s.screens},
        std::move(account));
}

std::shared_ptr<RemoveAccountCoordinatorProtocol> CoordinatorProvider::makeRemoveAccountCoordinator(
    std::shared_ptr<VelkAccount> account) {
    const auto& s = services();
    auto enrollmentManager = enrollmentChanges(s);
    if (!enrollmentManager || !account) return nullptr;
    // The services are filled by position, so their order must follow this coordinator's own
    // struct: application comes before mainWindow here, the other way round from
    // UpdateUVCoordinator.
    return std::make_shared<RemoveAccountCoordinator>(
        RemoveAccountCoordinator::Services{s.application, s.mainWindow, s.userDataStorage, s.orgStorage,
                                           s.biometricsManager, std::move(enrollmentManager), s.accountList, s.log,
                                           s.metricsLogger, s.screens},
        std::move(account));
}

std::shared_ptr<AccountListFlowCoordinatorProtocol> CoordinatorProvider::makeAccountListFlowCoordinator() {
    const auto& s = services();
    return std::make_shared<AccountListFlowCoordinator>(AccountListFlowCoordinator::Services{
        s.mainWindow, s.syncManager, s.velkConfig, s.deviceAttributeManager, s.deviceHealthManager, s.accountList,
        self(), s.log, s.application, s.screens, settingsScreenModels(), s.standardDefaults});
}

std::unique_ptr<ViewAccountFlowCoordinatorProtocol> CoordinatorProvider::makeViewAccountFlowCoordinator(
    const AccountListItem& account) {
    const auto& s = services();
    // An item without its account gets no flow, so the caller must check for null before it uses
    // the result.
    if (!account.account) return nullptr;
    return std::make_unique<ViewAccountFlowCoordinator>(
        ViewAccountFlowCoordinator::Services{s.mainWindow, s.biometricsManager, s.userDataStorage, s.orgStorage,
                                             s.accountList, self(), s.screens},
        account);
}

}  // namespace quarnel
