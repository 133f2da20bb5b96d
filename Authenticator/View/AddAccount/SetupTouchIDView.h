#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "Authenticator/View/AddAccount/SetupTouchIDViewModel.h"
#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/NibLoadable.h"

namespace quarnel {

class SetupTouchIDView : public QWidget, public NibLoadable<std::shared_ptr<SetupTouchIDViewModelProtocol>> {
    Q_OBJECT

public:
    explicit SetupTouchIDView(QWidget* parent = nullptr) : QWidget(parent) {}

    QPointer<QLabel> title;
    QPointer<QLabel> firstParagraph;
    QPointer<QLabel> secondParagraph;
    QPointer<QLabel> emailLabel;
    QPointer<HoverButton> addFingerprintButton;
    QPointer<HoverButton> checkForFingerprintButton;
    QPointer<HoverButton> backButton;

    void connectOutlets(OutletBinder& outlets) override;
    void setupView() override;

public Q_SLOTS:
    void addFingerprintPressed();
    void checkFingerprintPressed();
    void backPressed();
};

}  // namespace quarnel
