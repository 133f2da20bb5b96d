#pragma once

#include <QWidget>
#include <memory>

#include "Authenticator/View/Welcome/FirstScreenViewModel.h"

namespace quarnel {

// The bottom screen of the main window. It shows nothing; each time it is put into the window (when it is made,
// and whenever the window goes back down to it) it reports, in a later turn of the main queue, which screen the
// window must show. A view taken out again before that turn reports nothing. Made in code, never from an
// interface file. Main thread.
class FirstScreenView : public QWidget {
    Q_OBJECT

public:
    explicit FirstScreenView(std::shared_ptr<FirstScreenViewModelProtocol> viewModel, QWidget* parent = nullptr);

    const std::shared_ptr<FirstScreenViewModelProtocol>& viewModel() const { return viewModel_; }

protected:
    bool event(QEvent* event) override;

private:
    const std::shared_ptr<FirstScreenViewModelProtocol> viewModel_;
};

}  // namespace quarnel
