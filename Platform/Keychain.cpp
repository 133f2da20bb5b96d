/*
 * Adds, finds, updates and deletes keychain items, stores certificate and key pairs, and generates
 * key pairs, all over a transactional KeychainStore. Entry points check parameters and access
 * groups first, prepare attributes and secrets outside the store, then compare and write inside
 * one write transaction so that a duplicate check and its insert see the same state. A search
 * copies its rows out of the store as Match records, asks the user where needed, and turns them
 * into results. Because prompts run outside transactions, an update decides on guards first and
 * checks again while writing that they are unchanged. Keys decoded by searches are cached per
 * store generation, and one shared Keychain sits in a slot guarded by a mutex.
 */
#include "Platform/Keychain.h"

#include <openssl/evp.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "Platform/AppMetadata.h"
#include "Platform/Encoding.h"
#include "Platform/KeyRefInternal.h"
#include "Platform/KeychainAccess.h"
#include "Platform/NeverDestroyed.h"

namespace platform {

// A private key as decoded from its item, before the protection of a particular read is attached. Outside the
// anonymous namespace because Keychain::DecodedKeys, a class with linkage, holds them.
struct DecodedKey {
    // For a private key the cached handle has an empty protection; resultFor attaches the
    // protection of the current read, so one decoded key serves reads with different contexts and
    // prompts.
    KeyRef key;
    // Kept beside the key because a cache hit skips reading the secret, which is where the
    // verifier is stored.
    std::optional<Bytes> applicationPasswordVerifier;
};

namespace {

// Guards the pointer in standardSlot, not the keychain it points to. Code that touches the slot
// takes this lock first.
std::mutex& standardMutex() {
    static std::mutex mutex;
    return mutex;
}

// Null until standard() fills it or another keychain is installed. It returns a reference so that
// callers holding the lock can replace the pointer as well as read it.
std::shared_ptr<Keychain>& standardSlot() {
    static auto& keychain = platform::neverDestroyed(std::shared_ptr<Keychain>());
    return keychain;
}

// Applies when an item is given neither an accessibility nor an access control.
constexpr KeychainAccessibility kDefaultAccessibility = KeychainAccessibility::whenUnlocked;

// A SHA-1 digest is 20 bytes long, so the buffer has its final size before hashing and the
// reported length is not used.
Bytes sha1(const Bytes& data) {
    Bytes digest(20);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha1(), nullptr);
    return digest;
}

// 16 random bytes give an id of 32 lower-case hex digits. The id also serves as the item's
// persistent reference and as its key in the decoded-key cache.
std::string newItemId() {
    return encoding::hexLower(randomBytes(16));
}

// An unset wanted value accepts anything, but a set one does not accept an unset actual: wanted
// "a" against no value is false, because an empty optional differs from one that holds a value.
template <class T>
bool matchesIfSet(const std::optional<T>& wanted, const std::optional<T>& actual) {
    return !wanted || wanted == actual;
}

// Whether a stored item answers a query. Attributes that do not belong to the item's class are ignored.
bool matches(const KeychainAttributes& query, const KeychainAttributes& item) {
    // These three attributes are compared for items of every class; the switch adds those of the
    // item's own class.
    if (!matchesIfSet(query.accessGroup, item.accessGroup) || !matchesIfSet(query.label, item.label) ||
        !matchesIfSet(query.accessible, item.accessible)) {
        return false;
    }
    // The class is dereferenced unchecked, so an item passed in must have one.
    switch (*item.itemClass) {
        case KeychainItemClass::genericPassword:
            return matchesIfSet(query.service, item.service) && matchesIfSet(query.account, item.account);
        case KeychainItemClass::key:
            return matchesIfSet(query.applicationTag, item.applicationTag) &&
                   matchesIfSet(query.applicationLabel, item.applicationLabel) &&
                   matchesIfSet(query.keyType, item.keyType) && matchesIfSet(query.keySizeInBits, item.keySizeInBits) &&
                   matchesIfSet(query.keyClass, item.keyClass) && matchesIfSet(query.canSign, item.canSign) &&
                   matchesIfSet(query.tokenId, item.tokenId);
        // Service, tag, key type and similar attributes in a certificate query have no effect
        // here. A canSign condition is answered by findMatches, which looks for the matching
        // private key.
        case KeychainItemClass::certificate:
            return true;
    }
    return false;
}

// The attributes that make an item unique within its class.
bool sameIdentity(const KeychainAttributes& a, const KeychainAttributes& b) {
    // Unlike in a query, an unset attribute here equals only another unset one: a key without a
    // label and the same key labelled "a" are two items.
    if (a.itemClass != b.itemClass || a.accessGroup != b.accessGroup) return false;
    switch (*a.itemClass) {
        case KeychainItemClass::genericPassword:
            return a.service == b.service && a.account == b.account;
        // Both halves of a pair have the same application label, the hash of the public key, so
        // the key class is what lets them be stored side by side.
        case KeychainItemClass::key:
            return a.keyClass == b.keyClass && a.keyType == b.keyType && a.keySizeInBits == b.keySizeInBits &&
                   a.label == b.label && a.applicationTag == b.applicationTag &&
                   a.applicationLabel == b.applicationLabel;
        // The application label of a certificate is the hash of its data, so the same certificate
        // twice in one group is a duplicate even under a different label.
        case KeychainItemClass::certificate:
            return a.applicationLabel == b.applicationLabel;
    }
    return false;
}

// The stored form of an item's attributes: class defaults filled in, settable-only-by-us ones replaced.
KeychainAttributes normalizedAttributes(const KeychainAttributes& given, const std::string& group) {
    KeychainAttributes item = given;
    item.accessGroup = group;
    item.isPermanent = true;
    // An access control brings its own protection level, which replaces any accessibility; the
    // default is used only when both are unset.
    if (item.accessControl) {
        item.accessible = item.accessControl->protection();
    } else if (!item.accessible) {
        item.accessible = kDefaultAccessibility;
    }
    // Missing names become empty strings so that sameIdentity treats a password added without an
    // account and one added with account "" as the same item.
    if (*item.itemClass == KeychainItemClass::genericPassword) {
        if (!item.service) item.service = std::string();
        if (!item.account) item.account = std::string();
    }
    // The clock is read once, so a new item has equal creation and modification dates.
    const Date now = Date::now();
    item.creationDate = now;
    item.modificationDate = now;
    return item;
}

// A match limit counts as well, even if no return flag is set: update refuses changes that carry
// any of these, as they belong to a search.
bool hasReturnFlags(const KeychainQuery& query) {
    return query.returnData || query.returnAttributes || query.returnRef || query.returnPersistentRef ||
           query.matchLimit.has_value();
}

// A found item copied out of the transaction, with what is needed to authorize its use and build
// its result after the transaction has ended.
struct Match {
    StoredKeychainItem item;
    // Unset when a search asked for neither data nor a reference, or when a cached key made
    // reading the secret unnecessary.
    std::optional<KeychainSecret> secret;
    // Set by a search for references when the item is a key that could be decoded.
    std::optional<DecodedKey> decoded;
};

bool isPrivateKey(const KeychainAttributes& attributes) {
    return attributes.itemClass == KeychainItemClass::key && attributes.keyClass == KeyClass::privateKey;
}

// A missing value becomes an empty secret, which is how a generic password added without data is
// stored.
SecretBytes secretFrom(const std::optional<Bytes>& value) {
    return value ? SecretBytes(value->data(), value->size()) : SecretBytes();
}

// Either condition is enough. An item whose access control requires no user presence and which has
// no password verifier is not guarded.
bool isGuarded(const std::optional<SecAccessControl>& accessControl, const std::optional<Bytes>& verifier) {
    return verifier || (accessControl && accessControl->requiresUserPresence());
}

// How an item was guarded when an update looked at it (and, where changing that needed it, authorized).
struct GuardDecision {
    // Both fields hold the state before the changes; update compares them with the stored item
    // again in its write transaction.
    std::optional<SecAccessControl> accessControl;
    std::optional<Bytes> verifier;
};

}  // namespace

