#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Authenticator/Manager/Storage/UserDefaultsManager.h"
#include "Platform/Bytes.h"

namespace quarnel {

// User and org records live in the application group's suite under their identifiers, beside the keys of the
// suite's other writers: the trace identifier, the device-health cache, the legacy settings record, the device
// SDK's entries and the token library's key cache. An identifier comes from the org's tokens, so one that is empty
// or equal to such a key (or under one of their prefixes) is refused: stored there, it would overwrite another
// writer's entry, or another org's record through it.
[[nodiscard]] bool isReservedRecordKey(std::string_view identifier);

// The storage steps both record stores share; each store logs and reports the outcome in its own words.
namespace account_record_suite {

enum class SaveOutcome { saved, notEncodable, failed };

// Writes the record's JSON, encrypted, under key. notEncodable when a text of it is not UTF-8.
template <class Record>
SaveOutcome save(UserDefaultsManagerProtocol& suite, const std::string& key, const Record& record);
// The decrypted bytes under key; none when nothing is there or the suite fails (which may wipe it, as its
// recovery rule says).
std::optional<platform::Bytes> read(UserDefaultsManagerProtocol& suite, const std::string& key);
// Removes the entry; false when the suite cannot be opened or written.
[[nodiscard]] bool remove(UserDefaultsManagerProtocol& suite, const std::string& key);

}  // namespace account_record_suite
}  // namespace quarnel
