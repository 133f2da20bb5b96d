/*
 * Declares the fingerprint set-up screen, a widget whose texts and reactions to its buttons come
 * from a view model held through the loader base.
 */
#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "Authenticator/View/AddAccount/SetupTouchIDViewModel.h"
#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/NibLoadable.h"

namespace Ui {
class SetupTouchIDView;
}  // namespace Ui

namespace quarnel {

// QWidget has to come first among the bases, because Qt's moc expects the QObject-derived class
// there.
class SetupTouchIDView : public QWidget, public NibLoadable<std::shared_ptr<SetupTouchIDViewModelProtocol>> {
    Q_OBJECT

public:
    explicit SetupTouchIDView(QWidget* parent = nullptr) : QWidget(parent) {}

    // These pointers are null until loadInterfaceFile has run, and null again if their widget is
    // destroyed.
    QPointer<QLabel> title;
    QPointer<QLabel> firstParagraph;
    QPointer<QLabel> secondParagraph;
    QPointer<QLabel> emailLabel;
    QPointer<HoverButton> addFingerprintButton;
    QPointer<HoverButton> checkForFingerprintButton;
    QPointer<HoverButton> backButton;

    void loadInterfaceFile() override;
    void setupView() override;

public Q_SLOTS:
    void addFingerprintPressed();
    void checkFingerprintPressed();
    void backPressed();

private:
    CompiledInterfaceFile<Ui::SetupTouchIDView> ui_;
};

}  // namespace quarnel
