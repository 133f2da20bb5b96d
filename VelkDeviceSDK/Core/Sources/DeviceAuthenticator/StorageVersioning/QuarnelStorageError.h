#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "Platform/Error.h"

namespace velk::sdk {

// The error of the product's storage set-up. Values are equal (and hash alike) when they are the same case.
// As a platform error it has the domain "DeviceAuthenticator.QuarnelStorageError" and the case's position
// as code.
class QuarnelStorageError : public platform::Error {
public:
    enum class Kind {
        // The product's own storage migration failed.
        migrationFailed,
        unsupportedStorageConfig,
        // The storage configuration forbids migrations and a store needs one.
        sdkUninitializedDueToStorageMigrationsNotAllowed,
    };

    static constexpr const char* kDomain = "DeviceAuthenticator.QuarnelStorageError";

    static QuarnelStorageError migrationFailed() { return QuarnelStorageError(Kind::migrationFailed); }
    static QuarnelStorageError unsupportedStorageConfig() { return QuarnelStorageError(Kind::unsupportedStorageConfig); }
    static QuarnelStorageError sdkUninitializedDueToStorageMigrationsNotAllowed() {
        return QuarnelStorageError(Kind::sdkUninitializedDueToStorageMigrationsNotAllowed);
    }

    Kind kind() const { return kind_; }
    bool operator==(const QuarnelStorageError& other) const { return kind_ == other.kind_; }

    // The case name.
    std::string debugDescription() const;

private:
    explicit QuarnelStorageError(Kind kind);
    Kind kind_;
};

const char* toString(QuarnelStorageError::Kind kind);

}  // namespace velk::sdk

template <>
struct std::hash<velk::sdk::QuarnelStorageError> {
    std::size_t operator()(const velk::sdk::QuarnelStorageError& error) const noexcept {
        return std::hash<int>()(static_cast<int>(error.kind()));
    }
};
