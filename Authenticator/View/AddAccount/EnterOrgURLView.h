#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "Authenticator/View/AddAccount/EnterOrgURLViewModel.h"
#include "Authenticator/View/Controls/Layer.h"
#include "Authenticator/View/Kit/EnterHandlingTextField.h"
#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/NibLoadable.h"

namespace Ui {
class EnterOrgURLView;
}  // namespace Ui

namespace quarnel {

// Asks for the org's sign-in URL. Next and Return in the field hand the field's text on exactly as it stands;
// the screen checks nothing.
class EnterOrgURLView : public QWidget, public NibLoadable<std::shared_ptr<EnterOrgURLViewModelProtocol>> {
    Q_OBJECT

public:
    explicit EnterOrgURLView(QWidget* parent = nullptr) : QWidget(parent) {}

    QPointer<HoverButton> nextButton;
    QPointer<HoverButton> backButton;
    QPointer<HoverButton> helpLinkButton;
    QPointer<QLabel> enterYourURLTextField;
    QPointer<EnterHandlingTextField> orgURLInputField;

    void loadInterfaceFile() override;
    void setupView() override;

public Q_SLOTS:
    void nextClicked();
    void backClicked();
    void helpClicked();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void submit();

    Layer layer_;
    CompiledInterfaceFile<Ui::EnterOrgURLView> ui_;
};

}  // namespace quarnel
