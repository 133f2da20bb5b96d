#pragma once

#include <QLabel>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/NibLoadable.h"

namespace quarnel::uitest {

// A screen's view model as the screens have them: texts filled in, one handler, one refresh callback.
struct TestViewModel {
    enum class Action { yes };
    QString title = QStringLiteral("Sign in to <b>Acme</b>?");
    std::function<void(Action)> handler;
    std::function<void()> onRefresh;

    void yes() const {
        if (handler) handler(Action::yes);
    }
};

// A screen view with two outlets and one action, connected in its interface file.
class TestView : public QWidget, public NibLoadable<std::shared_ptr<TestViewModel>> {
    Q_OBJECT

public:
    explicit TestView(QWidget* parent = nullptr) : QWidget(parent) {}

    QPointer<QLabel> titleLabel;
    QPointer<HoverButton> confirmButton;
    int setupCount = 0;
    QThread* setupThread = nullptr;

    void connectOutlets(OutletBinder& outlets) override {
        outlets.bind(titleLabel, "titleLabel");
        outlets.bind(confirmButton, "confirmButton");
    }

    void setupView() override {
        ++setupCount;
        setupThread = QThread::currentThread();
        titleLabel->setTextFormat(Qt::PlainText);
        titleLabel->setText((*viewModel_)->title);
        confirmButton->applyPrimaryStyle();
    }

public Q_SLOTS:
    void yesPressed() { (*viewModel_)->yes(); }

protected:
    void didBind() override { (*viewModel_)->onRefresh = refreshCallback(); }
};

// Found after another top-level object of its file.
class ContainedTestView : public TestView {
    Q_OBJECT
public:
    using TestView::TestView;
};

// Its file holds two top-level instances.
class TwinTestView : public TestView {
    Q_OBJECT
public:
    using TestView::TestView;
};

// Its file lacks the confirm button.
class OutletMissingTestView : public TestView {
    Q_OBJECT
public:
    using TestView::TestView;
};

// Has no interface file.
class UnfiledTestView : public TestView {
    Q_OBJECT
public:
    using TestView::TestView;
};

// Holds the extension's lid prompt as the extension's own interface file would.
class ExtensionLidHolder : public QWidget, public NibLoadable<int> {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void connectOutlets(OutletBinder&) override {}
    void setupView() override {}
};

// Holds one of each view, as a product interface file would place them.
class InterfaceOnlyHolder : public QWidget, public NibLoadable<int> {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void connectOutlets(OutletBinder& /*outlets*/) override {}
    void setupView() override {}
};

// Holds the account-not-found view, whose outlet names another view of the first holder also uses.
class AccountNotFoundHolder : public InterfaceOnlyHolder {
    Q_OBJECT
public:
    using InterfaceOnlyHolder::InterfaceOnlyHolder;
};

// Makes the test interface files loadable (compiled by the build like the application's).
void registerTestViews();

}  // namespace quarnel::uitest