// Decoded keys by item id, all from a single store generation, so that repeated searches need not
// read and parse the secret again. It relies on the generation number to tell whether stored items
// have changed. Holding keys of generation 7, a find for generation 8 misses, and a keep for 8
// empties the map before adding its key.
struct Keychain::DecodedKeys {
    // Returns a copy, so the caller can use the key after the lock is released and while another
    // thread clears the map.
    std::optional<DecodedKey> find(std::uint64_t generation, const std::string& id) {
        std::lock_guard lock(mutex);
        if (generation != keysGeneration) return std::nullopt;
        auto found = keys.find(id);
        return found == keys.end() ? std::nullopt : std::optional<DecodedKey>(found->second);
    }
    void keep(std::uint64_t generation, const std::string& id, const DecodedKey& key) {
        std::lock_guard lock(mutex);
        // The test is for a different generation, not a newer one. A slower thread finishing an
        // older read may take the cache back to its generation; that costs further decoding but
        // does not mix keys of two generations.
        if (generation != keysGeneration) {
            keys.clear();
            keysGeneration = generation;
        }
        // Two threads may both miss and decode the same item; the later one replaces the entry.
        keys.insert_or_assign(id, key);
    }

    // Guards both the generation and the map, which must change together.
    std::mutex mutex;
    std::uint64_t keysGeneration = 0;
    std::map<std::string, DecodedKey> keys;
};

// The parts of an operation that every entry point shares.
struct Keychain::Impl {
    // The group an operation works in, or errSecMissingEntitlement when it names one the build has no right to.
    static OSStatus checkGroup(const Keychain& keychain, const std::optional<std::string>& group) {
        // Without a named group any entitlement will do, since the first entitled group then
        // serves as the default. Callers that store items rely on this check before they use
        // defaultAccessGroup.
        if (!group) return keychain.entitledAccessGroups_.empty() ? errSecMissingEntitlement : errSecSuccess;
        const auto& groups = keychain.entitledAccessGroups_;
        return std::find(groups.begin(), groups.end(), *group) == groups.end() ? errSecMissingEntitlement
                                                                               : errSecSuccess;
    }

    static bool visible(const Keychain& keychain, const StoredKeychainItem& item) {
        // An item outside the entitled groups is passed over as if it did not exist, so a search
        // that names no group covers all entitled groups and no others.
        const auto& groups = keychain.entitledAccessGroups_;
        return item.attributes.accessGroup &&
               std::find(groups.begin(), groups.end(), *item.attributes.accessGroup) != groups.end();
    }

    static OSStatus findMatches(const Keychain& keychain, KeychainStoreTransaction& transaction,
                                const KeychainQuery& query, bool onlyFirst, std::vector<StoredKeychainItem>& found) {
        // Appends to found, which callers pass in empty. The query must have an item class. With
        // onlyFirst the result is the first match in the order the store lists items.
        std::vector<StoredKeychainItem> items;
        VELK_RETURN_IF_FAILED(transaction.items(*query.itemClass, &items));
        // Certificates have no canSign attribute of their own to compare, so the condition is
        // worked out from the stored private keys.
        const bool askedForSigning = query.itemClass == KeychainItemClass::certificate && query.canSign;
        for (auto& item : items) {
            if (!visible(keychain, item) || !matches(query, item.attributes)) continue;
            if (askedForSigning) {
                bool hasKey = false;
                VELK_RETURN_IF_FAILED(certificateHasPrivateKey(keychain, transaction, item, hasKey));
                // The condition works both ways: canSign true keeps certificates with a visible
                // private key, false keeps those without one.
                if (hasKey != *query.canSign) continue;
            }
            found.push_back(std::move(item));
            if (onlyFirst) break;
        }
        // Finding nothing is an error status, so an update or a deletion that matches no item also
        // fails with errSecItemNotFound.
        return found.empty() ? errSecItemNotFound : errSecSuccess;
    }

