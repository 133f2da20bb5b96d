#pragma once

#include <memory>

namespace velk::sdk {
class RemediationStepMessage;
}  // namespace velk::sdk

namespace quarnel {

// Reacts to a message the device SDK raised during a sign-in.
class RemediationMessageStepCoordinatorProtocol {
public:
    virtual ~RemediationMessageStepCoordinatorProtocol() = default;
    virtual void handleMessageStep(std::shared_ptr<velk::sdk::RemediationStepMessage> step) = 0;
};

}  // namespace quarnel
