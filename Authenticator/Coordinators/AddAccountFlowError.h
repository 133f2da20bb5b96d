#pragma once

#include <optional>
#include <string>

#include "Authenticator/Manager/EnrollmentError.h"
#include "Platform/Error.h"

namespace quarnel {

// Why the add-account flow itself ended without an account. As a platform error: the domain kDomain, the case's
// position in Kind as the code and the case's name as the description.
class AddAccountFlowError : public platform::Error, public PresentableError {
public:
    enum class Kind { invalidURL, cancelled };

    static constexpr const char* kDomain = "Quarnel.AddAccountFlowError";

    // Implicit, so a case reads as its error where one is expected.
    AddAccountFlowError(Kind kind);

    Kind kind() const { return kind_; }
    // "weCouldntFindYourSignInURL" or "Cancelled".
    std::optional<std::string> presentableMessageKey() const override;

    bool operator==(const AddAccountFlowError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

const char* toString(AddAccountFlowError::Kind kind);

}  // namespace quarnel
