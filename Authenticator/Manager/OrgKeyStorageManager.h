#pragma once

#include <memory>
#include <string>

#include "Authenticator/Manager/Storage/UserDefaultsManager.h"
#include "VelkJWT/PublicKeyStorageProtocol.h"

namespace quarnel {

// The token library's key cache in the application group's suite, every entry encrypted by the user-defaults
// manager. Each validator gets a new one: the cache is shared through the stored entries, not through the object.
// Failures are the user-defaults manager's, passed on unchanged; reading an entry that cannot be decrypted lets
// the manager clean up the suite.
class OrgKeyStorageManager : public velk::jwt::PublicKeyStorageProtocol {
public:
    // Over the application group's user defaults, which encrypt with the record key store and report a clean-up.
    explicit OrgKeyStorageManager(std::shared_ptr<UserDefaultsManagerProtocol> userDefaults);

    void save(const platform::Bytes& data, const std::string& with) override;
    platform::Bytes data(const std::string& with) override;
    // Removing what is not there succeeds. Throws when the suite cannot be opened.
    void deleteWith(const std::string& with) override;

    const std::shared_ptr<UserDefaultsManagerProtocol> userDefaultObj;
};

}  // namespace quarnel
