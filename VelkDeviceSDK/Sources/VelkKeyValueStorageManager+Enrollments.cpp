// Enrollments: the index under accountsKey, one record per org and user, and the one-time-password secrets
// in the keychain. The enrollment lock guards the index and the records.
#include "VelkDeviceSDK/Sources/VelkKeyValueStorageManager.h"

#include <algorithm>

#include "Platform/Date.h"
#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollment.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorPolicy.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorPush.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorMetadataPush.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorMetadataSignedNonce.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorMetadataTOTP.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DebugRendering.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/StorageError.h"
#include "VelkDeviceSDK/Sources/FactorMethodViews.h"
#include "VelkDeviceSDK/Sources/VelkFactorSignedNonce.h"
#include "VelkDeviceSDK/Sources/VelkFactorTOTP.h"
#include "VelkDeviceSDK/Sources/VelkKeyValueStorageSupport.h"

namespace velk::sdk {

namespace {

using EnrollmentList = std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>>;

// Builds the storage key of an enrollment's record, which is also its entry in the index: org
// "acme" and user "42" give "acme_42". The enrollment id plays no part, so storing the same user
// of the same org again overwrites the earlier record. Stores and deletes compute this key while
// reads take it from the index, so a changed format would cut existing records off from both.
std::string recordKeyOf(const AuthenticatorEnrollmentProtocol& enrollment) {
    return enrollment.organization().id + "_" + enrollment.user().id;
}

// Takes the interface so that log text can be made for a list of any implementation; one that is
// not an AuthenticatorEnrollment is named by its enrollment id alone.
std::string descriptionOf(const AuthenticatorEnrollmentProtocol& enrollment) {
    if (auto concrete = dynamic_cast<const AuthenticatorEnrollment*>(&enrollment)) {
        return concrete->description();
    }
    return "AuthenticatorEnrollmentProtocol(" + enrollment.enrollmentId() + ")";
}

std::string enrollmentListText(const EnrollmentList& enrollments) {
    std::string text = "[";
    for (std::size_t index = 0; index < enrollments.size(); ++index) {
        // The separator goes before each element except the first, so an empty list gives "[]" and
        // no comma is left at the end.
        if (index > 0) text += ", ";
        text += descriptionOf(*enrollments[index]);
    }
    return text + "]";
}

std::string keyListText(const std::vector<std::string>& keys) {
    std::string text = "[";
    for (std::size_t index = 0; index < keys.size(); ++index) {
        if (index > 0) text += ", ";
        text += rendering::quoted(keys[index]);
    }
    return text + "]";
}

// The org's enrollments, in list order, logged as found or not.
EnrollmentList enrollmentsOfOrg(const EnrollmentList& enrollments, const std::string& orgId,
                                const std::shared_ptr<velk::logger::VelkLoggerProtocol>& logger) {
    EnrollmentList found;
    for (const auto& enrollment : enrollments) {
        if (enrollment->organization().id == orgId) found.push_back(enrollment);
    }
    // An empty result is logged as a warning and returned, not thrown.
    // removeOrgDataIfLastEnrollment takes it as the sign that the org's data can go, so this
    // warning also appears when an org's last enrollment is deleted normally.
    if (found.empty()) {
        VELK_LOG_WARNING(logger, "Can't find authenticators",
                         "Storage Manager can't find authenticators by Org ID: " + orgId);
    } else {
        VELK_LOG_INFO(logger, "Found authenticators",
                      "Found " + std::to_string(found.size()) + " authenticator(s): " + enrollmentListText(found) +
                          " by Org ID: " + orgId);
    }
    return found;
}

}  // namespace

// --- Index ---

std::vector<std::string> VelkKeyValueStorageManager::readEnrollmentIndex() {
    // An absent entry gives an empty list, while an entry that cannot be read or decoded is logged
    // and thrown as a mapped error, so callers can tell "no enrollments" from "unknown". The
    // method takes no lock itself: callers hold enrollmentLock_, for writing if they go on to
    // change the index.
    std::optional<platform::Bytes> stored;
    try {
        stored = sharedStorage_->data(accountsKey_);
    } catch (const std::exception& failure) {
        auto error = keyvalue::mappedError(failure);
        // The mapped error may wrap a storage error; if it does, the inner description is logged,
        // otherwise the pointer is null and the outer one is used.
        const StorageError* storageError = error.storageErrorValue();
        VELK_LOG_ERROR(logger_, "Storage error",
                       "Error: " + (storageError ? storageError->debugDescription() : error.debugDescription()));
        throw error;
    }
    // Deleting the last enrollment writes an empty array and leaves the entry in place, so both an
    // absent entry and an empty array have to read as no enrollments.
    if (!stored) {
        VELK_LOG_INFO(logger_, "Storage manager", "No accounts. Index table not found, key - " + accountsKey_);
        return {};
    }
    try {
        const auto json = keyvalue::decode(*stored);
        if (!json.is_array()) {
            // Thrown inside the try on purpose: the handler below maps and logs a wrong shape in
            // the same way as bytes that do not decode.
            throw platform::json::DecodingError("the enrollment index is not an array");
        }
        std::vector<std::string> keys;
        keys.reserve(json.size());
        for (const auto& element : json) {
            keys.push_back(platform::json::asString(element, "enrollment index entry"));
        }
        return keys;
    } catch (const std::exception& failure) {
        auto error = keyvalue::mappedError(failure);
        VELK_LOG_ERROR(logger_, "Storage error", "Error: " + error.debugDescription());
        throw error;
    }
}

// The lenient form of readEnrollmentIndex, for lookups and the count. An empty list from here can
// also mean that the read failed, so code that writes the index back or decides what to delete has
// to call the throwing form.
std::vector<std::string> VelkKeyValueStorageManager::enrollmentKeys() {
    try {
        return readEnrollmentIndex();
    } catch (const std::exception&) {
        // Logged where it happened; a read goes on as if there were no enrollments.
        return {};
    }
}

// Replaces the whole entry, so the caller must pass the complete list, read under the same write
// lock; a key left out drops its enrollment from every later read. Storage failures pass through
// unmapped, and both callers map them.
void VelkKeyValueStorageManager::writeIndex(const std::vector<std::string>& keys) {
    sharedStorage_->setData(keyvalue::encode(nlohmann::ordered_json(keys)), accountsKey_);
}

// --- Records ---

std::vector<VelkKeyValueStorageManager::StoredRecord> VelkKeyValueStorageManager::readRecords(
    const std::vector<std::string>& keys) {
    // Keeps the order of the keys and pairs each record with its key. A record that is absent,
    // unreadable or undecodable is logged and skipped, so one damaged entry does not hide the
    // others and the result can be shorter than the key list. The caller holds enrollmentLock_.
    std::vector<StoredRecord> records;
    for (const auto& key : keys) {
        std::optional<platform::Bytes> stored;
        try {
            stored = sharedStorage_->data(key);
        } catch (const std::exception& failure) {
            VELK_LOG_ERROR(logger_, "Read enrollment error",
                           "Failed to read enrollment for key: " + key + ", error: " + keyvalue::textForm(failure));
            continue;
        }
        if (!stored) {
            VELK_LOG_ERROR(logger_, "Read enrollment error", "Failed to read enrollment for key: " + key);
            continue;
        }
        try {
            records.push_back({key, VelkEnrollmentMetadata::fromJson(keyvalue::decode(*stored))});
        } catch (const std::exception&) {
            VELK_LOG_ERROR(logger_, "Decode metadata error", "Failed to decode enrollment metadata for key: " + key);
        }
    }
    return records;
}

// Copies the one-time-password secret from the keychain into the record in memory. Nothing is
// thrown from the keychain read or the decoding: on failure the secret stays unset, a warning is
// logged, and the enrollment can still load with its other methods.
void VelkKeyValueStorageManager::loadTOTPSecret(VelkEnrollmentMetadata& record) {
    // Looking at the first match is enough, because encodedEnrollmentMetadata writes at most one
    // one-time-password factor per record.
    auto found = std::find_if(record.factors.begin(), record.factors.end(),
                              [](const auto& factor) { return factor->type() == AuthenticationMethodType::totp; });
    if (found == record.factors.end()) {
        return;
    }
    // The type value and the class are checked separately: a factor that reports totp but is of
    // another class has no key to look up, so it is left as it is.
    auto totpRecord = std::dynamic_pointer_cast<VelkFactorMetadataTOTP>(*found);
    if (!totpRecord) {
        return;
    }
    try {
        const auto stored = makeKeychainStorage()->data(totpRecord->totpEnrollmentKey());
        if (!stored) {
            VELK_LOG_WARNING(
                logger_, "TOTP error",
                "Failed to read TOTP data from keychain - " + StorageError::itemNotFound().debugDescription());
            return;
        }
        totpRecord->setSharedSecret(
            VelkFactorTOTP::TOTPPersistenSecret::fromJson(keyvalue::decode(*stored)).sharedSecret);
    } catch (const std::exception& failure) {
        VELK_LOG_WARNING(logger_, "TOTP error",
                         "Failed to read TOTP data from keychain - " + keyvalue::textForm(failure));
    }
}

platform::Bytes VelkKeyValueStorageManager::encodedEnrollmentMetadata(
    const AuthenticatorEnrollment& enrollment, const AuthenticatorMetaDataModel& policyMetadata) const {
    // At most one factor of each kind is written, in the order one-time password, push, signed
    // nonce. A factor of another kind is not saved, and a further kind needs a branch both here
    // and in factors(), which turns the records back into factors.
    const auto enrolledFactors = enrollment.enrolledFactors();
    std::vector<std::shared_ptr<VelkFactorMetadata>> factorRecords;
    if (auto totp = firstFactor<VelkFactorTOTP>(enrolledFactors)) factorRecords.push_back(totp->factorData());
    if (auto push = firstFactor<VelkFactorPush>(enrolledFactors)) factorRecords.push_back(push->factorData());
    if (auto signedNonce = firstFactor<VelkFactorSignedNonce>(enrolledFactors)) {
        factorRecords.push_back(signedNonce->factorData());
    }

    const User user = enrollment.user();
    // The id, user, device and creation date go into the record twice: inside this model and as
    // the record's own fields. enrollment() reads the record's own fields when it rebuilds the
    // object, so the two sets have to be filled from the same source.
    EnrolledAuthenticatorModel authenticatorModel;
    authenticatorModel.id = enrollment.enrollmentId();
    authenticatorModel.user = EnrolledAuthenticatorModel::User{user.id, user.name};
    authenticatorModel.createdDate = platform::iso8601::formatWithMilliseconds(enrollment.creationDate());
    authenticatorModel.device.id = enrollment.deviceId();

    const Organization organization = enrollment.organization();
    VelkEnrollmentMetadata record(organization.url, organization.id, enrollment.serverError(),
                                  enrollment.enrollmentId(), user.id, user.name, enrollment.deviceId(),
                                  enrollment.creationDate(), std::move(authenticatorModel), policyMetadata,
                                  std::move(factorRecords));
    return keyvalue::encode(record.toJson());
}

std::vector<std::shared_ptr<VelkFactor>> VelkKeyValueStorageManager::factors(
    const std::vector<std::shared_ptr<VelkFactorMetadata>>& records) {
    // The counterpart of encodedEnrollmentMetadata: each stored factor record becomes a working
    // factor that shares this manager's crypto manager and API client. Order is kept, and a record
    // that matches none of the three classes is dropped without a log entry.
    std::vector<std::shared_ptr<VelkFactor>> factors;
    for (const auto& record : records) {
        if (auto totp = std::dynamic_pointer_cast<VelkFactorMetadataTOTP>(record)) {
            // Without its secret a one-time-password method cannot be used, so it is left out.
            if (auto factor =
                    VelkFactorTOTP::make(totp, cryptoManager_, restAPIClient_, logger_, totpKeyStretchingEnabled())) {
                factors.push_back(factor);
            }
        } else if (auto push = std::dynamic_pointer_cast<VelkFactorMetadataPush>(record)) {
            factors.push_back(std::make_shared<VelkFactorPush>(push, cryptoManager_, restAPIClient_, logger_));
        } else if (auto signedNonce = std::dynamic_pointer_cast<VelkFactorMetadataSignedNonce>(record)) {
            factors.push_back(
                std::make_shared<VelkFactorSignedNonce>(signedNonce, cryptoManager_, restAPIClient_, logger_));
        }
    }
    return factors;
}

std::shared_ptr<const EnrollmentMethodViews> VelkKeyValueStorageManager::methodViews() {
    return FactorMethodViews::shared();
}

std::shared_ptr<AuthenticatorEnrollment> VelkKeyValueStorageManager::enrollment(const VelkEnrollmentMetadata& record) {
    // shared_from_this() needs the manager to be owned by a shared_ptr already; otherwise it
    // throws std::bad_weak_ptr and no enrollment can be built. Mind the argument order:
    // Organization takes the id before the host, while the record in encodedEnrollmentMetadata is
    // built with the URL before the id.
    return std::make_shared<AuthenticatorEnrollment>(
        Organization{record.orgId, record.orgHost}, User{record.userId, record.username}, record.enrollmentId,
        record.deviceId, record.serverError, record.creationDate, factors(record.factors), cryptoManager_,
        restAPIClient_, shared_from_this(), applicationConfig_, logger_, nullptr, methodViews());
}

// --- Writes ---

void VelkKeyValueStorageManager::storeEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& argument) {
    // Everything that can fail without touching storage comes first: the type check, the metadata
    // lookup and the encoding. Then, under the write lock, the index is read and the secret, the
    // record and the index entry are written in that order. Only the concrete class is accepted,
    // since encodedEnrollmentMetadata needs it.
    auto enrollment = std::dynamic_pointer_cast<AuthenticatorEnrollment>(argument);
    if (!enrollment) {
        throw DeviceAuthenticatorError::internalError("Invalid Object Type");
    }
    VELK_LOG_INFO(logger_, "Storing Authenticator", "Authenticator: " + enrollment->description());
    const std::string recordKey = recordKeyOf(*enrollment);
    const std::string orgId = enrollment->organization().id;

    // The org's authenticator metadata goes into the record: from the stored policy, else from the record
    // stored before. Looked up before the enrollment lock is taken (the policy read may take it itself).
    std::optional<AuthenticatorMetaDataModel> policyMetadata;
    try {
        auto policy = std::dynamic_pointer_cast<AuthenticatorPolicy>(authenticatorPolicyForOrgId(orgId));
        if (policy) {
            policyMetadata = policy->metadata();
        } else {
            VELK_LOG_ERROR(logger_, "Store enrollment", "Failed to downcast policy to AuthenticatorPolicy");
        }
    } catch (const std::exception& failure) {
        // An org without a policy is usual here; a policy that cannot be read is not, and is logged before
        // the record stored before stands in for it.
        if (!keyvalue::isItemNotFound(failure)) {
            VELK_LOG_ERROR(logger_, "Store enrollment",
                           "Failed to read the policy of org: " + orgId + ", error: " + keyvalue::textForm(failure));
        }
    }
    // Reached with no metadata when the policy was absent, unreadable or of another class. A first
    // enrollment in such an org has no earlier record either, so the store fails with "item not
    // found" before anything is written. The throw for an absent record stays inside the try so
    // that it is logged and mapped like a failed read.
    if (!policyMetadata) {
        try {
            const auto stored = sharedStorage_->data(recordKey);
            if (!stored) throw DeviceAuthenticatorError::storageError(StorageError::itemNotFound());
            policyMetadata = VelkEnrollmentMetadata::fromJson(keyvalue::decode(*stored))->metadata();
        } catch (const std::exception& failure) {
            VELK_LOG_ERROR(logger_, "Failed to store authenticator",
                           "Reason: failed to fetch policy for org: " + orgId);
            throw keyvalue::mappedError(failure);
        }
    }

    platform::Bytes record;
    try {
        // Encoding ahead of the lock and of the first write means that a record which cannot be
        // encoded leaves the keychain, the records and the index as they were.
        record = encodedEnrollmentMetadata(*enrollment, *policyMetadata);
    } catch (const std::exception& failure) {
        throw keyvalue::mappedError(failure);
    }
    auto totpFactor = firstFactor<VelkFactorTOTP>(enrollment->enrolledFactors());

    // Held to the end of the method, because the index is read, extended and written back: a
    // second store in between would have its key overwritten by this older list.
    VelkWriteLockGuard guard(enrollmentLock_);
    // Read before anything is written: an index that cannot be read fails the store, and is never
    // replaced by one holding this enrollment alone.
    std::vector<std::string> keys = readEnrollmentIndex();

    // The secret first: an enrollment stored without it would come back without its one-time-password
    // method.
    if (totpFactor) {
        const auto& totpRecord = totpFactor->factorData();
        // If the factor holds no secret in memory, the keychain is not touched, and a secret saved
        // there earlier stays in place.
        if (auto secret = totpRecord->sharedSecret()) {
            VELK_LOG_INFO(logger_, "Stored Authenticator", "Storing TOTP secret");
            try {
                makeKeychainStorage()->save(keyvalue::encode(VelkFactorTOTP::TOTPPersistenSecret{*secret}.toJson()),
                                            totpRecord->totpEnrollmentKey());
            } catch (const std::exception& failure) {
                VELK_LOG_ERROR(logger_, "TOTP error",
                               "Failed to save TOTP data into keychain - " + keyvalue::textForm(failure));
                throw keyvalue::mappedError(failure);
            }
        }
    }

    try {
        // The record is written before its key is listed. If the process ends in between, reads
        // simply do not see the record, and storing again overwrites it and adds the key. The
        // other order would leave the index naming a record that does not exist.
        sharedStorage_->setData(record, recordKey);
    } catch (const std::exception& failure) {
        throw keyvalue::mappedError(failure);
    }
    // Decides whether the index must grow. With the index at ["acme_42"], storing "acme_42" again
    // rewrites just the record, while storing "acme_43" makes it ["acme_42", "acme_43"]. This
    // keeps a key from being listed twice.
    const bool isNew = std::find(keys.begin(), keys.end(), recordKey) == keys.end();
    VELK_LOG_INFO(logger_, "Is new authenticator", std::string("Authenticator: ") + (isNew ? "true" : "false"));
    if (isNew) {
        keys.push_back(recordKey);
        try {
            writeIndex(keys);
        } catch (const std::exception& failure) {
            throw keyvalue::mappedError(failure);
        }
        VELK_LOG_INFO(logger_, "Stored Authenticator", "Authenticator: " + enrollment->description());
    }
}

