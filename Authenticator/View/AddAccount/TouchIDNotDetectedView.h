#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "Authenticator/View/AddAccount/TouchIDNotDetectedViewModel.h"
#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/NibLoadable.h"

namespace quarnel {

class TouchIDNotDetectedView : public QWidget,
                               public NibLoadable<std::shared_ptr<TouchIDNotDetectedViewModelProtocol>> {
    Q_OBJECT

public:
    explicit TouchIDNotDetectedView(QWidget* parent = nullptr) : QWidget(parent) {}

    QPointer<QLabel> touchIDTitle;
    QPointer<QLabel> touchIDMessage;
    QPointer<HoverButton> checkAgainButton;
    QPointer<HoverButton> cancelButton;
    QPointer<HoverButton> backButton;

    void connectOutlets(OutletBinder& outlets) override;
    void setupView() override;

public Q_SLOTS:
    void checkAgainPressed();
    void cancelPressed();
    void backPressed();
};

}  // namespace quarnel
