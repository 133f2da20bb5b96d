#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace quarnel {

// What the launch waits for before it can show the first screen.
enum class LaunchWait {
    openingKeychain,      // the first look at the keychain has not answered yet
    keychainLocked,       // the Secret Service holding the keychain's master key is locked
    noSecretService,      // no Secret Service answers on the session bus
    keychainFileRefused,  // a keychain file cannot be read or written by the user (the file is named)
    keychainKeyFileRefused,  // the file keeping the keychain's master key is not the user's alone (it is named)
    diskFull,             // the data folder's disk is full (the folder is named)
    folderRefusesWrites,  // the data folder does not take changes (the folder is named)
};

// The main window's only screen while the launch waits for the keychain: what it waits for, what the user can do
// about it, and a button that looks again at once. Made only in code. Main thread only.
class LaunchWaitingView final : public QWidget {
public:
    explicit LaunchWaitingView(std::function<void()> tryAgain, QWidget* parent = nullptr);

    // Shows the wait; path is the file (keychainFileRefused, keychainKeyFileRefused) or folder (diskFull) that the text
    // names.
    void show(LaunchWait wait, const QString& path = {});
    using QWidget::show;

    QLabel* title() const { return title_; }
    QLabel* detail() const { return detail_; }
    QPushButton* tryAgainButton() const { return tryAgain_; }

private:
    QLabel* title_;
    QLabel* detail_;
    QPushButton* tryAgain_;
};

}  // namespace quarnel
