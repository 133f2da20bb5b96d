#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/NibLoadable.h"
#include "Authenticator/View/Kit/ReturnWatcher.h"
#include "Authenticator/View/Welcome/NewEnrollmentWelcomeViewModel.h"

namespace Ui {
class NewEnrollmentWelcomeView;
}  // namespace Ui

namespace quarnel {

// The welcome screen. When it comes back into the window after another screen covered it, it reports
// reappear, so that the first screen can decide again.
class NewEnrollmentWelcomeView : public QWidget,
                                 public NibLoadable<std::shared_ptr<NewEnrollmentWelcomeViewModelProtocol>> {
    Q_OBJECT

public:
    explicit NewEnrollmentWelcomeView(QWidget* parent = nullptr) : QWidget(parent) {}

    QPointer<QLabel> welcomeTitle;
    QPointer<QLabel> welcomeTextField;
    QPointer<HoverButton> getStartedButton;

    bool disappeared() const { return returns_.disappeared(); }

    void loadInterfaceFile() override;
    void setupView() override;

public Q_SLOTS:
    void getStartedPressed();

protected:
    bool event(QEvent* event) override;

private:
    ReturnWatcher returns_;
    CompiledInterfaceFile<Ui::NewEnrollmentWelcomeView> ui_;
};

}  // namespace quarnel