    // Whether a visible private key belongs to a certificate item: a key item whose application label is the
    // SHA-1 of the certificate's public key.
    static OSStatus certificateHasPrivateKey(const Keychain& keychain, KeychainStoreTransaction& transaction,
                                             const StoredKeychainItem& certificateItem, bool& hasKey) {
        // Reads the certificate's secret and lists the key items on each call, so a search with a
        // canSign condition pays this for every certificate that passes its other conditions.
        hasKey = false;
        KeychainSecret secret;
        VELK_RETURN_IF_FAILED(transaction.readSecret(certificateItem.id, &secret));
        const auto certificate = Certificate::createWithData(secret.data.bytes());
        const auto publicKey = certificate ? certificate->copyKey() : std::nullopt;
        // A certificate that cannot be parsed or yields no public key counts as having no private
        // key, so a single such item does not end the search with an error.
        if (!publicKey) return errSecSuccess;
        const Bytes publicKeyHash = publicKey->applicationLabel();
        std::vector<StoredKeychainItem> keys;
        VELK_RETURN_IF_FAILED(transaction.items(KeychainItemClass::key, &keys));
        // The certificate's own application label cannot be used here: it hashes the whole
        // certificate, while a key's label hashes only the public key.
        hasKey = std::any_of(keys.begin(), keys.end(), [&](const StoredKeychainItem& key) {
            return visible(keychain, key) && isPrivateKey(key.attributes) &&
                   key.attributes.applicationLabel == publicKeyHash;
        });
        return errSecSuccess;
    }

    // What an item under this access control is bound to: the enrolled biometry now, for the current set.
    static std::optional<Bytes> biometryDomainStateFor(const std::optional<SecAccessControl>& accessControl,
                                                       const std::shared_ptr<LAContext>& context) {
        // Without the current-set flag nothing is recorded, so the item is not bound to a
        // particular enrolment.
        if (!accessControl || !(accessControl->flags() & kSecAccessControlBiometryCurrentSet)) return std::nullopt;
        // The state can be read from a new context when the caller gave none.
        return (context ? context : std::make_shared<LAContext>())->biometryDomainState();
    }

    // The application-password verifier an access control needs, from the context's credential.
    static OSStatus verifierFor(const std::optional<SecAccessControl>& accessControl,
                                const std::shared_ptr<LAContext>& context, std::optional<Bytes>& verifier) {
        // Cleared first, so the caller sees no verifier both when none is needed and when the
        // credential is missing.
        verifier.reset();
        if (!accessControl || !accessControl->requiresApplicationPassword()) return errSecSuccess;
        auto credential = context ? context->applicationPasswordCredential() : std::nullopt;
        // Fails before anything is written, so an item that demands a password is not stored
        // without a verifier.
        if (!credential) return errSecAuthFailed;
        const SecretBytes password(std::move(*credential));
        verifier = keychain_access::makeApplicationPasswordVerifier(password.bytes());
        // An empty verifier means that it could not be made.
        return verifier->empty() ? errSecAllocate : errSecSuccess;
    }

    // Checks and completes the value of a new item; sets the attributes the value decides.
    static OSStatus prepareValue(KeychainAttributes& attributes, const std::optional<Bytes>& value) {
        switch (*attributes.itemClass) {
            case KeychainItemClass::genericPassword:
                // Any value is accepted for a password, including none.
                return errSecSuccess;
            case KeychainItemClass::key: {
                // A key is parsed from its bytes, which takes both the bytes and the type. Only
                // public keys can be stored this way; private keys come in through addIdentity and
                // createRandomKey.
                if (!value || !attributes.keyType) return errSecParam;
                // An unset class is taken to mean a public key.
                if (attributes.keyClass && *attributes.keyClass != KeyClass::publicKey) return errSecParam;
                if (attributes.tokenId) return errSecUnimplemented;
                auto key = KeyRef::createWithData(*value, *attributes.keyType, KeyClass::publicKey);
                if (!key) return errSecDecode;
                // Size and label come from the parsed key and replace what the caller gave, so the
                // stored attributes agree with the stored bytes.
                attributes.keyClass = KeyClass::publicKey;
                attributes.keySizeInBits = key.value().sizeInBits();
                attributes.applicationLabel = key.value().applicationLabel();
                attributes.canSign = false;
                return errSecSuccess;
            }
            case KeychainItemClass::certificate: {
                // A missing certificate value gives errSecDecode, the same as an unreadable one,
                // whereas a missing key value gives errSecParam.
                if (!value || !Certificate::createWithData(*value)) return errSecDecode;
                attributes.applicationLabel = sha1(*value);
                return errSecSuccess;
            }
        }
        return errSecParam;
    }

    // Changing how a guarded item is protected takes what using it takes: the user, through the context given
    // with the search (or else the one given with the changes), and its application password. The user is
    // asked outside any transaction; the write then checks that each guard is still the one decided on here.
    static OSStatus authorizeGuardChanges(const Keychain& keychain, const KeychainQuery& query,
                                          const KeychainQuery& changes,
                                          std::map<std::string, GuardDecision>& decisions) {
        std::vector<Match> guarded;
        OSStatus status = keychain.store_->perform(false, [&](KeychainStoreTransaction& transaction) {
            guarded.clear();  // a read may run twice (KeychainStore::perform)
            std::vector<StoredKeychainItem> found;
            if (OSStatus searched = findMatches(keychain, transaction, query, false, found);
                searched != errSecSuccess) {
                return searched;
            }
            for (auto& item : found) {
                // Only an item with an access control can be guarded (an application password comes with one).
                if (!item.attributes.accessControl) continue;
                // The secret is read for its password verifier, which is not among the item's
                // attributes.
                KeychainSecret secret;
                if (OSStatus read = transaction.readSecret(item.id, &secret); read != errSecSuccess) return read;
                guarded.push_back({std::move(item), std::move(secret), std::nullopt});
            }
            return errSecSuccess;
        });
        if (status != errSecSuccess) return status;

        // The same context serves all matched items. It may be null if neither query carries one.
        const auto& context = query.authenticationContext ? query.authenticationContext : changes.authenticationContext;
        for (auto& match : guarded) {
            // Holds the guard as it is now, before the changes.
            GuardDecision decision{match.item.attributes.accessControl, match.secret->applicationPasswordVerifier};
            // A guarded item needs the user when its access control would change or its password
            // would not stay the same. For example, an item with user presence and a password,
            // updated with an equal access control and the same password, needs no prompt; with a
            // different password it does.
            const bool needsAuthorization =
                isGuarded(decision.accessControl, decision.verifier) &&
                (decision.accessControl != changes.accessControl || !keepsPassword(decision.verifier, changes));
            if (needsAuthorization) {
                // Built from the current guard of the item, so what has to be satisfied is the old
                // protection and not the new one.
                keychain_access::Protection protection{decision.accessControl, decision.verifier, context,
                                                       query.operationPrompt.value_or(std::string()),
                                                       match.item.biometryDomainState};
                // The first refusal ends the whole update, before the write transaction has begun
                // and so before any item is changed.
                if (auto refused = keychain_access::authorizeUse(protection)) {
                    return keychain_access::statusForAuthorizationError(*refused);
                }
            }
            // Recorded also for items that needed no authorization: the write requires a decision
            // for every guarded item and refuses those without one.
            decisions.emplace(match.item.id, std::move(decision));
        }
        return errSecSuccess;
    }

