#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

#include "Authenticator/View/PageBlocked/PageBlockedViewModel.h"

class QLabel;

namespace quarnel {

class StyledButton;

// The page-blocked notice: a warning, the explanation and advice, the blocked page's host, when it happened, and
// Close. A fixed 600 x 540 screen that scrolls vertically when its texts need more room. The host is outside
// text: shown as given, as plain text, wrapped rather than cut. Main thread only.
class PageBlockedView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kStackMargin = 43;
    static constexpr int kSectionSpacing = 24;
    static constexpr int kWarningIconSide = 32;
    static constexpr int kLineIconSide = 22;
    static constexpr int kDateLineBottomMargin = 31;

    explicit PageBlockedView(std::shared_ptr<PageBlockedViewModel> model, QWidget* parent = nullptr);

    const std::shared_ptr<PageBlockedViewModel>& model() const { return model_; }

private:
    QWidget* makeStack();

    const std::shared_ptr<PageBlockedViewModel> model_;
    QPointer<QLabel> hostText_;
    QPointer<QLabel> dateText_;
    QPointer<StyledButton> closeButton_;
};

}  // namespace quarnel
