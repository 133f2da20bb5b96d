#pragma once

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <vector>

#include "Authenticator/View/Accounts/AccountsListTableCellView.h"
#include "Authenticator/View/Accounts/AccountsListViewModel.h"
#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/NibLoadable.h"

namespace Ui {
class AccountsListView;
}  // namespace Ui

namespace quarnel {

class AccountsTableDataSource {
public:
    virtual ~AccountsTableDataSource() = default;
    virtual int numberOfRows() = 0;
    // The row's view; null leaves the row empty.
    virtual std::unique_ptr<QWidget> viewForRow(int row) = 0;
};

// A column of rows, each its data source's view, one card's height apart; no row is ever drawn as selected.
// Main thread only.
class AccountsTableView : public QWidget {
    Q_OBJECT

public:
    // A card and the gap around it.
    static constexpr int kRowHeight = 119;

    explicit AccountsTableView(QWidget* parent = nullptr);

    AccountsTableDataSource* dataSource = nullptr;

    // Drops every row and asks the data source for them again.
    void reloadData();
    int numberOfRows() const { return static_cast<int>(rows_.size()); }
    // The row's view; null for an empty row or a row that does not exist.
    QWidget* viewAtRow(int row) const;
    // The row that holds the view, or -1.
    int rowForView(const QWidget* view) const;

private:
    QVBoxLayout* layout_;
    std::vector<QPointer<QWidget>> rows_;
    std::vector<QPointer<QWidget>> frames_;
};

// The home screen once accounts exist: a card per account, a button to add another, and the device-health (with a
// badge when the device has health issues) and settings buttons. Main thread only.
class AccountsListView : public QWidget,
                         public NibLoadable<std::shared_ptr<AccountsListViewModelProtocol>>,
                         public AccountsTableDataSource,
                         public AccountsListTableCellViewDelegate {
    Q_OBJECT

public:
    // The list's height for one account, and for two or more (then it scrolls).
    static constexpr int kOneCardHeight = 119;
    static constexpr int kTwoCardsHeight = 238;

    explicit AccountsListView(QWidget* parent = nullptr);

    QPointer<QLabel> title;
    QPointer<HoverButton> addAccountButton;
    QPointer<AccountsTableView> tableView;
    QPointer<HoverButton> deviceHealthButton;
    QPointer<QScrollArea> scrollView;
    QPointer<HoverButton> settingsButton;

    void loadInterfaceFile() override;
    void setupView() override;

    int numberOfRows() override;
    std::unique_ptr<QWidget> viewForRow(int row) override;
    void accountCellClicked(AccountsListTableCellView& cell) override;

public Q_SLOTS:
    void addAccountPressed();
    void deviceHealthPressed();
    void settingsPressed();

protected:
    void didBind() override;
    void paintEvent(QPaintEvent* event) override;

private:
    CompiledInterfaceFile<Ui::AccountsListView> ui_;
};

}  // namespace quarnel
