#pragma once

#include "Platform/Dispatch.h"

namespace quarnel {

// The main queue over Qt's event loop: each item is posted to the application object as a queued call, so it
// runs on the thread that made the QCoreApplication, in the order posted. Install it with
// platform::MainQueue::setExecutor once the application object exists.
class QtMainExecutor final : public platform::MainExecutor {
public:
    void post(platform::DispatchWork work) override;
    bool isMainThread() const override;
};

}  // namespace quarnel
