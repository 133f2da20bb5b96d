/*
 * Shows the stack's presented screen in a single grid cell, with passing overlays above it. An
 * operation changes stack_ first and then gives the resulting Change to apply(), which places the
 * shown view, releases dropped ones, and fades or takes out the leaving one. Since stack_ is ahead
 * of the display during a fade, the clean-up afterwards asks it again what is presented and what
 * may be deleted. Overlays are kept apart in overlays_ and never enter the stack.
 */
#include "Authenticator/View/WindowContentView.h"

#include <algorithm>

#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QPropertyAnimation>

#include "Platform/Dispatch.h"
#include "Authenticator/Utils/RunAfterDelay.h"
#include "Authenticator/View/Kit/BaseView.h"
#include "Authenticator/View/Kit/NibLoader.h"

namespace quarnel {

namespace {

constexpr int kFadeMilliseconds = 1000;
// Counted from the end of the fade-in, so an overlay is on display for about 1 + 3 + 1 = 5
// seconds.
constexpr double kOverlayShownSeconds = 3.0;
constexpr int kOverlayTop = 50;
// An overlay keeps this much of the window free on either side: one wider than the window wraps its text instead.
constexpr int kOverlaySideMargin = 16;

// A widget holds one graphics effect: an opacity effect already there is reused with its current
// value, and one of another kind is deleted by setGraphicsEffect.
QGraphicsOpacityEffect& opacityEffect(QWidget& view) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view.graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(&view);
        view.setGraphicsEffect(effect);
    }
    return *effect;
}

// Fades the view from its opacity now to `to`; `done` runs when the fade ends, unless `context` has gone by then.
void fade(QWidget& view, qreal to, QObject* context, std::function<void()> done) {
    auto& effect = opacityEffect(view);
    // The animation is a child of the effect, which belongs to the view, so deleting the view ends
    // the fade without running `done`.
    auto* animation = new QPropertyAnimation(&effect, "opacity", &effect);
    animation->setDuration(kFadeMilliseconds);
    animation->setStartValue(effect.opacity());
    animation->setEndValue(to);
    QObject::connect(animation, &QPropertyAnimation::finished, context, std::move(done));
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace

WindowContentView::WindowContentView(QWidget* parent)
    : QWidget(parent), layout_(new QGridLayout(this)), onMain_(platform::DispatchQueue::main()) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
}

WindowContentView::~WindowContentView() {
    // Covered screens are out of the view tree, so no parent deletes them.
    for (const auto& view : stack_.history()) {
        // Views that are still children are left to QWidget's destructor. Deleting one clears
        // every QPointer to it, so a view that is twice in the history is deleted once.
        if (view && view->parent() != this) delete view.data();
    }
}

// Null when nothing is presented, and also when the presented widget has been deleted elsewhere.
QWidget* WindowContentView::presented() const {
    onMain_.check();
    return stack_.presented() ? stack_.presented()->data() : nullptr;
}

std::string WindowContentView::presentedViewClassName() const {
    const auto* view = presented();
    if (!view) return {};
    return unqualifiedClassName(view->metaObject()->className()).toStdString();
}

std::vector<QWidget*> WindowContentView::history() const {
    onMain_.check();
    std::vector<QWidget*> views;
    for (const auto& view : stack_.history()) views.push_back(view.data());
    return views;
}

const std::map<std::string, std::size_t>& WindowContentView::tagged() const {
    onMain_.check();
    return stack_.tagged();
}

void WindowContentView::recordTag(const std::string& tag) {
    onMain_.check();
    stack_.recordTag(tag);
}

// The view presented before does not go into the history and stays in the container until remove()
// is called for it.
void WindowContentView::add(QWidget* view, bool below) {
    onMain_.check();
    if (!view) return;
    const auto previous = stack_.add(view);
    place(view, previous ? previous->data() : nullptr, below);
}

void WindowContentView::remove(QWidget* view) {
    onMain_.check();
    if (!view) return;
    // The stack must let go first, because takeOut deletes only a view that stack_ no longer
    // contains.
    stack_.remove(view);
    takeOut(view);
}

void WindowContentView::push(QWidget* view, bool animated) {
    onMain_.check();
    if (view) apply(stack_.push(view), animated);
}

void WindowContentView::pop(bool animated) {
    onMain_.check();
    apply(stack_.pop(), animated);
}

void WindowContentView::popToTag(const std::string& tag, bool animated) {
    onMain_.check();
    apply(stack_.popToTag(tag), animated);
}

void WindowContentView::popToRoot(bool animated) {
    onMain_.check();
    apply(stack_.popToRoot(), animated, /*fadeOutLeaving=*/true);
}

void WindowContentView::replaceRoot(QWidget* view) {
    onMain_.check();
    if (view) apply(stack_.replaceRoot(view), false);
}

void WindowContentView::popToFirst(const std::string& viewClassName, bool animated) {
    onMain_.check();
    const auto name = QString::fromStdString(viewClassName);
    apply(stack_.popToFirst([&](const QPointer<QWidget>& view) {
              // Entries whose widget is already deleted are skipped. The name has to be in the
              // form presentedViewClassName answers.
              return view && unqualifiedClassName(view->metaObject()->className()) == name;
          }),
          animated);
}

