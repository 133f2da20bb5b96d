#pragma once

#include <cstddef>
#include <functional>

#include "Platform/Error.h"

namespace quarnel {

// Why the inline offer to add an account ended without one: the user declined. It carries no text of its own. As a
// platform error: the domain kDomain and the case's position in Kind as the code.
class InlineAddAccountFlowError : public platform::Error {
public:
    enum class Kind { cancelled };

    static constexpr const char* kDomain = "Quarnel.InlineAddAccountFlowError";

    // Implicit, so a case reads as its error where one is expected.
    InlineAddAccountFlowError(Kind kind);

    Kind kind() const { return kind_; }

    bool operator==(const InlineAddAccountFlowError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

}  // namespace quarnel

template <>
struct std::hash<quarnel::InlineAddAccountFlowError> {
    std::size_t operator()(const quarnel::InlineAddAccountFlowError& error) const noexcept {
        return std::hash<int>()(static_cast<int>(error.kind()));
    }
};
