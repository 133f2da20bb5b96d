#pragma once

#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

#include "Authenticator/View/Kit/BaseView.h"
#include "Authenticator/View/Kit/HoverButton.h"
#include "Authenticator/View/Kit/NibLoadable.h"

namespace Ui {
class ConfirmationDialog;
}  // namespace Ui

namespace quarnel {

enum class ConfirmationDialogAction { cancel, proceed };

// A destructive step's question about one account, over a picture of the screen it covers. Main thread.
class ConfirmationDialogViewModelProtocol {
public:
    virtual ~ConfirmationDialogViewModelProtocol() = default;
    virtual const QImage& background() const = 0;
    virtual const QString& title() const = 0;
    virtual const QString& email() const = 0;
    virtual const QString& cancel() const = 0;
    virtual const QString& proceed() const = 0;
    // Hands the action to the handler; nothing without one.
    virtual void send(ConfirmationDialogAction action) = 0;
};

// The texts are the presenting flow's, already localised; the picture is the main window's content at the moment.
class ConfirmationDialogViewModel final : public ConfirmationDialogViewModelProtocol {
public:
    ConfirmationDialogViewModel(QImage background, QString title, QString email, QString cancel, QString proceed)
        : background_(std::move(background)),
          title_(std::move(title)),
          email_(std::move(email)),
          cancel_(std::move(cancel)),
          proceed_(std::move(proceed)) {}

    const QImage& background() const override { return background_; }
    const QString& title() const override { return title_; }
    const QString& email() const override { return email_; }
    const QString& cancel() const override { return cancel_; }
    const QString& proceed() const override { return proceed_; }
    void send(ConfirmationDialogAction action) override {
        if (handler) handler(action);
    }

    std::function<void(ConfirmationDialogAction)> handler;

private:
    QImage background_;
    QString title_;
    QString email_;
    QString cancel_;
    QString proceed_;
};

// A full-window question over a dimmed picture of the screen it covers. It does not remove itself: the presenting
// flow goes back or goes on. Main thread only.
class ConfirmationDialog : public QWidget, public NibLoadable<std::shared_ptr<ConfirmationDialogViewModelProtocol>> {
    Q_OBJECT

public:
    static constexpr qreal kDimmingOpacity = 0.5;

    explicit ConfirmationDialog(QWidget* parent = nullptr);

    QPointer<QLabel> background;
    QPointer<BaseView> dimming;
    QPointer<HoverButton> cancelButton;
    QPointer<HoverButton> confirmationButton;
    QPointer<QLabel> prompt;
    QPointer<QLabel> email;
    QPointer<QFrame> dialogBox;

    void loadInterfaceFile() override;
    void setupView() override;

public Q_SLOTS:
    void cancelPressed();
    void proceedPressed();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layOut();

    CompiledInterfaceFile<Ui::ConfirmationDialog> ui_;
};

}  // namespace quarnel
