#pragma once

#include <memory>
#include <vector>

#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Storage/SQLite/VelkSharedSQLite.h"

namespace velk::sdk {

class VelkFactorMetadataSignedNonce;
class VelkFactorMetadataTOTP;

// The SQLite store the SDK builds: besides push methods it keeps signed-nonce and one-time-password methods,
// at most one of each kind per enrollment, in the order push, signed nonce, TOTP. The one-time-password secret
// is column-encrypted; a secret that cannot be encrypted fails the store, and a row whose secret cannot be
// decrypted gives no method.
class QuarnelSharedSQLite : public VelkSharedSQLite {
public:
    using VelkSharedSQLite::VelkSharedSQLite;

protected:
    std::vector<std::shared_ptr<VelkFactorMetadata>> factorsToStore(const AuthenticatorEnrollment& enrollment) override;
    StatementArguments factorStatementArgs(const std::string& enrollmentId, const std::string& orgId,
                                           const VelkFactorMetadata& factorData, platform::Date creationDate) override;
    std::shared_ptr<VelkFactor> decodeFactorDataFromRow(const platform::SqliteRow& row) override;
    std::shared_ptr<const EnrollmentMethodViews> methodViews() const override;

private:
    std::shared_ptr<VelkFactor> makeTOTPFactor(std::shared_ptr<VelkFactorMetadataTOTP> record);
    std::shared_ptr<VelkFactor> makeSignedNonceFactor(std::shared_ptr<VelkFactorMetadataSignedNonce> record);
};

}  // namespace velk::sdk
