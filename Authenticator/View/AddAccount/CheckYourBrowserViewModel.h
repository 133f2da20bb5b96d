#pragma once

#include <QIcon>
#include <QString>
#include <functional>

#include "Authenticator/View/Kit/AttributedText.h"

namespace quarnel {

class CheckYourBrowserViewModelProtocol {
public:
    virtual ~CheckYourBrowserViewModelProtocol() = default;
    virtual const QIcon& spinnerImage() const = 0;
    virtual const QString& title() const = 0;
    virtual const QString& messageOne() const = 0;
    virtual const QString& messageTwo() const = 0;
    virtual const AttributedText& goBackString() const = 0;
    // Go back was pressed.
    std::function<void()> onDismiss;
    // The screen came back into the window after another view covered it.
    std::function<void()> onReappear;
};

// The wait while the user signs in to the org in the browser.
class CheckYourBrowserViewModel : public CheckYourBrowserViewModelProtocol {
public:
    CheckYourBrowserViewModel();

    const QIcon& spinnerImage() const override { return spinnerImage_; }
    const QString& title() const override { return title_; }
    const QString& messageOne() const override { return messageOne_; }
    const QString& messageTwo() const override { return messageTwo_; }
    const AttributedText& goBackString() const override { return goBackString_; }

private:
    QIcon spinnerImage_;
    QString title_;
    QString messageOne_;
    QString messageTwo_;
    AttributedText goBackString_;
};

}  // namespace quarnel
