#pragma once

#include <string>

namespace quarnel {

// Receives the application's links and starts a sign-in for each challenge link.
class CustomURLHandlingCoordinatorProtocol {
public:
    virtual ~CustomURLHandlingCoordinatorProtocol() = default;
    // One delivered link, as raw text.
    virtual void handleAppleEvent(const std::string& eventURL) = 0;
    // Marks the coordinator registered and installs it as the URL-event handler; repeating it is harmless.
    virtual void install() = 0;
    virtual bool registered() const = 0;
};

}  // namespace quarnel