// Pushing B over A fades B in on top, then takes A out but keeps it, as it is in the history.
// Popping B puts A underneath, fades B out, then takes B out and deletes it, as the stack has
// dropped it.
void WindowContentView::apply(const Stack::Change& change, bool animated, bool fadeOutLeaving) {
    QPointer<QWidget> leaving;
    if (change.leaving) leaving = *change.leaving;
    QPointer<QWidget> shown;
    if (change.shown) shown = *change.shown;
    if (shown) place(shown, leaving, change.shownBelow);
    for (const auto& released : change.released) {
        // The leaving view is passed over here: it may still have to fade, and takeOut deletes it
        // afterwards.
        if (released && released != leaving) released->deleteLater();
    }

    // After a fade the leaving view goes, unless it has been presented again in the meantime.
    QPointer<WindowContentView> container(this);
    auto cleanUp = [container, leaving] {
        if (!container || !leaving || container->presented() == leaving) return;
        container->takeOut(leaving);
    };
    if (animated && shown && !change.shownBelow) {
        // A pushed view fades in over the one it covers, which stays visible until the fade is over.
        opacityEffect(*shown).setOpacity(0);
        fade(*shown, 1.0, this, std::move(cleanUp));
    } else if (!leaving) {
        return;
    } else if (!animated || leaving->parent() != this) {
        takeOut(leaving);
    } else if (fadeOutLeaving) {
        fadeOut(*leaving, std::move(cleanUp));
    } else {
        fade(*leaving, 0.0, this, std::move(cleanUp));
    }
}

void WindowContentView::place(QWidget* view, QWidget* relativeTo, bool below) {
    // setParent hides a widget, so the show() below is needed even for one that was visible
    // before.
    if (view->parent() != this) view->setParent(this);
    // A view shown again after a fade-out is seen whole.
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect())) effect->setOpacity(1);
    // All screens share one cell, so two of them overlap at full size during a fade.
    layout_->addWidget(view, 0, 0);
    view->show();
    if (below && relativeTo && relativeTo->parent() == this) {
        view->stackUnder(relativeTo);
    } else {
        view->raise();
    }
    // raise() may have put the view over the overlays, so they are brought to the front again.
    placeOverlays();
}

void WindowContentView::takeOut(QWidget* view) {
    if (view->parent() == this) {
        layout_->removeWidget(view);
        view->setParent(nullptr);
    }
    // Hidden on purpose: adding the view to the layout may have queued a show for the next turn, which would map
    // a view without a parent as a window of its own.
    view->hide();
    // A covered view lives on without a parent. Deletion waits for the event loop, so a handler of
    // the view that is still running can finish.
    if (!stack_.contains(view)) view->deleteLater();
}

// Takes over the overlay, which takeOut deletes at the end because it is not in the stack. The
// completion runs after the fade-out, and not at all when the container or the overlay is gone
// before that.
void WindowContentView::showOverlay(std::unique_ptr<QWidget> overlay, std::function<void()> completion) {
    onMain_.check();
    if (!overlay) return;
    auto* view = overlay.release();
    view->setParent(this);
    overlays_.emplace_back(view);
    opacityEffect(*view).setOpacity(0);
    view->adjustSize();
    view->show();
    placeOverlays();

    QPointer<WindowContentView> container(this);
    QPointer<QWidget> shown(view);
    fade(*view, 1.0, this, [container, shown, completion = std::move(completion)]() mutable {
        runAfterDelay(kOverlayShownSeconds, [container, shown, completion = std::move(completion)]() mutable {
            if (!container || !shown) return;
            fade(*shown, 0.0, container.data(), [container, shown, completion = std::move(completion)] {
                if (!container || !shown) return;
                container->takeOut(shown);
                if (completion) completion();
            });
        });
    });
}

void WindowContentView::placeOverlays() {
    // takeOut clears the parent, so a finished overlay drops out of the list here at the next
    // placement.
    std::erase_if(overlays_, [this](const QPointer<QWidget>& overlay) { return !overlay || overlay->parent() != this; });
    // In a window 400 wide, 368 are available: an overlay that wants 500 gets 368 and sits at x =
    // 16, one that wants 200 keeps it and sits at x = 100. The lower bound of 1 keeps the width
    // positive in a window of 32 or less.
    const int available = std::max(1, width() - 2 * kOverlaySideMargin);
    for (const auto& overlay : overlays_) {
        const int overlayWidth = std::min(overlay->sizeHint().width(), available);
        // The height is asked for the width just chosen, so text that wraps in a narrow window
        // gets the room it needs.
        overlay->resize(overlayWidth, overlay->hasHeightForWidth() ? overlay->heightForWidth(overlayWidth)
                                                                    : overlay->sizeHint().height());
        overlay->move((width() - overlay->width()) / 2, kOverlayTop);
        overlay->raise();
    }
}

void WindowContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The grid layout resizes the screens, but overlays are outside it and must be centred again
    // by hand.
    placeOverlays();
}

}  // namespace quarnel