    // Whether the changes carry the application password the item already has (or it has none).
    static bool keepsPassword(const std::optional<Bytes>& verifier, const KeychainQuery& changes) {
        if (!verifier) return true;
        // Looks at the context of the changes, not of the search, because that is where
        // verifierFor takes the new password from.
        auto credential = changes.authenticationContext ? changes.authenticationContext->applicationPasswordCredential()
                                                        : std::nullopt;
        // No credential means the password would not carry over, so changing the guard needs
        // authorization.
        if (!credential) return false;
        const SecretBytes password(std::move(*credential));
        return keychain_access::applicationPasswordMatches(*verifier, password.bytes());
    }

    // Key items whose reference is made from their secret: private keys, and public keys of a known type.
    static bool isDecodableKey(const KeychainAttributes& attributes) {
        // The bytes of a public key cannot be parsed without its type, so one stored without a
        // type gets no reference.
        return isPrivateKey(attributes) || (attributes.itemClass == KeychainItemClass::key && attributes.keyType);
    }

    // A key from its item's secret, decoded once per store generation.
    static std::optional<DecodedKey> decodeKey(DecodedKeys& cache, std::uint64_t generation,
                                               const StoredKeychainItem& item, const KeychainSecret& secret) {
        // The item must have passed isDecodableKey: the key type is dereferenced for anything that
        // is not a private key.
        std::optional<KeyRef> key;
        if (isPrivateKey(item.attributes)) {
            key = key_internal::privateKeyFromPkcs8(secret.data, {});
        } else if (auto made = KeyRef::createWithData(secret.data.bytes(), *item.attributes.keyType,
                                                       KeyClass::publicKey)) {
            key = made.value();
        }
        // A key that cannot be decoded is neither cached nor reported as an error; the search
        // still returns the item, without a key reference.
        if (!key) return std::nullopt;
        DecodedKey decoded{*key, secret.applicationPasswordVerifier};
        cache.keep(generation, item.id, decoded);
        return decoded;
    }

    static KeychainItem resultFor(const KeychainQuery& query, const StoredKeychainItem& item,
                                  const std::optional<KeychainSecret>& secret,
                                  const std::optional<DecodedKey>& decoded = std::nullopt) {
        // Fills in only the parts the query asked for. It asks the user for nothing, so a caller
        // must authorize the release of guarded data beforehand.
        KeychainItem result;
        if (query.returnAttributes) result.attributes = item.attributes;
        if (query.returnPersistentRef) result.persistentRef = bytesFromString(item.id);
        const auto& attributes = item.attributes;
        const bool privateKey = isPrivateKey(attributes);
        // A private key reference carries the guard of its item together with the context and
        // prompt of this query. The user is asked when the handle is used, not when it is
        // returned.
        if (privateKey && query.returnRef && decoded) {
            keychain_access::Protection protection{
                attributes.accessControl, decoded->applicationPasswordVerifier, query.authenticationContext,
                query.operationPrompt.value_or(std::string()), item.biometryDomainState};
            result.key = key_internal::withProtection(decoded->key, std::move(protection));
        }
        if (!privateKey && query.returnRef && decoded) result.key = decoded->key;
        // What follows is made from the item's bytes, so a search that read no secret ends here.
        if (!secret) return result;
        // A private key's bytes never leave the layer.
        if (query.returnData && !privateKey) result.data = secret->data.bytes();
        // Reached without a decoded key when add returns the item it has just stored, since add
        // does not go through the cache.
        if (query.returnRef && attributes.itemClass == KeychainItemClass::key && !privateKey && !decoded &&
            attributes.keyType) {
            auto key = KeyRef::createWithData(secret->data.bytes(), *attributes.keyType, KeyClass::publicKey);
            if (key) result.key = key.value();
        }
        if (query.returnRef && attributes.itemClass == KeychainItemClass::certificate) {
            result.certificate = Certificate::createWithData(secret->data.bytes());
        }
        return result;
    }
};

// The order of the groups matters: the first is the default for new items.
Keychain::Keychain(std::shared_ptr<KeychainStore> store, std::vector<std::string> entitledAccessGroups)
    : store_(std::move(store)),
      entitledAccessGroups_(std::move(entitledAccessGroups)),
      decodedKeys_(std::make_shared<DecodedKeys>()) {}

std::shared_ptr<Keychain> Keychain::standard() {
    // The lock is held while the keychain is created, so two threads that arrive first get the
    // same instance.
    std::lock_guard lock(standardMutex());
    auto& slot = standardSlot();
    if (!slot) {
        slot = std::make_shared<Keychain>(makeSqliteKeychainStore({standardKeychainDatabasePath()}),
                                          AppMetadata::entitledKeychainAccessGroups());
    }
    return slot;
}

