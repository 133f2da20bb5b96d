/*
 * Keeps enrollments with their push method, device enrollments and authenticator policies in one
 * SQLite database, and rebuilds objects from the stored rows. A write first turns the object into
 * named statement arguments, then runs its statements through write(), which reports failures as
 * DeviceAuthenticatorError. Enrollment lookups take the pool directly, log a failure and answer
 * with nothing, while the device enrollment and policy lookups throw. User names pass through the
 * column encryption manager on their way in and out. Deleting an org's last enrollment also
 * removes that org's device enrollment and policy.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/SQLite/VelkSharedSQLite.h"

#include <algorithm>

#include "Platform/Encoding.h"
#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollment.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorPolicy.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorMetadataPush.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorPush.h"

namespace velk::sdk {

namespace {

using EnrollmentList = std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>>;

// The printed form of a failure for log texts.
std::string textForm(const std::exception& failure) {
    // Converting to the SDK's error first gives log texts one form, whether the failure came from
    // SQLite, the platform layer or the SDK.
    return DeviceAuthenticatorError::fromError(failure).debugDescription();
}

DeviceAuthenticatorError sqliteError(const std::string& message) {
    return DeviceAuthenticatorError::storageError(StorageError::sqliteError(message));
}

// A failure inside a transaction as the caller sees it: the SDK's own errors unchanged, SQLite's (and any
// other) as storageError(sqliteError) with its text.
DeviceAuthenticatorError writeFailure(const std::exception& failure) {
    // This test comes first so that an SDK error keeps its own code: an internalError thrown
    // inside a transaction isn't turned into a storage error. The result is a copy, so it can be
    // thrown while the original is still being handled.
    if (auto known = dynamic_cast<const DeviceAuthenticatorError*>(&failure)) return *known;
    // Platform errors carry their text in description(), so they are told apart before the general
    // case falls back to what().
    if (auto platformError = dynamic_cast<const platform::Error*>(&failure)) {
        return sqliteError(platformError->description());
    }
    return sqliteError(failure.what());
}

std::string listText(const EnrollmentList& enrollments) {
    std::string text = "[";
    for (std::size_t index = 0; index < enrollments.size(); ++index) {
        if (index > 0) text += ", ";
        // The cast is unchecked. It holds because the one caller, enrollmentsByOrgId(), passes a
        // list filled by enrollment(), which makes AuthenticatorEnrollment objects. Passing a list
        // with another implementation of the protocol would be undefined behaviour.
        text += static_cast<const AuthenticatorEnrollment&>(*enrollments[index]).description();
    }
    return text + "]";
}

// The inverse of splitMethods(): order is kept, two methods "a" and "b" give "a,b", and no methods
// give an empty text. A raw value must not contain a comma, or it would be read back as two
// methods.
std::string joinedMethods(const std::vector<AuthenticatorMethod>& methods) {
    std::string text;
    for (const auto& method : methods) {
        if (!text.empty()) text += ",";
        text += method.rawValue();
    }
    return text;
}

// Split at ","; empty parts are dropped.
std::vector<AuthenticatorMethod> splitMethods(const std::string& text) {
    // For "a,,b" the parts run from 0 to 1 ("a"), from 2 to 2 (empty, dropped) and from 3 to 4
    // ("b"); start then becomes 5, past the size of 4, and the loop ends. An empty text gives an
    // empty list.
    std::vector<AuthenticatorMethod> methods;
    std::size_t start = 0;
    while (start <= text.size()) {
        // Without a further comma find() gives npos, the largest size_t; taking the minimum turns
        // it into the end of the text and also keeps end + 1 below from wrapping round to 0.
        const std::size_t end = std::min(text.find(',', start), text.size());
        if (end > start) methods.push_back(AuthenticatorMethod::fromRawValue(text.substr(start, end - start)));
        start = end + 1;
    }
    return methods;
}

const char* versionName(DeviceSDKStorageVersion version) {
    return VelkVersionTraits<DeviceSDKStorageVersion>::name(version);
}

}  // namespace

VelkSharedSQLite::VelkSharedSQLite(
    std::shared_ptr<VelkSQLitePersistentStorageProtocol> sqlitePersistentStorage,
    std::shared_ptr<VelkSharedCryptoProtocol> cryptoManager, std::shared_ptr<ServerAPIProtocol> restAPIClient,
    std::shared_ptr<VelkSQLiteColumnEncryptionManagerProtocol> sqliteColumnEncryptionManager,
    std::shared_ptr<ApplicationConfig> applicationConfig, std::shared_ptr<velk::logger::VelkLoggerProtocol> logger)
    : sqlitePersistentStorage_(std::move(sqlitePersistentStorage)),
      sqliteColumnEncryptionManager_(std::move(sqliteColumnEncryptionManager)),
      restAPIClient_(std::move(restAPIClient)),
      cryptoManager_(std::move(cryptoManager)),
      applicationConfig_(std::move(applicationConfig)),
      logger_(std::move(logger)) {}

// For callers that must report a lost connection. The enrollment lookups ask the storage object
// for the pool themselves, because they answer with nothing instead of throwing.
std::shared_ptr<platform::SqlitePool> VelkSharedSQLite::requirePool() {
    auto pool = sqlitePersistentStorage_->sqlitePool();
    if (!pool) throw sqliteError(kNoConnectionMessage);
    return pool;
}

// The way in for the statements that change rows. The body works on the connection it is given,
// and whatever std::exception it lets out reaches the caller as a DeviceAuthenticatorError. The
// pool is fetched outside the try block because requirePool() already throws that type.
void VelkSharedSQLite::write(const std::function<void(platform::SqliteConnection&)>& body) {
    auto pool = requirePool();
    try {
        pool->write(body);
    } catch (const std::exception& failure) {
        throw writeFailure(failure);
    }
}

// --- Versions ---

DeviceSDKStorageVersion VelkSharedSQLite::lastKnownVersion() {
    // The file is looked for before sqlitePool() is called, since that call creates it on first
    // use and the check would then find a file that was not there before. Without a file the
    // answer is currentVersion().
    if (!sqlitePersistentStorage_->fileManager()->fileExists(sqlitePersistentStorage_->sqliteURL())) {
        return currentVersion();
    }
    auto pool = sqlitePersistentStorage_->sqlitePool();
    // From here on the file exists, so when its version can't be told, for want of a pool or
    // because the read failed, the answer is unknown and not currentVersion().
    if (!pool) return DeviceSDKStorageVersion::unknown;
    try {
        // The size_t argument further down selects the column by position, as this statement's
        // single value is read without a column name.
        const auto stored = pool->read([](platform::SqliteConnection& db) { return db.fetchOne(kFileVersion); });
        // No row and a null value both count as 0, and 0 falls to the default case together with
        // numbers such as 3, so an unnumbered file and one with an unlisted version both read as
        // unknown.
        switch (stored ? stored->integer(std::size_t{0}).value_or(0) : 0) {
            case 1:
                return DeviceSDKStorageVersion::v1;
            case 2:
                return DeviceSDKStorageVersion::v2;
            default:
                return DeviceSDKStorageVersion::unknown;
        }
    } catch (const std::exception& failure) {
        VELK_LOG_ERROR(logger_, "Can't read SQLite db version", "Error: " + textForm(failure));
        return DeviceSDKStorageVersion::unknown;
    }
}

// This and the matching didFinish call only write a log entry; no row or version number changes
// here.
void VelkSharedSQLite::willStartIncrementalStorageMigrationSequence(DeviceSDKStorageVersion startVersion,
                                                                    DeviceSDKStorageVersion endVersion) {
    VELK_LOG_INFO(
        logger_, "Starting Storage Migration",
        std::string("Start version: ") + versionName(startVersion) + ", end version: " + versionName(endVersion));
}

void VelkSharedSQLite::didFinishStorageIncrementalMigrationSequence(DeviceSDKStorageVersion startVersion,
                                                                    DeviceSDKStorageVersion endVersion) {
    VELK_LOG_INFO(
        logger_, "Success for DeviceSDK Storage Migration",
        std::string("Start version: ") + versionName(startVersion) + ", end version: " + versionName(endVersion));
}

// --- Enrollments: writing ---

VelkSharedSQLite::StatementArguments VelkSharedSQLite::enrollmentStatementWriteArguments(
    const AuthenticatorEnrollmentProtocol& enrollment) {
    // Everything that can fail before SQLite is involved, the type check and the encryption of the
    // name, happens here, ahead of the transaction.
    const auto* concrete = dynamic_cast<const AuthenticatorEnrollment*>(&enrollment);
    if (!concrete) {
        throw DeviceAuthenticatorError::storageError(
            StorageError::generalStorageError("Invalid enrollment object type"));
    }
    const User user = concrete->user();
    // Stays empty when the user has no name; only a name that is present goes through encryption.
    std::optional<platform::Bytes> username;
    if (user.name) {
        try {
            username = sqliteColumnEncryptionManager_->encrypt(*user.name);
        } catch (const std::exception& failure) {
            // Storing the row without its name would erase the name the row held; the store fails instead.
            VELK_LOG_ERROR(logger_, "SQL encryption error", "Failed to encrypt Username: " + textForm(failure));
            // Rethrows the original exception with its type unchanged. This runs outside write(),
            // so writeFailure() does not convert it, and callers of storeEnrollment() may see the
            // encryption manager's own error.
            throw;
        }
    }
    const Organization organization = concrete->organization();
    const auto serverError = concrete->serverError();
    // The creation time comes from the enrollment, so storing it again binds the same date, while
    // the update time is the moment of this call. Without a server error a null is bound, which
    // enrollment() reads back as no error.
    return {
        {"enrollmentId", concrete->enrollmentId()},
        {"orgId", organization.id},
        {"serverErrorCode", serverError ? platform::SqliteValue(serverError->rawValue()) : platform::SqliteValue()},
        {"orgUrl", organization.url.string()},
        {"userId", user.id},
        {"username", username},
        {"deviceId", concrete->deviceId()},
        {"updatedTimestamp", platform::Date::now()},
        {"createdTimestamp", concrete->creationDate()},
    };
}

// Replaces what is stored for this enrollment: its old methods go, then other enrollments of the
// same org user, then the enrollment and its current method are written. The steps must share one
// transaction, since stopping after the first delete would leave the enrollment without methods.
void VelkSharedSQLite::writeEnrollmentRows(const AuthenticatorEnrollmentProtocol& enrollment,
                                           const StatementArguments& arguments, platform::SqliteConnection& db) {
    const auto* concrete = dynamic_cast<const AuthenticatorEnrollment*>(&enrollment);
    if (!concrete) {
        throw DeviceAuthenticatorError::storageError(
            StorageError::generalStorageError("Invalid enrollment object type"));
    }
    const std::string enrollmentId = concrete->enrollmentId();
    const std::string orgId = concrete->organization().id;
    // An upsert alone would leave behind a method the enrollment no longer has: if "m1" was stored
    // and the enrollment now holds "m2", both would be read back.
    db.execute(kMethodsDelete, platform::SqlitePositionalArguments{enrollmentId, orgId});
    // One enrollment per org user: one stored under another identifier goes, so a lookup by org and user can
    // never answer it.
    for (const auto& row :
         db.fetchAll(kEnrollmentOfOrgUser, platform::SqlitePositionalArguments{orgId, concrete->user().id})) {
        const auto otherId = row.text("enrollmentId");
        // The row of the enrollment being stored is kept for the upsert below. For example, with
        // "e1" stored for a user and "e2" now being written for the same org and user, "e1" and
        // its methods are deleted; writing "e1" again deletes no enrollment.
        if (!otherId || *otherId == enrollmentId) continue;
        db.execute(kEnrollmentDelete, platform::SqlitePositionalArguments{*otherId, orgId});
        db.execute(kMethodsDelete, platform::SqlitePositionalArguments{*otherId, orgId});
    }
    db.execute(kEnrollmentUpsert, arguments);
    for (const auto& record : factorsToStore(*concrete)) {
        // The method rows were deleted above, so they take their creation time from the
        // enrollment; using the current time would make the method look new after each store.
        db.execute(kMethodUpsert, factorStatementArgs(enrollmentId, orgId, *record, concrete->creationDate()));
    }
}

void VelkSharedSQLite::storeEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment) {
    // The arguments are built before the write begins, so a failed encryption or a wrong object
    // type leaves the stored rows as they were. The enrollment must not be null.
    const auto arguments = enrollmentStatementWriteArguments(*enrollment);
    write([&](platform::SqliteConnection& db) { writeEnrollmentRows(*enrollment, arguments, db); });
}

std::vector<std::shared_ptr<VelkFactorMetadata>> VelkSharedSQLite::factorsToStore(
    const AuthenticatorEnrollment& enrollment) {
    // Gives at most one record, that of the first push factor in the list; factors of other kinds
    // are passed over. With no push factor the result is empty, and the enrollment is stored
    // without methods.
    for (const auto& factor : enrollment.enrolledFactors()) {
        if (auto push = std::dynamic_pointer_cast<VelkFactorPush>(factor)) return {push->factorData()};
    }
    return {};
}

VelkSharedSQLite::StatementArguments VelkSharedSQLite::factorStatementArgs(const std::string& enrollmentId,
                                                                           const std::string& orgId,
                                                                           const VelkFactorMetadata& factorData,
                                                                           platform::Date creationDate) {
    // Binds a value for the same set of names whatever the factor type is. The columns that belong
    // to particular types start as null, and the push branch below overwrites its own four.
    StatementArguments arguments{
        {"id", factorData.id()},
        {"enrollmentId", enrollmentId},
        {"enrollmentOrgId", orgId},
        {"type", static_cast<std::int64_t>(factorData.type())},
        {"createdTimestamp", creationDate},
        {"updatedTimestamp", platform::Date::now()},
        {"proofOfPossessionKeyTag", nullptr},
        {"userVerificationKeyTag", nullptr},
        {"links", nullptr},
        {"passCodeLength", nullptr},
        {"timeIntervalSec", nullptr},
        {"algorithm", nullptr},
        {"sharedSecret", nullptr},
        {"transactionTypes", nullptr},
    };
    if (const auto* push = dynamic_cast<const VelkFactorMetadataPush*>(&factorData)) {
        arguments["proofOfPossessionKeyTag"] = push->proofOfPossessionKeyTag();
        arguments["userVerificationKeyTag"] = push->userVerificationKeyTag();
        // Without links the column stays null, which decodeFactorDataFromRow() reads back as none.
        // The JSON is bound as bytes because the reader fetches the column as bytes.
        if (push->pushLinks()) {
            arguments["links"] =
                platform::bytesFromString(platform::json::writeEscapingSlashes(push->pushLinks()->toJson()));
        }
        // A push method without transaction types is stored as LOGIN, the same default the reader
        // applies to a null column, so it comes back as LOGIN and not as unset.
        arguments["transactionTypes"] = push->transactionTypes().value_or(TransactionType::LOGIN).rawValue();
    }
    return arguments;
}

// The enrollment and its methods go in one write. The clean-up of the org's other entries follows
// as separate writes after it, so a failure there is logged and the enrollment stays deleted.
void VelkSharedSQLite::deleteEnrollment(const std::shared_ptr<AuthenticatorEnrollmentProtocol>& enrollment) {
    const std::string enrollmentId = enrollment->enrollmentId();
    const std::string orgId = enrollment->organization().id;
    write([&](platform::SqliteConnection& db) {
        db.execute(kEnrollmentDelete, platform::SqlitePositionalArguments{enrollmentId, orgId});
        db.execute(kMethodsDelete, platform::SqlitePositionalArguments{enrollmentId, orgId});
    });
    // This lookup runs after the write, so it no longer sees the deleted enrollment. When the org
    // has none left it logs its "Can't find authenticators" warning, which is the expected outcome
    // here.
    if (!enrollmentsByOrgId(orgId).empty()) return;
    // The org's entries go with its last enrollment; either may already be gone, and one failing does not
    // keep the other.
    try {
        deleteDeviceEnrollmentForOrgId(orgId);
    } catch (const std::exception& failure) {
        VELK_LOG_WARNING(logger_, "Storage error", "Error: " + textForm(failure));
    }
    try {
        deleteAuthenticatorPolicyForOrgId(orgId);
    } catch (const std::exception& failure) {
        VELK_LOG_WARNING(logger_, "Storage error", "Error: " + textForm(failure));
    }
}

// --- Enrollments: reading ---

std::optional<std::string> VelkSharedSQLite::decryptedUserName(const platform::Bytes& encrypted) {
    // A name that can't be read doesn't hide the enrollment: the caller gets no name and goes on.
    // Storing is stricter, as a failed encryption there stops the write.
    try {
        auto plain = sqliteColumnEncryptionManager_->decrypt(encrypted);
        // Decryption yields plain bytes, so they are checked before being used as text. The error
        // is caught by this method's own handler and is logged like a failed decryption.
        if (!platform::encoding::isValidUtf8(plain))
            throw DeviceAuthenticatorError::internalError("Failed to convert data into string");
        return std::string(plain.begin(), plain.end());
    } catch (const std::exception& failure) {
        VELK_LOG_ERROR(logger_, "SQL decryption error", "Failed to decrypt Username: " + textForm(failure));
        return std::nullopt;
    }
}

// Rebuilds an enrollment from its row and reads its methods over the same connection, so it has to
// be called inside the pool read that fetched the row. The lookups skip a null result.
std::shared_ptr<AuthenticatorEnrollment> VelkSharedSQLite::enrollment(const platform::SqliteRow& row,
                                                                      platform::SqliteConnection& db) {
    const auto enrollmentId = row.text("enrollmentId");
    const auto orgId = row.text("orgId");
    const auto orgUrl = row.text("orgUrl");
    const auto userId = row.text("userId");
    const auto deviceId = row.text("deviceId");
    const auto createdTimestamp = row.date("createdTimestamp");
    // These six columns are required, and a row lacking one can't become an enrollment. The user
    // name and the server error code are optional and are handled further down.
    if (!enrollmentId || !orgId || !orgUrl || !userId || !deviceId || !createdTimestamp) return nullptr;
    auto url = platform::Url::parse(*orgUrl);
    if (!url) return nullptr;

    AuthenticatorEnrollment::Factors factors;
    try {
        for (const auto& methodRow :
             db.fetchAll(kMethodsOfEnrollment, platform::SqlitePositionalArguments{*enrollmentId})) {
            // A method that can't be decoded gives null and is left out; the enrollment keeps its
            // other methods.
            if (auto factor = decodeFactorDataFromRow(methodRow)) factors.push_back(std::move(factor));
        }
    } catch (const std::exception& failure) {
        // The enrollment is still read, without methods.
        VELK_LOG_WARNING(logger_, "Storage error", "Error: " + textForm(failure));
        // Methods decoded before the failure are dropped too, so the enrollment has either the
        // outcome of a full pass over its method rows or no methods at all.
        factors.clear();
    }
    std::optional<ServerErrorCode> serverError;
    if (auto code = row.text("serverErrorCode")) serverError = ServerErrorCode::fromRawValue(*code);
    std::optional<std::string> name;
    if (auto encrypted = row.bytes("username")) name = decryptedUserName(*encrypted);

    // shared_from_this() requires that this store is itself held by a shared_ptr; otherwise it
    // throws std::bad_weak_ptr, which the lookups would log and then answer as if nothing were
    // stored.
    return std::make_shared<AuthenticatorEnrollment>(
        Organization{*orgId, *url}, User{*userId, name}, *enrollmentId, *deviceId, serverError, *createdTimestamp,
        std::move(factors), cryptoManager_, restAPIClient_, shared_from_this(), applicationConfig_, logger_, nullptr,
        methodViews());
}

// Turns one method row into a push factor. Null means the row gives no usable method; a type other
// than push is logged as well, while an absent type, id or proof-of-possession key tag is passed
// over silently.
std::shared_ptr<VelkFactor> VelkSharedSQLite::decodeFactorDataFromRow(const platform::SqliteRow& row) {
    const auto type = row.integer("type");
    const auto id = row.text("id");
    if (!type || !id) return nullptr;
    if (*type != static_cast<std::int64_t>(AuthenticationMethodType::push)) {
        VELK_LOG_ERROR(logger_, "Could not decode factor metadata from SQLite",
                       "Failed to decode factor of type " + std::to_string(*type));
        return nullptr;
    }
    const auto proofOfPossessionKeyTag = row.text("proofOfPossessionKeyTag");
    // The proof-of-possession key tag is required, whereas the user verification key tag may be
    // null and is passed on as it is.
    if (!proofOfPossessionKeyTag) return nullptr;
    std::optional<VelkFactorMetadataPush::Links> links;
    if (auto stored = row.bytes("links")) {
        try {
            links = VelkFactorMetadataPush::Links::fromJson(platform::json::parse(platform::stringFromBytes(*stored)));
        } catch (const std::exception&) {
            // Unreadable links read as none; the method itself is still usable.
            links.reset();
        }
    }
    // A null column reads as LOGIN, matching the default in factorStatementArgs().
    const auto transactionTypes =
        TransactionType(row.integer("transactionTypes").value_or(TransactionType::LOGIN.rawValue()));
    auto record = std::make_shared<VelkFactorMetadataPush>(
        *id, *proofOfPossessionKeyTag, row.text("userVerificationKeyTag"), std::move(links), transactionTypes);
    return std::make_shared<VelkFactorPush>(std::move(record), cryptoManager_, restAPIClient_, logger_);
}

// An empty list can mean no rows, no pool or a failed read; rows that enrollment() can't rebuild
// are left out. A caller that must tell an empty table from a failure can use enrollmentsCount(),
// which gives 0 for the one and no value for the other.
std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> VelkSharedSQLite::allEnrollments() {
    auto pool = sqlitePersistentStorage_->sqlitePool();
    if (!pool) return {};
    try {
        return pool->read([&](platform::SqliteConnection& db) {
            EnrollmentList enrollments;
            for (const auto& row : db.fetchAll(kAllEnrollments)) {
                if (auto found = enrollment(row, db)) enrollments.push_back(std::move(found));
            }
            return enrollments;
        });
    } catch (const std::exception& failure) {
        VELK_LOG_ERROR(logger_, "Error while getting all authenticators from SQLite", "Error: " + textForm(failure));
        return {};
    }
}

// Counts in SQL without rebuilding enrollments, so the number can be higher than the size of
// allEnrollments() when a row has unusable data.
std::optional<std::int64_t> VelkSharedSQLite::enrollmentsCount() {
    auto pool = sqlitePersistentStorage_->sqlitePool();
    if (!pool) return std::nullopt;
    try {
        const auto row = pool->read([](platform::SqliteConnection& db) { return db.fetchOne(kEnrollmentCount); });
        return row ? row->integer(std::size_t{0}) : std::nullopt;
    } catch (const std::exception& failure) {
        VELK_LOG_ERROR(logger_, "Error while getting authenticators count from SQLite", "Error: " + textForm(failure));
        return std::nullopt;
    }
}

std::shared_ptr<AuthenticatorEnrollmentProtocol> VelkSharedSQLite::enrollmentById(const std::string& enrollmentId) {
    std::shared_ptr<AuthenticatorEnrollmentProtocol> found;
    if (auto pool = sqlitePersistentStorage_->sqlitePool()) {
        try {
            // The return type is spelled out because the lambda returns a pointer to the concrete
            // class on one path and nullptr on the other, from which no common type could be
            // deduced.
            found = pool->read([&](platform::SqliteConnection& db) -> std::shared_ptr<AuthenticatorEnrollmentProtocol> {
                // Goes through the matching rows until one can be rebuilt, so a row with unusable
                // data doesn't hide a good one after it.
                for (const auto& row :
                     db.fetchAll(kEnrollmentById, platform::SqlitePositionalArguments{enrollmentId})) {
                    if (auto built = enrollment(row, db)) return built;
                }
                return nullptr;
            });
        } catch (const std::exception& failure) {
            VELK_LOG_ERROR(logger_, "Error while getting authenticator from SQLite",
                           "Authenticator by enrollment ID: " + enrollmentId + ". Error: " + textForm(failure));
        }
    }
    // A missing pool and a failed read arrive here as null too, so after a failure the log holds
    // the error and then this warning.
    if (found) {
        VELK_LOG_INFO(logger_, "Found authenticator", "Found authenticator with enrollment ID: " + enrollmentId);
    } else {
        VELK_LOG_WARNING(logger_, "Can't find authenticator",
                         "Storage Manager can't find authenticator by enrollment ID: " + enrollmentId);
    }
    return found;
}

std::vector<std::shared_ptr<AuthenticatorEnrollmentProtocol>> VelkSharedSQLite::enrollmentsByOrgId(
    const std::string& orgId) {
    // Assigned only when the whole read succeeds; a failure halfway leaves it empty instead of
    // holding part of the org's enrollments.
    EnrollmentList found;
    if (auto pool = sqlitePersistentStorage_->sqlitePool()) {
        try {
            found = pool->read([&](platform::SqliteConnection& db) {
                EnrollmentList enrollments;
                for (const auto& row : db.fetchAll(kEnrollmentsOfOrg, platform::SqlitePositionalArguments{orgId})) {
                    if (auto built = enrollment(row, db)) enrollments.push_back(std::move(built));
                }
                return enrollments;
            });
        } catch (const std::exception& failure) {
            VELK_LOG_ERROR(logger_, "Error while getting authenticator from SQLite",
                           "Authenticators by Org ID: " + orgId + ". Error: " + textForm(failure));
        }
    }
    if (found.empty()) {
        VELK_LOG_WARNING(logger_, "Can't find authenticators",
                         "Storage Manager can't find authenticators by Org ID: " + orgId);
    } else {
        VELK_LOG_INFO(
            logger_, "Found authenticators",
            "Found " + std::to_string(found.size()) + " authenticator(s): " + listText(found) + " by Org ID: " + orgId);
    }
    return found;
}

std::shared_ptr<AuthenticatorEnrollmentProtocol> VelkSharedSQLite::enrollmentByOrgId(const std::string& orgId,
                                                                                     const std::string& userId) {
    // Held as the concrete class, not the protocol, because the log entry below calls its
    // description().
    std::shared_ptr<AuthenticatorEnrollment> found;
    if (auto pool = sqlitePersistentStorage_->sqlitePool()) {
        try {
            found = pool->read([&](platform::SqliteConnection& db) -> std::shared_ptr<AuthenticatorEnrollment> {
                // One row is enough, because writeEnrollmentRows() removes other enrollments of
                // the same org and user. If that row can't be rebuilt, the answer is the same as
                // for no row.
                auto row = db.fetchOne(kEnrollmentOfOrgUser, platform::SqlitePositionalArguments{orgId, userId});
                return row ? enrollment(*row, db) : nullptr;
            });
        } catch (const std::exception& failure) {
            VELK_LOG_ERROR(
                logger_, "Error while getting authenticator from SQLite",
                "Authenticator by Org ID: " + orgId + " & User ID: " + userId + ". Error: " + textForm(failure));
        }
    }
    if (found) {
        VELK_LOG_INFO(logger_, "Found authenticator",
                      "Authenticator: " + found->description() + " by Org ID: " + orgId + " & User ID: " + userId);
    } else {
        VELK_LOG_WARNING(logger_, "Can't find authenticator",
                         "Storage Manager can't find authenticator by Org ID: " + orgId + " & User ID: " + userId);
    }
    return found;
}

// --- Device enrollments ---

namespace {
// Rows with a null orgId are skipped. Failures are left to the callers, which convert them with
// writeFailure().
std::vector<std::string> orgIdsOf(platform::SqlitePool& pool, const char* sql) {
    return pool.read([&](platform::SqliteConnection& db) {
        std::vector<std::string> orgIds;
        for (const auto& row : db.fetchAll(sql)) {
            if (auto orgId = row.text("orgId")) orgIds.push_back(*orgId);
        }
        return orgIds;
    });
}
}  // namespace

std::vector<std::string> VelkSharedSQLite::getAllDeviceEnrollmentsOrgIds() {
    try {
        // The temporary shared_ptr from requirePool() lives until the end of this full expression,
        // so the pool stays alive while orgIdsOf() uses the reference. A connection error thrown
        // here passes through writeFailure() unchanged.
        return orgIdsOf(*requirePool(), "SELECT DISTINCT orgId FROM DeviceEnrollment");
    } catch (const std::exception& failure) {
        throw writeFailure(failure);
    }
}

VelkSharedSQLite::StatementArguments VelkSharedSQLite::deviceEnrollmentStatementArguments(
    const VelkDeviceEnrollment& deviceEnrollment, const std::string& orgId) {
    // The clock is read once, so a newly written row has equal creation and update times.
    const auto now = platform::Date::now();
    return StatementArguments{
        {"deviceId", deviceEnrollment.id()},
        {"orgId", orgId},
        {"clientInstanceId", deviceEnrollment.clientInstanceId()},
        {"clientInstanceKeyTag", deviceEnrollment.clientInstanceKeyTag()},
        {"updatedTimestamp", now},
        {"createdTimestamp", now},
    };
}

void VelkSharedSQLite::storeDeviceEnrollment(const VelkDeviceEnrollment& deviceEnrollment, const std::string& orgId) {
    const auto arguments = deviceEnrollmentStatementArguments(deviceEnrollment, orgId);
    write([&](platform::SqliteConnection& db) { db.execute(kDeviceEnrollmentUpsert, arguments); });
}

VelkDeviceEnrollment VelkSharedSQLite::deviceEnrollmentByOrgId(const std::string& orgId) {
    // Made in advance because two cases share it: no pool and no row. A failed read is reported
    // with its own text instead.
    const auto notFound = sqliteError("SQLite can't fetch VelkDeviceEnrollment by orgId = " + orgId);
    auto pool = sqlitePersistentStorage_->sqlitePool();
    if (!pool) throw notFound;
    std::optional<platform::SqliteRow> row;
    try {
        row = pool->read([&](platform::SqliteConnection& db) {
            return db.fetchOne(kDeviceEnrollmentOfOrg, StatementArguments{{"orgId", orgId}});
        });
    } catch (const std::exception& failure) {
        throw writeFailure(failure);
    }
    if (!row) throw notFound;
    const auto deviceId = row->text("deviceId");
    const auto clientInstanceId = row->text("clientInstanceId");
    const auto clientInstanceKeyTag = row->text("clientInstanceKeyTag");
    // A row without one of these values is reported with a different text from an absent row, so
    // the two can be told apart in logs.
    if (!deviceId || !clientInstanceId || !clientInstanceKeyTag) {
        throw sqliteError("DeviceEnrollment for OrgId = " + orgId + " missing required field(s)");
    }
    // The second argument is left empty, as the stored columns hold no value for it.
    return VelkDeviceEnrollment(*deviceId, std::nullopt, orgId, *clientInstanceId, *clientInstanceKeyTag);
}

void VelkSharedSQLite::deleteDeviceEnrollmentForOrgId(const std::string& orgId) {
    // Deleting for an org without a row changes nothing and is not an error, so deleteEnrollment()
    // can call this without checking first.
    write([&](platform::SqliteConnection& db) {
        db.execute(kDeviceEnrollmentDelete, StatementArguments{{"orgId", orgId}});
    });
}

// --- Authenticator policies ---

std::vector<std::string> VelkSharedSQLite::getAllAuthenticatorPoliciesOrgIds() {
    try {
        return orgIdsOf(*requirePool(), "SELECT DISTINCT orgId FROM AuthenticatorPolicy");
    } catch (const std::exception& failure) {
        throw writeFailure(failure);
    }
}

VelkSharedSQLite::StatementArguments VelkSharedSQLite::policyStatementArguments(
    const std::shared_ptr<AuthenticatorPolicyProtocol>& policy, const std::string& orgId) {
    auto concrete = std::dynamic_pointer_cast<AuthenticatorPolicy>(policy);
    // A null policy ends here as well, since casting a null pointer gives null.
    if (!concrete) throw DeviceAuthenticatorError::internalError("Failed to downcast policy to AuthenticatorPolicy");
    const auto metadata =
        platform::bytesFromString(platform::json::writeEscapingSlashes(concrete->metadata().toJson()));
    // An unset setting is stored as the text "preferred", so it is read back as a set value and
    // not as unset.
    const auto& setting = concrete->_userVerification();
    const auto now = platform::Date::now();
    return StatementArguments{
        {"policyId", concrete->metadata().id},
        {"orgId", orgId},
        {"activeMethods", joinedMethods(concrete->methods())},
        {"userVerification", setting ? setting->text() : std::string("preferred")},
        {"metadata", metadata},
        {"updatedTimestamp", now},
        {"createdTimestamp", now},
    };
}

void VelkSharedSQLite::storeAuthenticatorPolicy(const std::shared_ptr<AuthenticatorPolicyProtocol>& policy,
                                                const std::string& orgId) {
    // Built before write(), so a policy of another class fails without the pool being opened or a
    // row being touched.
    const auto arguments = policyStatementArguments(policy, orgId);
    write([&](platform::SqliteConnection& db) { db.execute(kPolicyUpsert, arguments); });
}

std::shared_ptr<AuthenticatorPolicyProtocol> VelkSharedSQLite::authenticatorPolicyForOrgId(const std::string& orgId) {
    std::shared_ptr<AuthenticatorPolicy> policy;
    if (auto pool = sqlitePersistentStorage_->sqlitePool()) {
        try {
            policy = pool->read([&](platform::SqliteConnection& db) -> std::shared_ptr<AuthenticatorPolicy> {
                const auto row = db.fetchOne(kPolicyOfOrg, platform::SqlitePositionalArguments{orgId});
                if (!row) return nullptr;
                const auto metadata = row->bytes("metadata");
                // A row without metadata counts as no policy, because the model is rebuilt from
                // that JSON; the policyId column is not read here.
                if (!metadata) return nullptr;
                auto model =
                    AuthenticatorMetaDataModel::fromJson(platform::json::parse(platform::stringFromBytes(*metadata)));
                std::optional<UserVerificationPolicySetting> setting;
                if (auto text = row->text("userVerification")) setting = UserVerificationPolicySetting::fromText(*text);
                // A null column is treated as an empty text, from which splitMethods() makes an
                // empty list.
                auto methods = splitMethods(row->text("activeMethods").value_or(""));
                return std::make_shared<AuthenticatorPolicy>(std::move(model), std::move(setting), std::move(methods));
            });
        } catch (const std::exception& failure) {
            VELK_LOG_ERROR(logger_, "Failed to retrieve all AuthenticatorPolicy by orgId from SQLite",
                           "OrgId: " + orgId + ". Error: " + textForm(failure));
        }
    }
    // No pool, no row, no metadata and a failed read or parse all end as itemNotFound, and the
    // cause of a failure is found only in the log. The throw stands outside the try block so that
    // its handler doesn't log an absent policy as an error.
    if (!policy) throw DeviceAuthenticatorError::storageError(StorageError::itemNotFound());
    return policy;
}

void VelkSharedSQLite::deleteAuthenticatorPolicyForOrgId(const std::string& orgId) {
    write([&](platform::SqliteConnection& db) { db.execute(kPolicyDelete, StatementArguments{{"orgId", orgId}}); });
}

}  // namespace velk::sdk
