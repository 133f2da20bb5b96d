/*
 * Builds the account list screen and the simple table inside it. The screen is the table's data
 * source and each card's delegate: reloadData pulls the row count and cards from it, and a clicked
 * card is traced back to its row, then to an item, which goes to the model as an action. setupView
 * can run again at each model refresh, and it rebuilds all the rows every time. Rows are matched
 * to accounts by index alone.
 */
#include "Authenticator/View/Accounts/AccountsListView.h"

#include <QPainter>

#include "Authenticator/View/Kit/NibLoader.h"
#include "Authenticator/View/Kit/Palette.h"
#include "Authenticator/View/Kit/Texts.h"
#include "ui_AccountsListView.h"

namespace quarnel {

AccountsTableView::AccountsTableView(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    layout_->addStretch();
}

void AccountsTableView::reloadData() {
    // A card may be reloading from inside its own click: the old rows go once the event is over.
    while (layout_->count() > 0) delete layout_->takeAt(0);
    // Deleting a layout item does not delete its widget, so the frames are hidden at once and
    // deleted separately. A card goes with its frame, which is its parent.
    for (const auto& frame : frames_) {
        if (!frame) continue;
        frame->hide();
        frame->deleteLater();
    }
    frames_.clear();
    rows_.clear();
    const int count = dataSource ? dataSource->numberOfRows() : 0;
    for (int row = 0; row < count; ++row) {
        auto view = dataSource->viewForRow(row);
        auto* frame = new QWidget(this);
        frame->setFixedHeight(kRowHeight);
        auto* frameLayout = new QVBoxLayout(frame);
        // The margins leave the card 119 - 4 - 4 = 111 high, with a gap of 8 between neighbouring
        // cards.
        frameLayout->setContentsMargins(0, 4, 0, 4);
        if (view) frameLayout->addWidget(view.get());
        // The frame became the card's owner in addWidget, so the unique_ptr lets go and the
        // QPointer only watches. An empty row still stores a null entry, which keeps rows_ and
        // frames_ on the same indexes.
        rows_.emplace_back(view.release());
        frames_.emplace_back(frame);
        layout_->addWidget(frame);
    }
    layout_->addStretch();
}

QWidget* AccountsTableView::viewAtRow(int row) const {
    if (row < 0 || row >= numberOfRows()) return nullptr;
    return rows_[static_cast<std::size_t>(row)].data();
}

// The null check matters because empty rows hold null entries, and a null view would otherwise
// match the first of them.
int AccountsTableView::rowForView(const QWidget* view) const {
    for (std::size_t row = 0; view && row < rows_.size(); ++row) {
        if (rows_[row] == view) return static_cast<int>(row);
    }
    return -1;
}

AccountsListView::AccountsListView(QWidget* parent) : QWidget(parent) {}

void AccountsListView::loadInterfaceFile() {
    ui_.setUp(*this);
    title = ui_->title;
    addAccountButton = ui_->addAccountButton;
    tableView = ui_->tableView;
    deviceHealthButton = ui_->deviceHealthButton;
    scrollView = ui_->scrollView;
    settingsButton = ui_->settingsButton;
}

// The badge answer arrives on its own time, and this callback is how it reaches the screen.
void AccountsListView::didBind() {
    (*viewModel_)->setOnRefresh(refreshCallback());
}

void AccountsListView::setupView() {
    const auto& model = *viewModel_;
    update();  // the background, "BackgroundColor", is painted by paintEvent

    // The cards lie on the screen's own background.
    scrollView->viewport()->setAutoFillBackground(false);
    scrollView->setFocusPolicy(Qt::NoFocus);  // Tab goes to the cards, which the scroll area brings into sight
    tableView->setAutoFillBackground(false);
    // The source must be set before the reload; without one the table counts zero rows.
    tableView->dataSource = this;
    tableView->reloadData();

    const auto count = model->accounts().size();
    // An empty list keeps the height of one card. Two accounts fill 238, which is 2 x 119, and a
    // third makes the area scroll.
    scrollView->setFixedHeight(count < 2 ? kOneCardHeight : kTwoCardsHeight);

    const auto discoverable = model->deviceHealthDiscoverability();
    // Without an administrator's value the button is shown; only a stored false hides it.
    deviceHealthButton->setVisible(discoverable.value_or(true));
    deviceHealthButton->setBadgeHidden(model->isDeviceHealthBadgeHidden());

    for (auto* iconButton : {deviceHealthButton.data(), settingsButton.data()}) {
        iconButton->applyIconStyle();
        iconButton->setImageHorizontalPadding(8);
        iconButton->setImageVerticalPadding(8);
    }
    deviceHealthButton->setAccessibleName(localized("deviceHealthTitle"));
    settingsButton->setAccessibleName(localized("settings"));

    addAccountButton->applySecondaryStyle();
    addAccountButton->setText(localized("useAnotherAccount"));
}

int AccountsListView::numberOfRows() {
    return static_cast<int>((*viewModel_)->accounts().size());
}

std::unique_ptr<QWidget> AccountsListView::viewForRow(int row) {
    // The bounds check and the lookup use this one copy of the list, so they cannot disagree.
    const auto accounts = (*viewModel_)->accounts();
    // The list may have shrunk since it was counted: a row that no longer exists gets no card.
    if (row < 0 || static_cast<std::size_t>(row) >= accounts.size()) return nullptr;
    auto cell = loadFromNib<AccountsListTableCellView>(accounts[static_cast<std::size_t>(row)]);
    if (!cell) return nullptr;
    cell->delegate = this;
    return cell;
}

void AccountsListView::accountCellClicked(AccountsListTableCellView& cell) {
    // A card that a reload has already dropped is no longer in the table and gives -1, so its late
    // click is ignored.
    const int row = tableView->rowForView(&cell);
    if (row < 0) return;
    const auto accounts = (*viewModel_)->accounts();
    // A sync or a removal may have shortened the list since the cards were made: nothing is selected then.
    if (static_cast<std::size_t>(row) >= accounts.size()) return;
    (*viewModel_)->send(AccountsListAction::selectAccount(accounts[static_cast<std::size_t>(row)]));
}

void AccountsListView::addAccountPressed() {
    (*viewModel_)->send(AccountsListAction::of(AccountsListAction::Kind::addAccount));
}

void AccountsListView::deviceHealthPressed() {
    (*viewModel_)->send(AccountsListAction::of(AccountsListAction::Kind::showDeviceHealth));
}

void AccountsListView::settingsPressed() {
    (*viewModel_)->send(AccountsListAction::of(AccountsListAction::Kind::showSettings));
}

void AccountsListView::paintEvent(QPaintEvent* /*event*/) {
    QPainter(this).fillRect(rect(), Palette::backgroundColor().resolvedFor(this));
}

}  // namespace quarnel
