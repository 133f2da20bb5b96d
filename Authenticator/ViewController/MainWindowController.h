#pragma once

#include <QMainWindow>
#include <QPointer>

#include "Authenticator/View/Kit/NibLoadable.h"
#include "Authenticator/View/WindowContentView.h"

namespace Ui {
class MainWindowController;
}  // namespace Ui

namespace quarnel {

// The main window and its controller in one widget, loaded from the interface file "MainWindowController": a
// title and a close button only, the application's name as title, the "BackgroundColor" background, and the
// screen stack (`contentView`) as its content. Main thread only.
class MainWindowController : public QMainWindow, public NibView {
    Q_OBJECT

public:
    explicit MainWindowController(QWidget* parent = nullptr);

    // The screen stack the interface file connects; empty until the file is loaded.
    QPointer<WindowContentView> contentView;

    // Sets the window up once, after its interface file has been read.
    void windowDidLoad();

    void loadInterfaceFile() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    // The window has no view model; windowDidLoad is its set-up.
    void setupView() override {}

    CompiledInterfaceFile<Ui::MainWindowController> ui_;
};

}  // namespace quarnel
