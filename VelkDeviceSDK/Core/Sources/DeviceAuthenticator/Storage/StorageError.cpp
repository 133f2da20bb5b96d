/*
 * Gives each storage error its platform code and its debug text. The private constructor, reached
 * through the header's factories, passes the case's number to the base class, and the text is
 * built from the case name plus the message where the case carries one.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/StorageError.h"

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DebugRendering.h"

namespace velk::sdk {

// The code follows declaration order, from 0 for storageMigrationError to 4 for
// missingAppGroupEntitlement, so reordering the cases changes the codes.
StorageError::StorageError(Kind kind, std::string message, std::shared_ptr<const platform::Error> underlying)
    : platform::Error(kDomain, static_cast<std::int64_t>(kind), {}, {}, std::move(underlying)),
      kind_(kind),
      message_(std::move(message)) {}

std::string StorageError::debugDescription() const {
    std::string text = toString(kind_);
    // The case decides, not the text: a sqliteError with an empty message still gets its
    // parentheses.
    if (hasMessage()) {
        text += "(" + rendering::quoted(message_) + ")";
    }
    return text;
}

const char* toString(StorageError::Kind kind) {
    switch (kind) {
        case StorageError::Kind::storageMigrationError:
            return "storageMigrationError";
        case StorageError::Kind::sqliteError:
            return "sqliteError";
        case StorageError::Kind::generalStorageError:
            return "generalStorageError";
        case StorageError::Kind::itemNotFound:
            return "itemNotFound";
        case StorageError::Kind::missingAppGroupEntitlement:
            return "missingAppGroupEntitlement";
    }
    return "unknown";
}

}  // namespace velk::sdk
