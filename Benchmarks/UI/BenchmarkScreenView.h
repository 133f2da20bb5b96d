#pragma once

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <span>

#include "Authenticator/View/Kit/CompiledInterfaceFile.h"
#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/NibLoadable.h"
#include "Authenticator/View/Kit/Texts.h"

// The benchmarked screen, loaded from BenchmarkScreenView.ui: two labels and three buttons, like a sign-in prompt.
struct BenchmarkViewModel {
    QString title = QStringLiteral("Are you trying to sign in?");
    QString message = QStringLiteral("Acme Corporation wants to confirm it is you signing in from this device.");
};

class BenchmarkScreenView : public QWidget, public quarnel::NibLoadable<std::shared_ptr<BenchmarkViewModel>> {
    Q_OBJECT

public:
    explicit BenchmarkScreenView(QWidget* parent = nullptr) : QWidget(parent) {}

    void connectOutlets(quarnel::OutletBinder& outlets) override {
        outlets.bind(titleLabel_, "titleLabel");
        outlets.bind(messageLabel_, "messageLabel");
        outlets.bind(confirmButton_, "confirmButton");
        outlets.bind(denyButton_, "denyButton");
        outlets.bind(backButton_, "backButton");
    }

    void setupView() override {
        quarnel::setPlainText(*titleLabel_, (*viewModel_)->title);
        quarnel::setPlainText(*messageLabel_, (*viewModel_)->message);
        confirmButton_->applyPrimaryStyle();
        confirmButton_->setText(QStringLiteral("Yes, it's me"));
        denyButton_->applySecondaryStyle();
        denyButton_->setText(QStringLiteral("No, it's not me"));
        backButton_->setupBackButton();
    }

public Q_SLOTS:
    void yesPressed() {}

private:
    QPointer<QLabel> titleLabel_;
    QPointer<QLabel> messageLabel_;
    QPointer<quarnel::HoverButton> confirmButton_;
    QPointer<quarnel::HoverButton> denyButton_;
    QPointer<quarnel::HoverButton> backButton_;
};

namespace quarnel::detail {
// The benchmark's own interface files, compiled by the build.
std::span<const CompiledInterfaceFile> benchmarkInterfaceFiles();
}  // namespace quarnel::detail
