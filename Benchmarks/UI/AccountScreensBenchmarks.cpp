// What the account screens cost: the list's set-up with 1, 10 and 100 accounts, a click on a card up to the set-up
// details, and the main window's first paint showing the list (against BM_EmptyWidgetFirstPaint, an empty widget
// painted once in the same run).
#include "Authenticator/Tests/UI/AccountScreensFakes.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>

#include <memory>

#include <benchmark/benchmark.h>

#include "Authenticator/Coordinators/MainWindowProvider.h"
#include "Authenticator/View/Accounts/AccountDetailView.h"
#include "Authenticator/View/Accounts/AccountsListView.h"
#include "Authenticator/View/Kit/NibLoader.h"
#include "Authenticator/View/WindowContentViewProtocol.h"
#include "Authenticator/ViewController/MainWindowController.h"

namespace {

using namespace quarnel;

// Answers at once that the device is healthy.
class HealthyDevice : public DeviceHealthManagerProtocol {
public:
    // Drops its callback without calling it. Only hasHealthIssues answers, and it does so before
    // returning, so no waiting is needed for its result.
    void evaluateHealth(const DeviceAttributes&, std::function<void(DeviceHealthResult)>) override {}
    void hasHealthIssues(const DeviceAttributes&, std::function<void(bool)> completion) override { completion(false); }
};

// Every model made here shares the one account list but gets its own sync, attributes and device
// health objects. The list is declared last, yet its initializer still runs before the constructor
// body fills it.
struct ListServices {
    explicit ListServices(int accounts) { list->set(uitest::makeItems(accounts)); }
    std::shared_ptr<AccountsListViewModel> model() const {
        return AccountsListViewModel::make(std::make_shared<uitest::RecordingSync>(), nullptr,
                                           std::make_shared<uitest::FixedAttributes>(),
                                           std::make_shared<HealthyDevice>(), list, nullptr,
                                           platform::UserDefaults::standard());
    }
    std::shared_ptr<uitest::SettableAccountList> list = std::make_shared<uitest::SettableAccountList>();
};

void BM_AccountsListSetUp(benchmark::State& state) {
    // The argument is the number of accounts: 1, 10 or 100, as registered below.
    const ListServices services(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto view = loadFromNib<AccountsListView>(services.model());
        benchmark::DoNotOptimize(view.get());
        // Tearing the view down and handling the events it leaves behind stay off the clock.
        // Without draining them in each iteration, they would pile up or run inside a later timed
        // set-up.
        state.PauseTiming();
        view.reset();
        QCoreApplication::processEvents();  // the badge answers and the released cards
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AccountsListSetUp)->Arg(1)->Arg(10)->Arg(100);

void BM_AccountsListToDetails(benchmark::State& state) {
    const ListServices services(3);
    auto biometrics = std::make_shared<uitest::FixedBiometrics>();
    auto users = std::make_shared<uitest::UserRecords>();
    auto model = services.model();
    std::unique_ptr<AccountDetailView> details;
    // The handler holds references to this function's locals and leaves the new view in `details`,
    // which is how the loop gets hold of it. It reads action.item unchecked, so it suits only
    // actions that carry an account.
    model->setHandler([&](AccountsListAction action) {
        details = loadFromNib<AccountDetailView>(
            std::make_shared<AccountDetailViewModel>(*action.item, biometrics, users));
    });
    auto list = loadFromNib<AccountsListView>(model);
    list->resize(600, 540);
    const QPointF inside(10, 10);
    for (auto _ : state) {
        // The badge's refresh rebuilds the cards: the first row's card is looked up each time.
        auto* card = list->tableView->viewAtRow(0);
        // Only the release is sent, with no press before it. LeftButton is the button that
        // changed, and NoButton says that none is still held down.
        QMouseEvent release(QEvent::MouseButtonRelease, inside, card->mapToGlobal(inside), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        // sendEvent delivers the event before it returns, so whatever the card does directly in
        // response is inside the timed part.
        QCoreApplication::sendEvent(card, &release);
        benchmark::DoNotOptimize(details.get());
        state.PauseTiming();
        // Dropped in each iteration so that the next click starts without a details view, and its
        // destruction is not timed.
        details.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AccountsListToDetails);

void BM_MainWindowWithTheListFirstPaint(benchmark::State& state) {
    const ListServices services(3);
    for (auto _ : state) {
        // A new provider per iteration, so creating the window is measured along with filling and
        // painting it.
        MainWindowProvider provider;
        provider.showWindow();
        auto view = loadFromNib<AccountsListView>(services.model());
        // The pointer is released to the content view, so `view` is empty from here on and must
        // not be used.
        provider.windowContentView()->push(view.release(), false);
        auto* window = provider.windowController();
        QImage image(window->size(), QImage::Format_ARGB32_Premultiplied);
        // render paints straight into the image during the call, so the measurement does not wait
        // for the window system to deliver a paint event.
        window->render(&image);
        benchmark::DoNotOptimize(image.constBits());
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MainWindowWithTheListFirstPaint);

}  // namespace
