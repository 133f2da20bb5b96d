#pragma once

#include <QString>
#include <QWidget>

#include <memory>

#include "Authenticator/View/Kit/AttributedText.h"

class QLabel;

namespace quarnel {

class MainWindowProviderProtocol;
class NamedColor;
class NamedImage;
class BaseView;

// A short-lived banner at the top of the main window that reports how an account operation went: a rounded box
// with the icon on a block of the accent colour at the left and the message at the right. It fades in, stays three
// seconds and fades away; the user cannot dismiss it. Made only in code. Main thread only.
class EphemeralMessageOverlay final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaximumWidth = 497;
    // Around the icon on the colour block, and around the message.
    static constexpr int kInset = 20;

    EphemeralMessageOverlay(const QString& message, const NamedColor& color, const NamedImage& icon);

    // Makes the banner and hands it to the main window's overlay presentation, which shows it for about five
    // seconds and then removes it; without a main-window content view it is dropped. From another thread the
    // call is queued on the main queue and returns at once.
    static void show(const QString& message, const NamedColor& color, const NamedImage& icon,
                     std::shared_ptr<MainWindowProviderProtocol> mainWindow);
    using QWidget::show;

    QLabel* label() const { return label_; }
    BaseView* colorBar() const { return colorBar_; }
    QLabel* iconView() const { return icon_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int colorBarWidth() const;

    BaseView* colorBar_ = nullptr;
    QLabel* icon_ = nullptr;
    QWidget* container_ = nullptr;
    QLabel* label_ = nullptr;
    QSize iconSize_;
    const NamedColor& color_;
    AttributedText text_;
};

}  // namespace quarnel
