#pragma once

#include <QLabel>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <functional>
#include <memory>

#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/NibLoadable.h"

namespace Ui {
class TestView;
class UnknownImageTestView;
class ExtensionLidHolder;
class InterfaceOnlyHolder;
class AccountNotFoundHolder;
}  // namespace Ui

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

    void loadInterfaceFile() override;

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

private:
    CompiledInterfaceFile<Ui::TestView> ui_;
};

// Its file has a label that names an image the palette does not know.
class UnknownImageTestView : public TestView {
    Q_OBJECT
public:
    using TestView::TestView;
    void loadInterfaceFile() override;

private:
    CompiledInterfaceFile<Ui::UnknownImageTestView> ui_;
};

// Holds the extension's lid prompt as the extension's own interface file would.
class ExtensionLidHolder : public QWidget, public NibLoadable<int> {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void loadInterfaceFile() override;
    void setupView() override {}

private:
    CompiledInterfaceFile<Ui::ExtensionLidHolder> ui_;
};

// Holds one of each view, as a product interface file would place them.
class InterfaceOnlyHolder : public QWidget, public NibLoadable<int> {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void loadInterfaceFile() override;
    void setupView() override {}

private:
    CompiledInterfaceFile<Ui::InterfaceOnlyHolder> ui_;
};

// Holds the account-not-found view in a file of its own: its outlets share names with the add-account view's.
class AccountNotFoundHolder : public QWidget, public NibLoadable<int> {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void loadInterfaceFile() override;
    void setupView() override {}

private:
    CompiledInterfaceFile<Ui::AccountNotFoundHolder> ui_;
};

}  // namespace quarnel::uitest
