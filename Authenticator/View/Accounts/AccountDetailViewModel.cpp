/*
 * Turns one account's record, enrollment state and fingerprint reader state into what the detail
 * view shows: titles, tips, button states and at most one banner. The answers are worked out from
 * the stored state on each call, so a change shows once refresh() makes the view ask again. Two
 * things change that state later, the reader's answer and the record read back after a dismissal.
 * User actions are handed on to the handler.
 */
#include "Authenticator/View/Accounts/AccountDetailViewModel.h"

#include <algorithm>

#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Kit/Texts.h"
#include "Platform/BoundCallback.h"

namespace quarnel {

namespace {

// A missing list counts as one without the sign.
bool contains(const std::optional<std::vector<WarningSign>>& signs, WarningSign sign) {
    return signs && std::find(signs->begin(), signs->end(), sign) != signs->end();
}

// The alert keeps the addresses of background and icon, so both must outlive it; the message and
// identifier are stored in the alert itself.
AlertOverlayViewModel banner(const char* messageKey, const NamedColor& background, const NamedImage& icon,
                             std::optional<QString> identifier) {
    AlertOverlayViewModel alert;
    alert.backgroundColor = &background;
    alert.message = AlertOverlayViewModel::attributedMessage(localized(messageKey), Palette::warningTextColor());
    alert.icon = &icon;
    alert.identifier = std::move(identifier);
    return alert;
}

}  // namespace

AccountDetailViewModel::AccountDetailViewModel(AccountListItem info,
                                               std::shared_ptr<BiometricManagerProtocol> biometricsManager,
                                               std::shared_ptr<UserDataStorageProtocol> userDataStorage)
    : info_(std::move(info)),
      biometricsManager_(std::move(biometricsManager)),
      userDataStorage_(std::move(userDataStorage)) {}

// An item without an enrollment counts as not reset.
bool AccountDetailViewModel::isReset() const {
    return info_.enrollment && info_.enrollment->state() == velk::sdk::EnrollmentState::reset;
}

// Both halves matter: the requirement forbids turning an existing key off, but an account without
// a key must still be able to turn it on.
bool AccountDetailViewModel::uvKeyRequiredByOrg() const {
    return info_.account->hasUserVerificationKey() && info_.account->isUVRequired();
}

// No value means there is no choice to show, because the account is the org's only one. Otherwise
// the org's stored default user id decides.
std::optional<bool> AccountDetailViewModel::isDefault() const {
    if (info_.countForOrg == 1) return std::nullopt;
    return info_.org.defaultAccountUserId == info_.account->userId();
}

std::optional<QString> AccountDetailViewModel::defaultStatusTooltip() const {
    const auto isTheDefault = isDefault();
    if (!isTheDefault) return std::nullopt;
    // The localized text carries the placeholder "<orgHost>", so a translation can put the host
    // wherever its grammar needs it.
    return localized(*isTheDefault ? "defaultAccountToolTip" : "setAsDefaultToolTip")
        .replace(QStringLiteral("<orgHost>"), QString::fromStdString(info_.account->orgHost()));
}

// Tests the same condition as isUpdateUVEnabled(), so the text exists exactly when the button is
// disabled; change the two together.
std::optional<QString> AccountDetailViewModel::updateUVDisabledTooltipText() const {
    if (!uvKeyRequiredByOrg()) return std::nullopt;
    return localized("yourOrganizationRequiresTouchIDToRemainEnabled");
}

QString AccountDetailViewModel::updateUVButtonTitle() const {
    if (isReset()) return localized("reenroll");
    return localized(info_.account->hasUserVerificationKey() ? "disableTouchID" : "enableTouchID");
}

// A reset account stands out because enrolling again is the way on. Otherwise the button does so
// when a key exists and the preferred-UV sign is present, ignored signs included, so dismissing
// the banner does not take the emphasis away.
bool AccountDetailViewModel::updateUVButtonIsPrimary() const {
    if (isReset()) return true;
    if (!info_.account->hasUserVerificationKey()) return false;
    return contains(info_.user.currentWarningSigns, WarningSign::preferredUVNotEnabled) ||
           contains(info_.user.ignoredWarningSigns, WarningSign::preferredUVNotEnabled);
}

bool AccountDetailViewModel::isUpdateUVEnabled() const {
    return !uvKeyRequiredByOrg();
}

// The first match wins, in this order: reset account, no fingerprint reader, preferred sign,
// required sign. An account with both signs therefore shows the yellow banner, not the red one.
std::optional<AlertOverlayViewModel> AccountDetailViewModel::alertViewModel() {
    onMain_.check();
    if (isReset()) {
        return banner("yourDeviceOrAccountwasInvalidatedForUseOnQuarnelToContinueUsingQuarnelOnThisDeviceReenrollThisAccount",
                      Palette::redWarningBackgroundColor(), Palette::diamondWarningIcon(), std::nullopt);
    }
    // Without a reader the warning signs below are not looked at: the banner depends on the org's
    // requirement alone, and an account that does not need the reader gets none.
    if (touchIDState_ == TouchIDState::Case::touchIDNotSupported) {
        if (!info_.account->isUVRequired()) return std::nullopt;
        return banner("thisDeviceDoesNotMeetYourOrganizationsSecurityRequirementsWarningMessage",
                      Palette::redWarningBackgroundColor(), Palette::diamondWarningIcon(),
                      QString::fromLatin1(kUVRequiredWarningIdentifier));
    }
    const auto& signs = info_.user.currentWarningSigns;
    if (contains(signs, WarningSign::preferredUVNotEnabled)) {
        auto alert = banner("yourDevicesTouchIDSettingsWereChanged", Palette::yellowWarningBackgroundColor(),
                            Palette::subtract(), std::nullopt);
        alert.dismissable = true;
        // Bound through a weak pointer, so a banner held by the view does not own the model. This
        // needs the model to be held by a shared_ptr, as weak_from_this() is empty otherwise.
        alert.onDismiss = platform::bindToOwner(weak_from_this(), [](AccountDetailViewModel& model) {
            model.dismissPreferredUVWarning();
        });
        return alert;
    }
    if (contains(signs, WarningSign::requiredUVNotEnabled)) {
        return banner("yourOrganizationRequiresTouchID", Palette::redWarningBackgroundColor(),
                      Palette::diamondWarningIcon(), QString::fromLatin1(kUVRequiredWarningIdentifier));
    }
    return std::nullopt;
}

// The banner does not go by a change made here: the sign is stored as ignored, the record comes
// back, and the refresh lets alertViewModel() decide anew.
void AccountDetailViewModel::dismissPreferredUVWarning() {
    onMain_.check();
    // The record is written and read again off the main queue. When it cannot be read again, the row keeps the one
    // it had.
    userDataStorage_->writeIgnoredWarningSign(
        info_.account->userId(), WarningSign::preferredUVNotEnabled,
        platform::bindToOwner(weak_from_this(), [](AccountDetailViewModel& model, std::optional<User> user) {
            // The refresh runs in both cases. With no record returned, the view is built from the
            // old signs, so the dismissed banner can appear again.
            if (user) model.info_.user = std::move(*user);
            model.refresh();
        }));
}

void AccountDetailViewModel::setOnRefresh(std::function<void()> onRefresh) {
    onMain_.check();
    onRefresh_ = std::move(onRefresh);
    // Binding again replaces the callback but starts no second read; the flag is set before the
    // call and is not cleared afterwards.
    if (touchIDStateRequested_) return;
    // The reader's state waits on the system bus: read once, off the main queue. Only a missing reader changes what
    // the view shows (the alert), so only then is the view set up again.
    touchIDStateRequested_ = true;
    biometricsManager_->readTouchIDState(
        nullptr, platform::bindToOwner(weak_from_this(), [](AccountDetailViewModel& model, TouchIDState state) {
            // Stored for any result, so a later setup sees it even when no refresh is asked for
            // now.
            model.touchIDState_ = state.value;
            if (state.value == TouchIDState::Case::touchIDNotSupported) model.refresh();
        }));
}

void AccountDetailViewModel::setHandler(std::function<void(AccountDetailAction)> handler) {
    onMain_.check();
    handler_ = std::move(handler);
}

// With no callback registered nothing happens, but the changed state is kept and shows at the next
// setup.
void AccountDetailViewModel::refresh() {
    onMain_.check();
    if (onRefresh_) onRefresh_();
}

void AccountDetailViewModel::send(AccountDetailAction action) {
    onMain_.check();
    // An action sent before a handler is set is dropped, not kept for later.
    if (handler_) handler_(action);
}

}  // namespace quarnel
