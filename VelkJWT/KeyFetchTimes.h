#pragma once

#include <optional>
#include <string>

#include "Platform/Date.h"
#include "VelkJWT/PublicKeyStorageProtocol.h"

namespace velk::jwt {

// When each cached org key was last found in its org's key set. The time lives beside the key: in the
// validator's key store when it has one, else as a keychain generic password (no service), under the key's tag
// with "fetched." after the prefix ("com.velk.jwt.fetched.<issuer digest>.<kid>"), as decimal seconds since
// 1970. A key without a readable time counts as never fetched, so keys cached before times were kept are
// checked on first use.
class KeyFetchTimes {
public:
    // How long a cached key is used without asking its org again.
    static constexpr double kRefreshInterval = 24 * 60 * 60;

    // keyStore null: the keychain.
    explicit KeyFetchTimes(PublicKeyStorageProtocol* keyStore) : keyStore_(keyStore) {}

    // The identifier of the time of the key under this tag.
    static std::string identifier(const std::string& keyTag);

    // Whether the key under the tag was fetched less than kRefreshInterval before now (and not after it).
    [[nodiscard]] bool isFresh(const std::string& keyTag, platform::Date now) const;
    [[nodiscard]] std::optional<platform::Date> fetched(const std::string& keyTag) const;
    // A time that cannot be written is dropped: the key is then fetched again on its next use.
    void record(const std::string& keyTag, platform::Date when) const;
    void forget(const std::string& keyTag) const;

private:
    PublicKeyStorageProtocol* keyStore_;
};

}  // namespace velk::jwt
