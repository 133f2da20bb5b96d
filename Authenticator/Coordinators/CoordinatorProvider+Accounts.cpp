#include "Authenticator/Coordinators/CoordinatorProvider.h"

// Not yet made: the account flows and their windows.
namespace quarnel {

std::shared_ptr<ReportIssueWindowPresentationCoordinatorProtocol>
CoordinatorProvider::makeReportIssueWindowPresentationCoordinator() {
    return nullptr;
}

std::shared_ptr<UpdateUVCoordinatorProtocol> CoordinatorProvider::makeUpdateUVCoordinator(std::shared_ptr<VelkAccount>) {
    return nullptr;
}

std::shared_ptr<RemoveAccountCoordinatorProtocol> CoordinatorProvider::makeRemoveAccountCoordinator(
    std::shared_ptr<VelkAccount>) {
    return nullptr;
}

std::shared_ptr<AccountListFlowCoordinatorProtocol> CoordinatorProvider::makeAccountListFlowCoordinator() {
    return nullptr;
}

std::shared_ptr<ViewAccountFlowCoordinatorProtocol> CoordinatorProvider::makeViewAccountFlowCoordinator(
    const AccountListItem&) {
    return nullptr;
}

}  // namespace quarnel