// A null pointer makes the next standard() build a new default keychain. Callers that already hold
// the earlier one keep it alive through their own pointer.
void Keychain::setStandard(std::shared_ptr<Keychain> keychain) {
    std::lock_guard lock(standardMutex());
    standardSlot() = std::move(keychain);
}

void Keychain::closeStandard() {
    // The pointer is copied under the lock and closed after the lock is released, so other threads
    // can reach the slot while the store closes. The slot keeps the same keychain, and none is
    // created just to be closed.
    std::shared_ptr<Keychain> keychain;
    {
        std::lock_guard lock(standardMutex());
        keychain = standardSlot();
    }
    if (keychain) keychain->store_->close();
}

OSStatus Keychain::setAsideAfterLostMasterKey() {
    return store_->setAsideAfterLostMasterKey();
}

const std::string& Keychain::defaultAccessGroup() const {
    // The function returns a reference, so the empty answer needs an object that outlives the
    // call.
    static const auto& none = neverDestroyed(std::string());
    return entitledAccessGroups_.empty() ? none : entitledAccessGroups_.front();
}

OSStatus Keychain::add(const KeychainQuery& attributes, KeychainItem* result) {
    if (!attributes.itemClass) return errSecParam;
    // An access control already contains a protection level, so giving a separate accessibility as
    // well would be ambiguous.
    if (attributes.accessible && attributes.accessControl) return errSecParam;
    VELK_RETURN_IF_FAILED(Impl::checkGroup(*this, attributes.accessGroup));
    const std::string group = attributes.accessGroup.value_or(defaultAccessGroup());

    KeychainAttributes prepared = attributes;
    // The caller's application label is dropped. For keys and certificates prepareValue derives it
    // from the value; a password has none.
    prepared.applicationLabel.reset();
    VELK_RETURN_IF_FAILED(Impl::prepareValue(prepared, attributes.valueData));
    StoredKeychainItem item{newItemId(), normalizedAttributes(prepared, group), std::nullopt};
    // Taken now, so that later use can be tied to the biometry enrolled when the item was added.
    item.biometryDomainState =
        Impl::biometryDomainStateFor(item.attributes.accessControl, attributes.authenticationContext);
    KeychainSecret secret{secretFrom(attributes.valueData), std::nullopt};
    VELK_RETURN_IF_FAILED(Impl::verifierFor(item.attributes.accessControl, attributes.authenticationContext,
                                            secret.applicationPasswordVerifier));

    // The duplicate check and the insert share one write transaction; otherwise another writer
    // could add the same item between them.
    OSStatus status = store_->perform(true, [&](KeychainStoreTransaction& transaction) {
        std::vector<StoredKeychainItem> existing;
        if (OSStatus listed = transaction.items(*item.attributes.itemClass, &existing); listed != errSecSuccess) {
            return listed;
        }
        for (const auto& other : existing) {
            if (sameIdentity(other.attributes, item.attributes)) return errSecDuplicateItem;
        }
        return transaction.insert(item, secret);
    });
    // The result is built from the item in memory, without a second read, and the caller's object
    // is left alone on failure.
    if (status == errSecSuccess && result) *result = Impl::resultFor(attributes, item, secret);
    return status;
}

OSStatus Keychain::copyMatching(const KeychainQuery& query, std::vector<KeychainItem>* result) {
    if (!query.itemClass) return errSecParam;
    // A password has no object form to refer to; only keys and certificates do.
    if (query.returnRef && query.itemClass == KeychainItemClass::genericPassword) return errSecParam;
    // No check is made when the query names no group. A build without entitled groups then sees no
    // items and gets errSecItemNotFound, where add would return errSecMissingEntitlement.
    if (query.accessGroup) {
        VELK_RETURN_IF_FAILED(Impl::checkGroup(*this, query.accessGroup));
    }
    // Without a limit the search returns one item, not all.
    const bool onlyFirst = query.matchLimit.value_or(KeychainMatchLimit::one) == KeychainMatchLimit::one;
    // Attributes and persistent references come from the item's row alone, so a search for just
    // those reads no secrets.
    const bool needsSecret = query.returnData || query.returnRef;

    std::vector<Match> matches;
    OSStatus status = store_->perform(false, [&](KeychainStoreTransaction& transaction) {
        matches.clear();  // a read may run twice (KeychainStore::perform)
        std::vector<StoredKeychainItem> found;
        if (OSStatus searched = Impl::findMatches(*this, transaction, query, onlyFirst, found);
            searched != errSecSuccess) {
            return searched;
        }
        // Read inside the transaction, so that it belongs to the same state as the rows and
        // secrets that go into the cache.
        const std::uint64_t generation = transaction.generation();
        for (auto& item : found) {
            Match match{std::move(item), std::nullopt, std::nullopt};
            const bool privateKey = isPrivateKey(match.item.attributes);
            const bool keyRef = query.returnRef && Impl::isDecodableKey(match.item.attributes);
            if (keyRef) match.decoded = decodedKeys_->find(generation, match.item.id);
            // A key decoded before needs its secret only for a public key's bytes (a private key's never leave).
            const bool needsBytes = query.returnData && !privateKey;
            // A private key already in the cache is returned by reference without touching its
            // secret. A public key asked for by reference and data is read even when cached,
            // because its bytes are wanted too. A password or certificate has no decoded form and
            // is read whenever data or a reference is asked for.
            if (needsSecret && (!match.decoded || needsBytes)) {
                KeychainSecret secret;
                if (OSStatus read = transaction.readSecret(match.item.id, &secret); read != errSecSuccess) return read;
                if (keyRef && !match.decoded) {
                    match.decoded = Impl::decodeKey(*decodedKeys_, generation, match.item, secret);
                }
                match.secret = std::move(secret);
            }
            matches.push_back(std::move(match));
        }
        return errSecSuccess;
    });
    if (status != errSecSuccess) return status;

    // The user is asked outside the store's transaction: a prompt may take a while.
    std::vector<KeychainItem> items;
    for (auto& match : matches) {
        const bool privateKey = match.item.attributes.keyClass == KeyClass::privateKey;
        // Data leaves the layer as plain bytes, so the check has to come before the result is
        // built. A private key reference is checked later, through the protection in its handle.
        if (query.returnData && match.secret && !privateKey) {
            keychain_access::Protection protection{
                match.item.attributes.accessControl, match.secret->applicationPasswordVerifier,
                query.authenticationContext, query.operationPrompt.value_or(std::string()),
                match.item.biometryDomainState};
            // One refusal ends the search for all matches, including those already accepted.
            if (auto refused = keychain_access::authorizeUse(protection)) {
                status = keychain_access::statusForAuthorizationError(*refused);
                break;
            }
        }
        items.push_back(Impl::resultFor(query, match.item, match.secret, match.decoded));
    }
    // The caller's vector is replaced only on full success, so a refusal part of the way through
    // hands out nothing.
    if (status == errSecSuccess && result) *result = std::move(items);
    return status;
}

