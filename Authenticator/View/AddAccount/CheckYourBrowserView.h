#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "Authenticator/View/AddAccount/CheckYourBrowserViewModel.h"
#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/NibLoadable.h"
#include "Authenticator/View/Kit/ReturnWatcher.h"

namespace Ui {
class CheckYourBrowserView;
}  // namespace Ui

namespace quarnel {

// The browser wait. Go back only tells the flow; the screen never leaves by itself. When it comes back into the
// window after another screen covered it, it says so.
class CheckYourBrowserView : public QWidget, public NibLoadable<std::shared_ptr<CheckYourBrowserViewModelProtocol>> {
    Q_OBJECT

public:
    explicit CheckYourBrowserView(QWidget* parent = nullptr) : QWidget(parent) {}

    QPointer<QLabel> spinner;
    QPointer<QLabel> checkYourBrowserTitle;
    QPointer<QLabel> textMessageOne;
    QPointer<QLabel> textMessageTwo;
    QPointer<HoverButton> goBackButton;

    bool disappeared() const { return returns_.disappeared(); }

    void loadInterfaceFile() override;
    void setupView() override;

public Q_SLOTS:
    void backPressed();

protected:
    bool event(QEvent* event) override;

private:
    ReturnWatcher returns_;
    CompiledInterfaceFile<Ui::CheckYourBrowserView> ui_;
};

}  // namespace quarnel
