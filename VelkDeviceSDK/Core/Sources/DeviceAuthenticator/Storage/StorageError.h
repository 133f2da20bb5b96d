#pragma once

#include <memory>
#include <string>
#include <utility>

#include "Platform/Error.h"

namespace velk::sdk {

// The storage layer's error. It has no text of its own: callers see it wrapped in
// DeviceAuthenticatorError::storageError, which gives each case its text. As a platform error it
// carries the domain "DeviceAuthenticator.StorageError" and its case's position as code.
class StorageError : public platform::Error {
public:
    enum class Kind {
        storageMigrationError,
        sqliteError,
        generalStorageError,
        itemNotFound,
        missingAppGroupEntitlement
    };

    static constexpr const char* kDomain = "DeviceAuthenticator.StorageError";

    static StorageError storageMigrationError(std::string message) {
        return StorageError(Kind::storageMigrationError, std::move(message));
    }
    static StorageError sqliteError(std::string message) { return StorageError(Kind::sqliteError, std::move(message)); }
    // underlying: the failure behind it, when one is known (a keychain that could not be read, say).
    static StorageError generalStorageError(std::string message,
                                            std::shared_ptr<const platform::Error> underlying = nullptr) {
        return StorageError(Kind::generalStorageError, std::move(message), std::move(underlying));
    }
    // No entry exists for a key.
    static StorageError itemNotFound() { return StorageError(Kind::itemNotFound, {}); }
    // The application group's shared storage cannot be opened.
    static StorageError missingAppGroupEntitlement() { return StorageError(Kind::missingAppGroupEntitlement, {}); }

    Kind kind() const { return kind_; }
    // The carried message; empty for the two cases without one.
    const std::string& message() const { return message_; }
    bool hasMessage() const { return kind_ != Kind::itemNotFound && kind_ != Kind::missingAppGroupEntitlement; }

    // "sqliteError(\"text\")", "itemNotFound".
    std::string debugDescription() const;

    // Same case and same message.
    bool operator==(const StorageError& other) const { return kind_ == other.kind_ && message_ == other.message_; }

private:
    StorageError(Kind kind, std::string message, std::shared_ptr<const platform::Error> underlying = nullptr);

    Kind kind_;
    std::string message_;
};

const char* toString(StorageError::Kind kind);

}  // namespace velk::sdk