OSStatus Keychain::update(const KeychainQuery& query, const KeychainQuery& changes) {
    // Changes describe new attribute values only: they may not name a class, since an item cannot
    // move to another, nor ask for results.
    if (!query.itemClass || changes.itemClass || hasReturnFlags(changes)) return errSecParam;
    if (changes.accessible && changes.accessControl) return errSecParam;
    // These attributes are derived from the key itself, so setting them by hand could make them
    // disagree with the stored bytes.
    if (changes.applicationLabel || changes.keyClass || changes.keyType || changes.keySizeInBits || changes.tokenId ||
        changes.canSign) {
        return errSecParam;
    }
    if (query.accessGroup) {
        VELK_RETURN_IF_FAILED(Impl::checkGroup(*this, query.accessGroup));
    }
    if (changes.accessGroup) {
        VELK_RETURN_IF_FAILED(Impl::checkGroup(*this, changes.accessGroup));
    }
    std::optional<Bytes> newVerifier;
    // Done before the user is asked, so changes that demand a password but bring none fail without
    // a prompt.
    VELK_RETURN_IF_FAILED(Impl::verifierFor(changes.accessControl, changes.authenticationContext, newVerifier));
    const auto newDomainState = Impl::biometryDomainStateFor(changes.accessControl, changes.authenticationContext);
    std::map<std::string, GuardDecision> decisions;
    // Only a new access control can weaken or remove a guard. A change of accessibility keeps the
    // item's existing flags and needs no decision.
    if (changes.accessControl) {
        if (OSStatus status = Impl::authorizeGuardChanges(*this, query, changes, decisions); status != errSecSuccess) {
            return status;
        }
    }

    // The search runs again because the store may have changed while the user was being asked.
    // Decisions are tied to items by id, not by position.
    return store_->perform(true, [&](KeychainStoreTransaction& transaction) {
        std::vector<StoredKeychainItem> found;
        if (OSStatus searched = Impl::findMatches(*this, transaction, query, false, found); searched != errSecSuccess) {
            return searched;
        }
        // A working copy of all items of the class, against which each changed item is checked for
        // duplicates.
        std::vector<StoredKeychainItem> all;
        if (OSStatus listed = transaction.items(*query.itemClass, &all); listed != errSecSuccess) return listed;

        for (auto& item : found) {
            auto& attributes = item.attributes;
            std::optional<KeychainSecret> secret;
            // The secret holds both the value and the password verifier, so it is read when either
            // may change.
            if (changes.valueData || changes.accessControl) {
                KeychainSecret stored;
                if (OSStatus read = transaction.readSecret(item.id, &stored); read != errSecSuccess) return read;
                secret = std::move(stored);
            }
            if (changes.accessControl && isGuarded(attributes.accessControl, secret->applicationPasswordVerifier)) {
                // Only a guard this update saw, unchanged since, and authorized when that was needed.
                auto decision = decisions.find(item.id);
                // An item that appeared, became guarded or had its guard changed after the
                // decision was made is refused, since the user's consent was for a different
                // state.
                if (decision == decisions.end() || decision->second.accessControl != attributes.accessControl ||
                    decision->second.verifier != secret->applicationPasswordVerifier) {
                    return errSecAuthFailed;
                }
            }
            if (changes.accessGroup) attributes.accessGroup = changes.accessGroup;
            if (changes.label) attributes.label = changes.label;
            if (changes.service) attributes.service = changes.service;
            if (changes.account) attributes.account = changes.account;
            if (changes.applicationTag) attributes.applicationTag = changes.applicationTag;
            // The access control, the accessibility it implies and the biometry state are replaced
            // together; otherwise the item would be checked against the enrolment recorded for its
            // old guard.
            if (changes.accessControl) {
                attributes.accessControl = changes.accessControl;
                attributes.accessible = changes.accessControl->protection();
                item.biometryDomainState = newDomainState;
            } else if (changes.accessible) {
                // A new accessibility keeps the item's verification requirements.
                if (attributes.accessControl) {
                    auto kept =
                        SecAccessControl::createWithFlags(*changes.accessible, attributes.accessControl->flags());
                    attributes.accessControl = kept.value();
                }
                attributes.accessible = changes.accessible;
            }
            if (changes.valueData) {
                // prepareValue also sets the class and signing attributes, so it works on a copy,
                // and only the size and label are taken over. For a password both come back
                // unchanged.
                KeychainAttributes checked = attributes;
                // The value of a private key cannot be replaced; the key has to be deleted and
                // stored anew.
                if (attributes.itemClass == KeychainItemClass::key && attributes.keyClass == KeyClass::privateKey) {
                    return errSecParam;
                }
                if (OSStatus valid = Impl::prepareValue(checked, changes.valueData); valid != errSecSuccess) {
                    return valid;
                }
                attributes.keySizeInBits = checked.keySizeInBits;
                attributes.applicationLabel = checked.applicationLabel;
            }
            attributes.modificationDate = Date::now();
            // Compares with items as already changed by this update. If passwords for accounts "a"
            // and "b" are both set to account "c", the first passes and the second collides with
            // it and fails as a duplicate.
            for (const auto& other : all) {
                if (other.id != item.id && sameIdentity(other.attributes, attributes)) return errSecDuplicateItem;
            }
            // Keeps the working copy in step, so that the items still to come are compared with
            // this one's new attributes.
            for (auto& other : all) {
                if (other.id == item.id) other.attributes = attributes;
            }
            if (OSStatus written = transaction.updateAttributes(item); written != errSecSuccess) return written;
            // Written back even when only the access control changed, because the verifier is
            // stored with the secret.
            if (secret) {
                if (changes.valueData) secret->data = secretFrom(changes.valueData);
                // Empty when the new access control needs no password, which removes the old
                // verifier.
                if (changes.accessControl) secret->applicationPasswordVerifier = newVerifier;
                if (OSStatus written = transaction.updateSecret(item.id, *secret); written != errSecSuccess) {
                    return written;
                }
            }
        }
        return errSecSuccess;
    });
}

