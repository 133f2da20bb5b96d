#pragma once

#include "Authenticator/Coordinators/FlowResults.h"

namespace quarnel {

struct AccountListItem;

// Turns user verification on or off for one account.
class UpdateUVCoordinatorProtocol {
public:
    virtual ~UpdateUVCoordinatorProtocol() = default;
    virtual void start(FlowCompletion completion) = 0;
};

// Removes one account from the org and the device.
class RemoveAccountCoordinatorProtocol {
public:
    virtual ~RemoveAccountCoordinatorProtocol() = default;
    virtual void start(FlowCompletion completion) = 0;
};

// The account list and its sub-flows.
class AccountListFlowCoordinatorProtocol {
public:
    virtual ~AccountListFlowCoordinatorProtocol() = default;
    virtual void start() = 0;
    virtual void startAddAccountFlow() = 0;
    virtual void startViewAccountFlow(const AccountListItem& item) = 0;
};

// The details of one account.
class ViewAccountFlowCoordinatorProtocol {
public:
    virtual ~ViewAccountFlowCoordinatorProtocol() = default;
    virtual void start() = 0;
};

}  // namespace quarnel
