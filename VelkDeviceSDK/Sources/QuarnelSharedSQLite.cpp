/*
 * Extends the base SQLite store so that signed-nonce and TOTP methods travel to and from factor
 * rows. On a store, factorsToStore adds their records to the base's, and factorStatementArgs turns
 * a record into named statement arguments, encrypting a TOTP secret on the way. On a read,
 * decodeFactorDataFromRow picks a branch by the row's type, rebuilds the record and wraps it in a
 * factor that gets this store's crypto manager, REST client and logger. Both directions must agree
 * on column names and on the column encryption manager, because a row that lacks a required column
 * or cannot be decrypted yields null.
 */
#include "VelkDeviceSDK/Sources/QuarnelSharedSQLite.h"

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/ApplicationConfig.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceAuthenticatorError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/AuthenticatorEnrollment.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorMetadataSignedNonce.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/VelkFactorMetadataTOTP.h"
#include "VelkDeviceSDK/Sources/FactorMethodViews.h"
#include "VelkDeviceSDK/Sources/VelkFactorSignedNonce.h"
#include "VelkDeviceSDK/Sources/VelkFactorTOTP.h"

namespace velk::sdk {

namespace {

// Joined with the row id when a TOTP row is read, so id "abc" gives "totp_abc". The joined key is
// not among the arguments set below, so a changed prefix would also change the key derived for
// rows already stored.
constexpr const char* kTOTPEnrollmentKeyPrefix = "totp_";

// An unsigned column: a negative number counts as missing.
std::optional<std::uint64_t> unsignedColumn(const platform::SqliteRow& row, std::string_view column) {
    auto value = row.integer(column);
    // The sign is tested before the cast, since -1 would otherwise become 18446744073709551615.
    if (!value || *value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*value);
}

}  // namespace

std::vector<std::shared_ptr<VelkFactorMetadata>> QuarnelSharedSQLite::factorsToStore(
    const AuthenticatorEnrollment& enrollment) {
    auto records = VelkSharedSQLite::factorsToStore(enrollment);
    const auto factors = enrollment.enrolledFactors();
    // An enrollment without the method adds no record. The two pushes come after the base's
    // records, and their order is the order of the returned list.
    if (auto signedNonce = firstFactor<VelkFactorSignedNonce>(factors)) records.push_back(signedNonce->factorData());
    if (auto totp = firstFactor<VelkFactorTOTP>(factors)) records.push_back(totp->factorData());
    return records;
}

QuarnelSharedSQLite::StatementArguments QuarnelSharedSQLite::factorStatementArgs(const std::string& enrollmentId,
                                                                                 const std::string& orgId,
                                                                                 const VelkFactorMetadata& factorData,
                                                                                 platform::Date creationDate) {
    auto arguments = VelkSharedSQLite::factorStatementArgs(enrollmentId, orgId, factorData, creationDate);
    // The record's runtime type decides which columns are filled. For any other kind of record the
    // two key tag arguments stay as the base left them.
    if (const auto* signedNonce = dynamic_cast<const VelkFactorMetadataSignedNonce*>(&factorData)) {
        arguments["proofOfPossessionKeyTag"] = signedNonce->proofOfPossessionKeyTag();
        arguments["userVerificationKeyTag"] = signedNonce->userVerificationKeyTag();
    }
    const auto* totp = dynamic_cast<const VelkFactorMetadataTOTP*>(&factorData);
    // Unlike the key tags, the TOTP arguments are assigned for every kind of record, with a
    // default SqliteValue when the record is not a TOTP one.
    arguments["passCodeLength"] = totp ? platform::SqliteValue(totp->passcodeLength()) : platform::SqliteValue();
    arguments["timeIntervalSec"] =
        totp ? platform::SqliteValue(totp->timeIntervalInSeconds()) : platform::SqliteValue();
    arguments["algorithm"] =
        totp ? platform::SqliteValue(static_cast<std::int64_t>(totp->algorithm())) : platform::SqliteValue();
    // Set before the secret is looked at, so a TOTP record that has no secret keeps the default
    // value too. A row that has no secret is later refused by decodeFactorDataFromRow.
    arguments["sharedSecret"] = platform::SqliteValue();
    if (totp) {
        if (auto secret = totp->sharedSecret()) {
            try {
                arguments["sharedSecret"] = sqliteColumnEncryptionManager()->encrypt(*secret);
            } catch (const std::exception& failure) {
                // A row without its secret would lose the method at the next read: the store fails instead.
                VELK_LOG_ERROR(logger(), "SQL encryption error",
                               "Failed to encrypt TOTP secret: " +
                                   DeviceAuthenticatorError::fromError(failure).debugDescription());
                throw;
            }
        }
    }
    return arguments;
}

// QuarnelTransactionEnroll returns the same shared views, so the store and the enroll transaction
// look at an enrollment's methods in the same way.
std::shared_ptr<const EnrollmentMethodViews> QuarnelSharedSQLite::methodViews() const {
    return FactorMethodViews::shared();
}

std::shared_ptr<VelkFactor> QuarnelSharedSQLite::decodeFactorDataFromRow(const platform::SqliteRow& row) {
    const auto type = row.integer("type");
    const auto id = row.text("id");
    // Each branch that builds a record here needs the id, and the type selects the branch. A row
    // missing either gives null without a log entry.
    if (!type || !id) return nullptr;
    switch (*type) {
        case static_cast<std::int64_t>(AuthenticationMethodType::push):
            return VelkSharedSQLite::decodeFactorDataFromRow(row);
        case static_cast<std::int64_t>(AuthenticationMethodType::totp): {
            const auto sharedSecret = row.bytes("sharedSecret");
            const auto passCodeLength = unsignedColumn(row, "passCodeLength");
            const auto timeIntervalSec = unsignedColumn(row, "timeIntervalSec");
            const auto algorithm = row.integer("algorithm");
            // All four columns are required, and a negative length or interval counts as absent: a
            // passCodeLength of -6 ends here. The check comes before decryption because the secret
            // is dereferenced there.
            if (!sharedSecret || !passCodeLength || !timeIntervalSec || !algorithm) return nullptr;
            platform::Bytes secret;
            try {
                // Reverses the encryption done in factorStatementArgs. A failure is logged and
                // ends as null here, whereas a failed encryption is rethrown.
                secret = sqliteColumnEncryptionManager()->decrypt(*sharedSecret);
            } catch (const std::exception& failure) {
                VELK_LOG_ERROR(logger(), "SQL decryption error",
                               "Failed to decrypt TOTP secret: " +
                                   DeviceAuthenticatorError::fromError(failure).debugDescription());
                return nullptr;
            }
            // An algorithm number that matches no enum value falls back to hmacSha1, while a
            // missing algorithm column has already returned null above. The decrypted secret is
            // moved into the record, so the local is not to be read afterwards.
            auto record = std::make_shared<VelkFactorMetadataTOTP>(
                *id, *passCodeLength, *timeIntervalSec,
                velkTOTPAlgorithmTypeFromRawValue(*algorithm).value_or(VelkTOTPAlgorithmType::hmacSha1),
                std::move(secret), kTOTPEnrollmentKeyPrefix + *id);
            return makeTOTPFactor(std::move(record));
        }
        case static_cast<std::int64_t>(AuthenticationMethodType::signedNonce): {
            const auto proofOfPossessionKeyTag = row.text("proofOfPossessionKeyTag");
            // The proof-of-possession tag is required. The user-verification tag is passed on as
            // an optional, so a row without it still gives a factor.
            if (!proofOfPossessionKeyTag) return nullptr;
            return makeSignedNonceFactor(std::make_shared<VelkFactorMetadataSignedNonce>(
                *id, *proofOfPossessionKeyTag, row.text("userVerificationKeyTag")));
        }
        default:
            // An unhandled type number is logged with its value, unlike the missing columns above,
            // which return null quietly.
            VELK_LOG_ERROR(logger(), "Could not decode factor metadata from SQLite",
                           "Failed to decode factor of type " + std::to_string(*type));
            return nullptr;
    }
}

// The key stretching setting is read on each call and handed to the factory, so it is not part of
// the stored record.
std::shared_ptr<VelkFactor> QuarnelSharedSQLite::makeTOTPFactor(std::shared_ptr<VelkFactorMetadataTOTP> record) {
    return VelkFactorTOTP::make(std::move(record), cryptoManager(), restAPIClient(), logger(),
                                totpKeyStretchingEnabled());
}

std::shared_ptr<VelkFactor> QuarnelSharedSQLite::makeSignedNonceFactor(
    std::shared_ptr<VelkFactorMetadataSignedNonce> record) {
    return std::make_shared<VelkFactorSignedNonce>(std::move(record), cryptoManager(), restAPIClient(), logger());
}

}  // namespace velk::sdk
