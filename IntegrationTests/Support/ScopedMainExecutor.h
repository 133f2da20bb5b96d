#pragma once

// Test support: the main queue's executor installed for the life of an object. Header-only; used by test binaries
// only.

#include <memory>
#include <utility>

#include "Platform/Dispatch.h"

namespace quarnel::testsupport {

// Installs the executor (a run loop the test pumps, or none, so that no thread counts as the main one) and puts the
// one installed before back at the end, so that a later suite of the same process does not find this test's thread
// taken for the main thread.
class ScopedMainExecutor {
public:
    explicit ScopedMainExecutor(std::shared_ptr<platform::MainExecutor> executor)
        : previous_(platform::MainQueue::executor()) {
        platform::MainQueue::setExecutor(std::move(executor));
    }
    ~ScopedMainExecutor() { platform::MainQueue::setExecutor(std::move(previous_)); }
    ScopedMainExecutor(const ScopedMainExecutor&) = delete;
    ScopedMainExecutor& operator=(const ScopedMainExecutor&) = delete;

private:
    std::shared_ptr<platform::MainExecutor> previous_;
};

}  // namespace quarnel::testsupport