// Removes the record, the secret and the index entry under the write lock, then lets
// removeOrgDataIfLastEnrollment clear the org's own data. A failure during the removal is kept and
// thrown after that step; an unreadable index leaves the method at once, so the org step does not
// run.
void VelkKeyValueStorageManager::deleteEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& argument) {
    auto enrollment = std::dynamic_pointer_cast<AuthenticatorEnrollment>(argument);
    if (!enrollment) {
        throw DeviceAuthenticatorError::internalError("Invalid Object Type");
    }
    VELK_LOG_INFO(logger_, "Deleting Authenticator", "Authenticator: " + enrollment->description());
    const std::string recordKey = recordKeyOf(*enrollment);
    // Declared outside the locked block so that the error survives it. The block has to end before
    // the org step, because loadEnrollments takes the same lock for reading.
    std::optional<DeviceAuthenticatorError> failure;
    {
        VelkWriteLockGuard guard(enrollmentLock_);
        // An index that cannot be read fails the delete before anything is removed.
        std::vector<std::string> keys = readEnrollmentIndex();
        try {
            // The record goes first: if this throws, the secret and the index entry are still
            // there and the enrollment remains complete.
            sharedStorage_->removeData(recordKey);
            if (auto totpFactor = firstFactor<VelkFactorTOTP>(enrollment->enrolledFactors())) {
                try {
                    makeKeychainStorage()->deleteWith(totpFactor->factorData()->totpEnrollmentKey());
                } catch (const std::exception&) {
                    // A secret left behind is unreachable without its record.
                }
            }
            // Erases every occurrence of the key; if the key was not listed, the index is written
            // back unchanged.
            keys.erase(std::remove(keys.begin(), keys.end(), recordKey), keys.end());
            writeIndex(keys);
            VELK_LOG_INFO(logger_, "Deleted Authenticator", "Authenticator: " + enrollment->description());
        } catch (const std::exception& error) {
            failure = keyvalue::mappedError(error);
        }
    }
    // Runs after a failed removal too. If the record is still stored, listed and readable, the org
    // is found to have an enrollment and its data stays.
    removeOrgDataIfLastEnrollment(enrollment->organization().id);
    if (failure) {
        throw *failure;
    }
}

