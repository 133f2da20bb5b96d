#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "Authenticator/View/Kit/AttributedText.h"

class QLabel;
class QPushButton;

namespace quarnel {

class NamedColor;
class NamedImage;

// Everything a warning banner shows.
struct AlertOverlayViewModel {
    // The fill of the box and the colour of its border.
    const NamedColor* backgroundColor = nullptr;
    AttributedText message;
    const NamedImage* icon = nullptr;
    // Becomes the message label's object name, by which tests and accessibility tools find it.
    std::optional<QString> identifier;
    // Whether the close button shows.
    bool dismissable = false;
    // Called when the close button is pressed; the banner does not remove itself.
    std::function<void()> onDismiss;

    // The banners' message look: medium 14-pixel system font, 7 pixels between lines, in the colour.
    static AttributedText attributedMessage(const QString& text, const NamedColor& color);
};

// A warning banner laid over the top of a screen: a rounded box in the view model's colour with the icon at the top
// left, the wrapped message beside it and an optional close button at the top right. Its height follows the message.
// Made only in code. Main thread only.
class AlertOverlay final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 400;
    static constexpr int kTop = 50;
    // The width the message wraps in: 12 + 20 + 10 on the left of it, 40 on the right.
    static constexpr int kMessageWidth = kWidth - 12 - 20 - 10 - 40;

    explicit AlertOverlay(AlertOverlayViewModel viewModel);

    const AlertOverlayViewModel& viewModel() const { return viewModel_; }
    QLabel* messageLabel() const { return message_; }
    QLabel* iconView() const { return icon_; }
    QPushButton* closeButton() const { return close_; }

    // Places the banner in the parent: 400 wide, 50 below its top, centred, kept there as the parent resizes.
    void showIn(QWidget& parent);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

public Q_SLOTS:
    void dismissPressed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setupView();
    void place();
    void showCrossInTextColour();

    AlertOverlayViewModel viewModel_;
    QLabel* icon_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* close_ = nullptr;
    QPointer<QWidget> host_;
};

}  // namespace quarnel
