#include "VelkJWT/KeyFetchTimes.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Platform/Keychain.h"
#include "VelkJWT/VelkJWTValidator.h"

namespace velk::jwt {

namespace {

platform::KeychainQuery timeQuery(const std::string& identifier) {
    platform::KeychainQuery query;
    query.itemClass = platform::kSecClassGenericPassword;
    query.account = identifier;
    query.useDataProtectionKeychain = true;
    return query;
}

std::optional<platform::Bytes> storedTime(PublicKeyStorageProtocol* keyStore, const std::string& identifier) {
    if (keyStore) {
        try {
            return keyStore->data(identifier);
        } catch (const std::exception&) {
            return std::nullopt;  // nothing stored, or a store that cannot answer: fetch again
        }
    }
    platform::KeychainQuery query = timeQuery(identifier);
    query.returnData = true;
    query.matchLimit = platform::kSecMatchLimitOne;
    std::vector<platform::KeychainItem> items;
    if (platform::Keychain::standard()->copyMatching(query, &items) != platform::errSecSuccess || items.empty()) {
        return std::nullopt;
    }
    return items.front().data;
}

// Whole seconds since 1970, digits only.
std::optional<platform::Date> parseSeconds(const platform::Bytes& bytes) {
    const std::string text = platform::stringFromBytes(bytes);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    std::int64_t seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return platform::Date(static_cast<double>(seconds));
}

}  // namespace

std::string KeyFetchTimes::identifier(const std::string& keyTag) {
    const std::string prefix = VelkJWTValidator::kKeyTagPrefix;
    const std::string rest = keyTag.starts_with(prefix) ? keyTag.substr(prefix.size()) : keyTag;
    return prefix + "fetched." + rest;
}

std::optional<platform::Date> KeyFetchTimes::fetched(const std::string& keyTag) const {
    const auto bytes = storedTime(keyStore_, identifier(keyTag));
    if (!bytes) return std::nullopt;
    return parseSeconds(*bytes);
}

bool KeyFetchTimes::isFresh(const std::string& keyTag, platform::Date now) const {
    const auto when = fetched(keyTag);
    if (!when) return false;
    // A time after now (the clock was set back) is not trusted to keep the key any longer.
    const double age = now.timeIntervalSince1970() - when->timeIntervalSince1970();
    return age >= 0 && age < kRefreshInterval;
}

void KeyFetchTimes::record(const std::string& keyTag, platform::Date when) const {
    const double seconds = std::floor(when.timeIntervalSince1970());
    if (!(seconds >= 0 && seconds < 9.0e18)) return;
    const platform::Bytes text = platform::bytesFromString(std::to_string(static_cast<std::int64_t>(seconds)));
    const std::string id = identifier(keyTag);
    if (keyStore_) {
        try {
            keyStore_->save(text, id);
        } catch (const std::exception&) {
            // Not kept: the key is fetched again on its next use.
        }
        return;
    }
    auto keychain = platform::Keychain::standard();
    // Not kept when either fails: the key is fetched again on its next use.
    (void)keychain->deleteMatching(timeQuery(id));
    platform::KeychainQuery item = timeQuery(id);
    item.valueData = text;
    (void)keychain->add(item);
}

void KeyFetchTimes::forget(const std::string& keyTag) const {
    const std::string id = identifier(keyTag);
    if (keyStore_) {
        try {
            keyStore_->deleteWith(id);
        } catch (const std::exception&) {
            // An entry left behind is only read together with its key, which is gone.
        }
        return;
    }
    // An entry left behind is only read together with its key, which is gone.
    (void)platform::Keychain::standard()->deleteMatching(timeQuery(id));
}

}  // namespace velk::jwt