void VelkKeyValueStorageManager::removeOrgDataIfLastEnrollment(const std::string& orgId) {
    EnrollmentList all;
    try {
        // The strict read matters here: with false, an unreadable index would come back as an
        // empty list, look like an org without enrollments, and cost it its device enrollment and
        // policy.
        all = loadEnrollments(true);
    } catch (const std::exception&) {
        // Logged by the index read. Without the index nobody can tell whether the org still has
        // enrollments, so its device enrollment and policy stay.
        return;
    }
    if (!enrollmentsOfOrg(all, orgId, logger_).empty()) {
        return;
    }
    VELK_LOG_INFO(logger_, "Last enrollment for the Org", "Deleting device and policy data");
    // An org may have neither entry; any other failure leaves an entry behind and is logged (the delete of
    // the enrollment itself stands).
    try {
        deleteDeviceEnrollmentForOrgId(orgId);
    } catch (const std::exception& failure) {
        if (!keyvalue::isItemNotFound(failure)) {
            VELK_LOG_ERROR(
                logger_, "Storage error",
                "Failed to delete the device enrollment of org: " + orgId + ", error: " + keyvalue::textForm(failure));
        }
    }
    // A separate try, so the policy is still removed when deleting the device enrollment has
    // failed.
    try {
        deleteAuthenticatorPolicyForOrgId(orgId);
    } catch (const std::exception& failure) {
        VELK_LOG_ERROR(logger_, "Storage error",
                       "Failed to delete the policy of org: " + orgId + ", error: " + keyvalue::textForm(failure));
    }
}

