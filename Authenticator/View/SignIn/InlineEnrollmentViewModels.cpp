/*
 * Builds the titles and the org-host sentence of the two inline enrollment screens.
 */
#include "Authenticator/View/SignIn/InlineEnrollmentViewModels.h"

#include "Authenticator/View/Kit/Texts.h"

namespace quarnel {

namespace {

constexpr int kHostTextSize = 17;

}  // namespace

OrgHostSentence OrgHostSentence::make(const std::string& orgHost) {
    const auto host = QString::fromStdString(orgHost);
    const auto sentence = localized("anAccountWillBeSetUpForOrg", host);
    OrgHostSentence result;
    // An empty host would match at index 0 and give an empty bold run, so it is treated as not
    // found.
    const auto at = host.isEmpty() ? -1 : sentence.indexOf(host, 0, Qt::CaseSensitive);
    if (at < 0) {
        result.text.append(sentence);
        return result;
    }
    AttributedText::Run bold;
    bold.text = host;
    bold.bold = true;
    bold.pixelSize = kHostTextSize;
    // For the sentence "Join acme now" and the host "acme", at is 5: the runs are "Join ", the
    // bold "acme" and, from index 9, " now".
    result.text.append(sentence.left(at)).append(std::move(bold)).append(sentence.mid(at + host.size()));
    result.centred = true;
    return result;
}

QString InlineEnrollmentWelcomeViewModel::title() const {
    return localized("welcomeToQuarnel");
}

QString InlineEnrollmentAddAccountViewModel::title() const {
    return localized("addAnAccountToAccess", QString::fromStdString(appName));
}

}  // namespace quarnel
