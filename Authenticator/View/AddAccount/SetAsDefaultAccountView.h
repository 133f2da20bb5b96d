/*
 * Declares the widget that asks the set-as-default question, taking its view model through
 * NibLoadable as a shared pointer to the abstract protocol, so another implementation can replace
 * the standard one.
 */
#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "Authenticator/View/AddAccount/BadgeLabel.h"
#include "Authenticator/View/AddAccount/SetAsDefaultAccountViewModel.h"
#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/NibLoadable.h"

namespace Ui {
// Only named here, so that files including this header need not pull in the generated form header.
class SetAsDefaultAccountView;
}  // namespace Ui

namespace quarnel {

class SetAsDefaultAccountView : public QWidget,
                                public NibLoadable<std::shared_ptr<SetAsDefaultAccountViewModelProtocol>> {
    Q_OBJECT

public:
    static constexpr qreal kBadgeCornerRadius = 3;

    explicit SetAsDefaultAccountView(QWidget* parent = nullptr) : QWidget(parent) {}

    // A QPointer does not own its widget and becomes null once that widget is destroyed.
    QPointer<QLabel> title;
    QPointer<QLabel> userEmail;
    QPointer<QLabel> orgName;
    QPointer<QLabel> message;
    QPointer<BadgeLabel> orgFirstChar;
    QPointer<HoverButton> setDefaultButton;
    QPointer<HoverButton> skipButton;

    void loadInterfaceFile() override;
    void setupView() override;

public Q_SLOTS:
    void acceptPressed();
    void rejectPressed();

private:
    CompiledInterfaceFile<Ui::SetAsDefaultAccountView> ui_;
};

}  // namespace quarnel
