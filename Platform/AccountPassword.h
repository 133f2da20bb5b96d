#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace platform {

// Whether the user's account has a login password: what tells a screen that locks with a password from
// one that cannot lock at all.
struct AccountPasswordAnswer {
    // No value when nothing could tell; then `reason` says why.
    std::optional<bool> hasPassword;
    std::string reason;
};

class AccountPasswordProbe {
public:
    virtual ~AccountPasswordProbe() = default;
    virtual AccountPasswordAnswer userHasPassword() const = 0;
};

// Asks AccountsService on the system bus for the PasswordMode of the account of `uid`: 0 (a password is
// set) is yes; 1 (set at next login) and 2 (no password) are no; anything else, or no answer, tells nothing.
class AccountsServicePasswordProbe : public AccountPasswordProbe {
public:
    explicit AccountsServicePasswordProbe(uid_t uid = getuid());
    AccountPasswordAnswer userHasPassword() const override;

private:
    uid_t uid_;
};

}  // namespace platform
