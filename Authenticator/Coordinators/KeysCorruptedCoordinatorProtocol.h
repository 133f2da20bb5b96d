#pragma once

namespace quarnel {

// The way out when the application's record keys are lost: restart advice, then the reset of every account.
class KeysCorruptedCoordinatorProtocol {
public:
    virtual ~KeysCorruptedCoordinatorProtocol() = default;
    virtual void proceed() = 0;
    virtual void showAdminSupportNeeded() = 0;
    virtual void showAccountRecovery() = 0;
};

}  // namespace quarnel
