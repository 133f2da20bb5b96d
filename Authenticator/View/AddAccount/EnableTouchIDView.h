/*
 * Declares the widget that asks the user to confirm fingerprint verification; its texts and the
 * handling of its two answers live in a shared view model.
 */
#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "Authenticator/View/AddAccount/EnableTouchIDViewModel.h"
#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/NibLoadable.h"

namespace Ui {
// Forward declared, so that includers do not need the generated interface header.
class EnableTouchIDView;
}  // namespace Ui

namespace quarnel {

class EnableTouchIDView : public QWidget, public NibLoadable<std::shared_ptr<EnableTouchIDViewModelProtocol>> {
    Q_OBJECT

public:
    explicit EnableTouchIDView(QWidget* parent = nullptr) : QWidget(parent) {}

    // Null until loadInterfaceFile fills them, and null again once Qt has deleted the widget.
    QPointer<QLabel> title;
    QPointer<QLabel> message;
    QPointer<QLabel> emailLabel;
    QPointer<HoverButton> enableButton;
    QPointer<HoverButton> backButton;

    void loadInterfaceFile() override;
    void setupView() override;

public Q_SLOTS:
    void enablePressed();
    void backPressed();

private:
    CompiledInterfaceFile<Ui::EnableTouchIDView> ui_;
};

}  // namespace quarnel