OSStatus Keychain::deleteMatching(const KeychainQuery& query) {
    if (!query.itemClass) return errSecParam;
    if (query.accessGroup) {
        VELK_RETURN_IF_FAILED(Impl::checkGroup(*this, query.accessGroup));
    }
    // Removes every visible match; a match limit in the query is not consulted.
    return store_->perform(true, [&](KeychainStoreTransaction& transaction) {
        std::vector<StoredKeychainItem> found;
        if (OSStatus searched = Impl::findMatches(*this, transaction, query, false, found); searched != errSecSuccess) {
            return searched;
        }
        for (const auto& item : found) {
            if (OSStatus removed = transaction.remove(item.id); removed != errSecSuccess) return removed;
        }
        return errSecSuccess;
    });
}

OSStatus Keychain::addIdentity(const Identity& identity, const KeychainAttributes& attributes) {
    VELK_RETURN_IF_FAILED(Impl::checkGroup(*this, attributes.accessGroup));
    // No authentication context is passed in here, so there is no credential to make a password
    // verifier from.
    if (attributes.accessControl && attributes.accessControl->requiresApplicationPassword()) return errSecParam;
    // Both labels are SHA-1 hashes of a public key, so they are equal when the certificate was
    // issued for this private key.
    const auto certificateKey = identity.certificate.copyKey();
    if (!certificateKey || certificateKey->applicationLabel() != identity.privateKey.applicationLabel()) {
        return errSecParam;  // the key does not belong to the certificate
    }
    const std::string group = attributes.accessGroup.value_or(defaultAccessGroup());

    // Starts from the caller's label, tag and protection; what describes the key is then
    // overwritten from the key itself.
    KeychainAttributes keyAttributes = attributes;
    keyAttributes.itemClass = KeychainItemClass::key;
    keyAttributes.keyClass = KeyClass::privateKey;
    keyAttributes.keyType = identity.privateKey.keyType();
    keyAttributes.keySizeInBits = identity.privateKey.sizeInBits();
    keyAttributes.applicationLabel = identity.privateKey.applicationLabel();
    keyAttributes.canSign = true;
    keyAttributes.tokenId.reset();
    StoredKeychainItem keyItem{newItemId(), normalizedAttributes(keyAttributes, group), std::nullopt};
    keyItem.biometryDomainState = Impl::biometryDomainStateFor(keyItem.attributes.accessControl, nullptr);
    const KeychainSecret keySecret{key_internal::privateKeyPkcs8(identity.privateKey), std::nullopt};
    // The export is empty for a public key, so an identity that does not hold a private key is
    // refused here.
    if (keySecret.data.empty()) return errSecParam;

    // The certificate takes over only the label and accessibility. The access control stays with
    // the key, so reading the certificate does not ask the user.
    KeychainAttributes certificateAttributes;
    certificateAttributes.itemClass = KeychainItemClass::certificate;
    certificateAttributes.label = attributes.label;
    // Taken from the normalized key item, so it is the level of the access control if there is
    // one, and the default if nothing was given.
    certificateAttributes.accessible = keyItem.attributes.accessible;
    VELK_RETURN_IF_FAILED(Impl::prepareValue(certificateAttributes, identity.certificate.data()));
    StoredKeychainItem certificateItem{newItemId(), normalizedAttributes(certificateAttributes, group), std::nullopt};
    const KeychainSecret certificateSecret{secretFrom(identity.certificate.data()), std::nullopt};

    // Key and certificate are written in one transaction, as together they make up the identity.
    return store_->perform(true, [&](KeychainStoreTransaction& transaction) {
        std::vector<StoredKeychainItem> certificates;
        VELK_RETURN_IF_FAILED(transaction.items(KeychainItemClass::certificate, &certificates));
        for (const auto& other : certificates) {
            if (sameIdentity(other.attributes, certificateItem.attributes)) return errSecDuplicateItem;
        }
        std::vector<StoredKeychainItem> keys;
        VELK_RETURN_IF_FAILED(transaction.items(KeychainItemClass::key, &keys));
        // A key already stored (another certificate of the same key pair) is shared, not stored twice.
        const bool keyStored = std::any_of(keys.begin(), keys.end(), [&](const StoredKeychainItem& other) {
            // The label and tag count as well, so an existing key is shared only if these agree;
            // the same key pair under another label is stored as a separate item.
            return sameIdentity(other.attributes, keyItem.attributes);
        });
        if (!keyStored) VELK_RETURN_IF_FAILED(transaction.insert(keyItem, keySecret));
        return transaction.insert(certificateItem, certificateSecret);
    });
}

