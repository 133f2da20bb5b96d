/*
 * A small prompt screen that gives the benchmarks something to load and set up. Its controls come
 * either from the interface file through loadInterfaceFile or from connectOutlets, which takes
 * ready-made ones. In both cases the outlets and the view model must be in place before setupView,
 * which fills in the texts and styles the buttons.
 */
#pragma once

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/NibLoadable.h"
#include "Authenticator/View/Kit/Texts.h"

namespace Ui {
class BenchmarkScreenView;
}  // namespace Ui

// The benchmarked screen, loaded from BenchmarkScreenView.ui: two labels and three buttons, like a sign-in prompt.
struct BenchmarkViewModel {
    QString title = QStringLiteral("Are you trying to sign in?");
    QString message = QStringLiteral("Acme Corporation wants to confirm it is you signing in from this device.");
};

class BenchmarkScreenView : public QWidget, public quarnel::NibLoadable<std::shared_ptr<BenchmarkViewModel>> {
    Q_OBJECT

public:
    explicit BenchmarkScreenView(QWidget* parent = nullptr) : QWidget(parent) {}

    void loadInterfaceFile() override;

    // Connects the outlets to controls made without the interface file.
    void connectOutlets(QLabel* title, QLabel* message, quarnel::HoverButton* confirm, quarnel::HoverButton* deny,
                        quarnel::HoverButton* back) {
        titleLabel_ = title;
        messageLabel_ = message;
        confirmButton_ = confirm;
        denyButton_ = deny;
        backButton_ = back;
    }

    // Dereferences the view model and all five outlets unchecked, so a single missing control
    // would crash here.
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
    // QPointer does not own its target and turns null when the control is deleted, so controls
    // passed to connectOutlets need an owner elsewhere, such as a parent widget.
    QPointer<QLabel> titleLabel_;
    QPointer<QLabel> messageLabel_;
    QPointer<quarnel::HoverButton> confirmButton_;
    QPointer<quarnel::HoverButton> denyButton_;
    QPointer<quarnel::HoverButton> backButton_;
    quarnel::CompiledInterfaceFile<Ui::BenchmarkScreenView> ui_;
};