// --- Reads ---

EnrollmentList VelkKeyValueStorageManager::loadEnrollments(bool strictIndex) {
    // One read lock covers the index, the records and the keychain reads, so a store or delete
    // cannot change one between the others. strictIndex decides what an unreadable index means: an
    // exception when true, an empty list when false.
    VelkReadLockGuard guard(enrollmentLock_);
    const std::vector<std::string> keys = strictIndex ? readEnrollmentIndex() : enrollmentKeys();
    EnrollmentList enrollments;
    for (auto& stored : readRecords(keys)) {
        // Has to come before enrollment(), which builds the factors from this record; a secret set
        // afterwards would be too late for the one-time-password method.
        loadTOTPSecret(*stored.record);
        enrollments.push_back(enrollment(*stored.record));
    }
    // Shows that readRecords skipped something: with three keys and one undecodable record, two
    // enrollments are returned and this warning lists both sides. The index itself is not changed.
    if (enrollments.size() != keys.size()) {
        VELK_LOG_WARNING(logger_, "Storage Manager inconsistency",
                         "Storage Manager internal inconsistency while getting authenticators: Keys count (" +
                             std::to_string(keys.size()) + ") doesn't match Accounts count (" +
                             std::to_string(enrollments.size()) + ")\nKeys: " + keyListText(keys) +
                             "\nAccounts: " + enrollmentListText(enrollments));
    }
    // Oldest first; enrollments with equal creation dates keep their index order because the sort
    // is stable. The unchecked casts hold because every element was made by enrollment() just
    // above, and adding another implementation to this list would make them undefined behaviour.
    std::stable_sort(enrollments.begin(), enrollments.end(), [](const auto& left, const auto& right) {
        return static_cast<const AuthenticatorEnrollment&>(*left).creationDate() <
               static_cast<const AuthenticatorEnrollment&>(*right).creationDate();
    });
    return enrollments;
}