Result<KeyRef, Error> Keychain::createRandomKey(const KeyGenerationParameters& parameters) {
    using KeyResult = Result<KeyRef, Error>;
    const auto& outer = parameters.attributes;
    const auto& privateGiven = parameters.privateKeyAttributes;
    const auto& publicGiven = parameters.publicKeyAttributes;
    // A token id asks for a key held in hardware. Refusing it keeps a caller from taking a
    // software key for one.
    if (outer.tokenId || privateGiven.tokenId) {
        return KeyResult::failure(
            Error(kOSStatusErrorDomain, errSecUnimplemented, "No secure hardware on this machine"));
    }
    for (const auto* given : {&outer, &privateGiven, &publicGiven}) {
        if (given->accessible && given->accessControl) return KeyResult::failure(keychainStatusError(errSecParam));
        // As in addIdentity, there is no context from which to take the password.
        if (given->accessControl && given->accessControl->requiresApplicationPassword()) {
            return KeyResult::failure(keychainStatusError(errSecParam));
        }
    }
    // Checked before generation, since making a large RSA key takes time that would be wasted on a
    // missing entitlement.
    if (OSStatus status = Impl::checkGroup(*this, outer.accessGroup); status != errSecSuccess) {
        return KeyResult::failure(keychainStatusError(status));
    }
    auto generated = key_internal::generatePrivateKey(parameters.keyType, parameters.keySizeInBits);
    if (!generated) return generated;
    const KeyRef privateKey = generated.value();
    auto publicKey = privateKey.copyPublicKey();
    auto publicData = publicKey ? publicKey->copyExternalRepresentation() : Result<Bytes, Error>::failure(Error());
    if (!publicData) return KeyResult::failure(keychainStatusError(errSecAllocate));

    const std::string group = outer.accessGroup.value_or(defaultAccessGroup());
    // Builds the item for one half of the pair: the outer attributes come first, then the half's
    // own label, tag and protection override them, and finally what describes the key is set from
    // the key itself.
    auto half = [&](const KeychainAttributes& given, KeyClass keyClass) {
        KeychainAttributes attributes = outer;
        if (given.label) attributes.label = given.label;
        if (given.applicationTag) attributes.applicationTag = given.applicationTag;
        // Accessibility and access control exclude each other, so overriding one drops the other
        // if it was inherited. With an outer accessibility and an access control on the private
        // half, the private item has the access control while the public item keeps the
        // accessibility.
        if (given.accessible) {
            attributes.accessible = given.accessible;
            attributes.accessControl.reset();
        }
        if (given.accessControl) {
            attributes.accessControl = given.accessControl;
            attributes.accessible.reset();
        }
        if (attributes.accessible && attributes.accessControl) attributes.accessible.reset();
        attributes.itemClass = KeychainItemClass::key;
        attributes.keyClass = keyClass;
        attributes.keyType = parameters.keyType;
        attributes.keySizeInBits = privateKey.sizeInBits();
        // Both halves get the same label, which is how a certificate or a public key leads to its
        // private key.
        attributes.applicationLabel = privateKey.applicationLabel();
        attributes.canSign = keyClass == KeyClass::privateKey;
        attributes.tokenId.reset();
        StoredKeychainItem item{newItemId(), normalizedAttributes(attributes, group), std::nullopt};
        item.biometryDomainState = Impl::biometryDomainStateFor(item.attributes.accessControl, nullptr);
        return item;
    };
    // The setting of the half wins over the outer one, and without either the half is not stored.
    // With true outside and false for the public half, only the private key is stored.
    const bool storePrivate = privateGiven.isPermanent.value_or(outer.isPermanent.value_or(false));
    const bool storePublic = publicGiven.isPermanent.value_or(outer.isPermanent.value_or(false));
    // Built even when it will not be stored, because the returned handle takes its protection from
    // this item.
    StoredKeychainItem privateItem = half(privateGiven, KeyClass::privateKey);
    StoredKeychainItem publicItem = half(publicGiven, KeyClass::publicKey);

    // When neither half is permanent the store is not touched, and the key lives only as long as
    // its handles.
    if (storePrivate || storePublic) {
        KeychainSecret privateSecret{key_internal::privateKeyPkcs8(privateKey), std::nullopt};
        KeychainSecret publicSecret{secretFrom(publicData.value()), std::nullopt};
        OSStatus status = store_->perform(true, [&](KeychainStoreTransaction& transaction) {
            std::vector<StoredKeychainItem> existing;
            if (OSStatus listed = transaction.items(KeychainItemClass::key, &existing); listed != errSecSuccess) {
                return listed;
            }
            // Both halves are checked before either is inserted, so a clash on one is found before
            // anything is written.
            for (const auto& other : existing) {
                if ((storePrivate && sameIdentity(other.attributes, privateItem.attributes)) ||
                    (storePublic && sameIdentity(other.attributes, publicItem.attributes))) {
                    return errSecDuplicateItem;
                }
            }
            if (storePrivate) {
                if (OSStatus inserted = transaction.insert(privateItem, privateSecret); inserted != errSecSuccess) {
                    return inserted;
                }
            }
            return storePublic ? transaction.insert(publicItem, publicSecret) : errSecSuccess;
        });
        // If storing fails the new key is not handed out, so a caller does not go on using a key
        // it believes to be stored.
        if (status != errSecSuccess) return KeyResult::failure(keychainStatusError(status));
    }
    // The handle carries its item's verification requirements.
    keychain_access::Protection protection{
        privateItem.attributes.accessControl, std::nullopt, nullptr, {}, privateItem.biometryDomainState};
    // The protection needs no verifier, since access controls that demand a password were refused
    // above. It is attached even if the private half was not stored.
    return KeyResult::success(key_internal::withProtection(privateKey, std::move(protection)));
}

// Remembers whatever the slot held, including null if no standard keychain had been created yet.
ScopedStandardKeychain::ScopedStandardKeychain(std::shared_ptr<Keychain> keychain) {
    std::lock_guard lock(standardMutex());
    previous_ = standardSlot();
    standardSlot() = std::move(keychain);
}

// Puts back the remembered pointer whatever the slot holds by now, so nested scopes must end in
// the reverse of the order in which they began.
ScopedStandardKeychain::~ScopedStandardKeychain() {
    std::lock_guard lock(standardMutex());
    standardSlot() = std::move(previous_);
}

}  // namespace platform
