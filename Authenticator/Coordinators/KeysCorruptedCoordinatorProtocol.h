#pragma once

#include "Authenticator/View/Recovery/KeyCorruptionViewModels.h"

namespace quarnel {

// The way out when the application's record keys are lost: restart advice, then the reset of every account.
class KeysCorruptedCoordinatorProtocol {
public:
    virtual ~KeysCorruptedCoordinatorProtocol() = default;
    // What the user chose on the key-corruption screen: quit, or go on to the reset.
    virtual void handlePotentialKeyCorruptionAction(PotentialKeyCorruptionViewModel::Action action) = 0;
    virtual void proceed() = 0;
    virtual void showAdminSupportNeeded() = 0;
    virtual void showAccountRecovery() = 0;
};

}  // namespace quarnel
