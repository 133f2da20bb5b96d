#pragma once

#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "Authenticator/Manager/AccountList.h"
#include "Authenticator/View/Kit/NibLoadable.h"

namespace Ui {
class AccountsListTableCellView;
}  // namespace Ui

namespace quarnel {

class AccountsListTableCellView;
class NamedColor;

class AccountsListTableCellViewDelegate {
public:
    virtual ~AccountsListTableCellViewDelegate() = default;
    virtual void accountCellClicked(AccountsListTableCellView& cell) = 0;
};

// One account's card in the list: user name, e-mail, org host, org logo and a warning icon when the account needs
// attention. It changes its colours as the pointer enters, leaves, presses and releases it, and reports a click on
// every release. From the keyboard it takes the focus (Tab), shows it with the kit's focus indicator and reports a
// click on Return, Enter or Space; assistive technologies see it as a button named after its account. Main thread
// only.
class AccountsListTableCellView : public QWidget, public NibLoadable<std::shared_ptr<const AccountListItem>> {
    Q_OBJECT

public:
    explicit AccountsListTableCellView(QWidget* parent = nullptr);

    QPointer<QLabel> userName;
    QPointer<QLabel> email;
    QPointer<QLabel> orgDomain;
    QPointer<QLabel> orgImage;
    QPointer<QLabel> warningIcon;
    AccountsListTableCellViewDelegate* delegate = nullptr;

    void loadInterfaceFile() override;
    void setupView() override;

    // The colours the card draws with now, in its scheme.
    QColor layerBackgroundColor() const;
    QColor layerBorderColor() const;

    // Styles the card for where the pointer is now, as after a reload under a resting pointer.
    void updateTrackingAreas();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setLayer(const NamedColor& background, const NamedColor& border);
    void tintWarningIcon();

    // Palette entries, resolved when the card paints, so a change of scheme shows at once.
    const NamedColor* background_;
    const NamedColor* border_;
    CompiledInterfaceFile<Ui::AccountsListTableCellView> ui_;
};

}  // namespace quarnel
