/*
 * Declares the screen that introduces fingerprint verification, with widgets for both the required
 * and the optional case.
 */
#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "Authenticator/View/AddAccount/UVPrimingViewModel.h"
#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/NibLoadable.h"

namespace Ui {
// This name is enough to declare ui_ without including the generated header here.
class UVPrimingView;
}  // namespace Ui

namespace quarnel {

class UVPrimingView : public QWidget, public NibLoadable<std::shared_ptr<UVPrimingViewModelProtocol>> {
    Q_OBJECT

public:
    explicit UVPrimingView(QWidget* parent = nullptr) : QWidget(parent) {}

    QPointer<QLabel> title;
    QPointer<QLabel> initialMessage;
    // Together with skipButton this depends on the policy; setupView hides whichever has no text.
    QPointer<QLabel> requiredMessage;
    QPointer<QLabel> emailLabel;
    QPointer<HoverButton> nextButton;
    QPointer<HoverButton> skipButton;

    void loadInterfaceFile() override;
    void setupView() override;

public Q_SLOTS:
    void skipPressed();
    void nextPressed();

private:
    CompiledInterfaceFile<Ui::UVPrimingView> ui_;
};

}  // namespace quarnel
