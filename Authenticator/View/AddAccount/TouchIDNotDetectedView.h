/*
 * Declares the screen for a missing fingerprint reader, which depends on the view model's protocol
 * and not on the class that implements it.
 */
#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "Authenticator/View/AddAccount/TouchIDNotDetectedViewModel.h"
#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/NibLoadable.h"

namespace Ui {
// The generated form class is completed by the header that the source file includes.
class TouchIDNotDetectedView;
}  // namespace Ui

namespace quarnel {

class TouchIDNotDetectedView : public QWidget,
                               public NibLoadable<std::shared_ptr<TouchIDNotDetectedViewModelProtocol>> {
    Q_OBJECT

public:
    explicit TouchIDNotDetectedView(QWidget* parent = nullptr) : QWidget(parent) {}

    QPointer<QLabel> touchIDTitle;
    QPointer<QLabel> touchIDMessage;
    QPointer<HoverButton> checkAgainButton;
    // Loaded like the other buttons, but hidden by setupView when the view model gives no cancel
    // title.
    QPointer<HoverButton> cancelButton;
    QPointer<HoverButton> backButton;

    void loadInterfaceFile() override;
    void setupView() override;

public Q_SLOTS:
    void checkAgainPressed();
    void cancelPressed();
    void backPressed();

private:
    CompiledInterfaceFile<Ui::TouchIDNotDetectedView> ui_;
};

}  // namespace quarnel