EnrollmentList VelkKeyValueStorageManager::allEnrollments() {
    return loadEnrollments(false);
}

std::shared_ptr<AuthenticatorEnrollmentProtocol> VelkKeyValueStorageManager::enrollmentById(
    const std::string& enrollmentId) {
    // Records are keyed by org and user, so an enrollment id cannot be looked up directly: all
    // enrollments are loaded, keychain reads included, and searched. An unknown id gives nullptr,
    // and so does an unreadable index.
    for (const auto& enrollment : allEnrollments()) {
        if (enrollment->enrollmentId() == enrollmentId) {
            VELK_LOG_INFO(logger_, "Found authenticator", "Found authenticator with ID: " + enrollmentId);
            return enrollment;
        }
    }
    VELK_LOG_WARNING(logger_, "Can't find authenticator",
                     "Storage Manager can't find authenticators by enrollent ID: " + enrollmentId);
    return nullptr;
}

EnrollmentList VelkKeyValueStorageManager::enrollmentsByOrgId(const std::string& orgId) {
    return enrollmentsOfOrg(allEnrollments(), orgId, logger_);
}

std::vector<std::shared_ptr<VelkEnrollmentMetadata>> VelkKeyValueStorageManager::enrollmentsMetadataByOrgId(
    const std::string& orgId) {
    // Returns the raw records in index order, not sorted by date. loadTOTPSecret is not called, so
    // this path does not fetch the one-time-password secret from the keychain.
    VelkReadLockGuard guard(enrollmentLock_);
    std::vector<std::shared_ptr<VelkEnrollmentMetadata>> records;
    for (auto& stored : readRecords(enrollmentKeys())) {
        if (stored.record->orgId == orgId) records.push_back(stored.record);
    }
    return records;
}

std::optional<std::int64_t> VelkKeyValueStorageManager::enrollmentsCount() {
    VelkReadLockGuard guard(enrollmentLock_);
    // Counts index entries without opening the records, so it can exceed what allEnrollments()
    // returns: three keys with one damaged record count as 3 but load as 2. An unreadable index
    // counts as 0, and the optional always holds a value.
    return static_cast<std::int64_t>(enrollmentKeys().size());
}

}  // namespace velk::sdk
