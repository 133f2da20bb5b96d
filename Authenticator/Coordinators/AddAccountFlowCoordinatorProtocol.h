#pragma once

#include <optional>
#include <string>

#include "Authenticator/Coordinators/FlowResults.h"

namespace quarnel {

// Adds an account: org URL, browser sign-in, enrolment. The owner sets the completion (or none), then calls
// submitOrgURL with the prefilled URL when there is one, else showEnterOrgURL.
class AddAccountFlowCoordinatorProtocol {
public:
    virtual ~AddAccountFlowCoordinatorProtocol() = default;
    virtual const std::optional<std::string>& prefilledOrgURL() const = 0;
    virtual void setPrefilledOrgURL(std::optional<std::string> url) = 0;
    virtual const AddAccountCompletion& completion() const = 0;
    virtual void setCompletion(AddAccountCompletion completion) = 0;
    virtual void submitOrgURL(const std::string& orgURL) = 0;
    virtual void showEnterOrgURL() = 0;

    // Starts the flow as its owner does, after setting the completion: at the prefilled URL when there is one,
    // otherwise at the sign-in URL screen.
    void start() {
        if (const auto url = prefilledOrgURL()) {
            submitOrgURL(*url);
        } else {
            showEnterOrgURL();
        }
    }
};

}  // namespace quarnel
