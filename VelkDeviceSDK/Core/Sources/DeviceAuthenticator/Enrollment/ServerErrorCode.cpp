/*
 * Answers what an error code means for an enrollment by looking its kind up in one constant table.
 * Reading goes from text to kind by matching the code column; the status, removal, suspension and
 * state queries go from kind back to the row. A code without a row keeps its own text and gets
 * mild defaults: status 400, neither removal nor suspension, state active. JSON carries just the
 * text, so decoding passes through the same text lookup.
 */
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/ServerErrorCode.h"

#include <array>
#include <nlohmann/json.hpp>

#include "Platform/Json.h"

namespace velk::sdk {

namespace {

// One row holds everything known about a code. The state and the two flags are stored separately
// because neither follows from the other: deviceDeleted and userDeleted are both removals, yet the
// first gives reset and the second deleted.
struct KnownCode {
    ServerErrorCode::Kind kind;
    std::string_view code;
    int statusCode;
    EnrollmentState state;
    bool removal;
    bool suspension;
};

// The org's codes as the SDK understands them. Irregular on purpose: deviceSuspended answers 403 while
// the other suspensions answer 423; enrollmentDeleted and deviceDeleted reset an enrollment while
// userDeleted and enrollmentNotFound delete it; enrollmentNotFound counts as a removal despite its 404.
constexpr std::array<KnownCode, 11> kKnownCodes{{
    {ServerErrorCode::Kind::phishingAttemptDetected, "E0000212", 403, EnrollmentState::active, false, false},
    {ServerErrorCode::Kind::enrollmentDeleted, "E0000154", 410, EnrollmentState::reset, true, false},
    {ServerErrorCode::Kind::userDeleted, "E0000156", 410, EnrollmentState::deleted, true, false},
    {ServerErrorCode::Kind::deviceDeleted, "E0000153", 410, EnrollmentState::reset, true, false},
    {ServerErrorCode::Kind::enrollmentSuspended, "E0000180", 423, EnrollmentState::suspended, false, true},
    {ServerErrorCode::Kind::deviceSuspended, "E0000152", 403, EnrollmentState::suspended, false, true},
    {ServerErrorCode::Kind::userSuspended, "E0000155", 423, EnrollmentState::suspended, false, true},
    {ServerErrorCode::Kind::resourceNotFound, "E0000007", 404, EnrollmentState::active, false, false},
    {ServerErrorCode::Kind::enrollmentNotFound, "E0000008", 404, EnrollmentState::deleted, true, false},
    {ServerErrorCode::Kind::biometricKeyEnrollmentComplianceError, "E0000158", 400, EnrollmentState::active, false,
     false},
    {ServerErrorCode::Kind::invalidToken, "E0000011", 400, EnrollmentState::active, false, false},
}};

// The row of a known kind; null for unknown.
const KnownCode* knownCode(ServerErrorCode::Kind kind) {
    for (const auto& row : kKnownCodes) {
        if (row.kind == kind) {
            return &row;
        }
    }
    // Kind::unknown has no row and ends here, as would a new kind added without one; the callers
    // must therefore test for null before reading a column.
    return nullptr;
}

}  // namespace

// Skips the table on purpose, so the result stays unknown whatever the text says.
ServerErrorCode ServerErrorCode::unknown(std::string text) {
    return ServerErrorCode(Kind::unknown, std::move(text));
}

// The match is exact: "E0000154" gives enrollmentDeleted, while "e0000154" or "E0000154 " gives an
// unknown code that keeps that text.
ServerErrorCode ServerErrorCode::fromRawValue(std::string_view text) {
    for (const auto& row : kKnownCodes) {
        if (row.code == text) {
            return ServerErrorCode(row.kind);
        }
    }
    return unknown(std::string(text));
}

// A known kind takes its text from the table, since its unknownText_ is empty; only a kind without
// a row falls through to the carried text.
std::string ServerErrorCode::rawValue() const {
    if (auto row = knownCode(kind_)) {
        return std::string(row->code);
    }
    return unknownText_;
}

int ServerErrorCode::expectedStatusCode() const {
    auto row = knownCode(kind_);
    // The fallback equals the status of invalidToken and biometricKeyEnrollmentComplianceError, so
    // 400 alone doesn't show that a code is unknown.
    return row ? row->statusCode : 400;
}

bool ServerErrorCode::isRemovalCode() const {
    auto row = knownCode(kind_);
    // The null test comes first, so an unknown code answers false without touching a row.
    return row && row->removal;
}

bool ServerErrorCode::isSuspensionCode() const {
    auto row = knownCode(kind_);
    return row && row->suspension;
}

EnrollmentState ServerErrorCode::enrollmentState() const {
    auto row = knownCode(kind_);
    // An unrecognised code leaves the enrollment active. The status plays no part:
    // resourceNotFound and enrollmentNotFound both have 404, but the first gives active and the
    // second deleted.
    return row ? row->state : EnrollmentState::active;
}

EnrollmentState enrollmentState(const std::optional<ServerErrorCode>& code) {
    return code ? code->enrollmentState() : EnrollmentState::active;
}

const char* toString(EnrollmentState state) {
    switch (state) {
        case EnrollmentState::active:
            return "active";
        case EnrollmentState::suspended:
            return "suspended";
        case EnrollmentState::deleted:
            return "deleted";
        case EnrollmentState::reset:
            return "reset";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer; the
    // switch has no default, so compilers can warn when a new state is left out.
    return "active";
}

const char* toString(ServerErrorCode::Kind kind) {
    switch (kind) {
        case ServerErrorCode::Kind::phishingAttemptDetected:
            return "phishingAttemptDetected";
        case ServerErrorCode::Kind::enrollmentDeleted:
            return "enrollmentDeleted";
        case ServerErrorCode::Kind::userDeleted:
            return "userDeleted";
        case ServerErrorCode::Kind::deviceDeleted:
            return "deviceDeleted";
        case ServerErrorCode::Kind::enrollmentSuspended:
            return "enrollmentSuspended";
        case ServerErrorCode::Kind::deviceSuspended:
            return "deviceSuspended";
        case ServerErrorCode::Kind::userSuspended:
            return "userSuspended";
        case ServerErrorCode::Kind::resourceNotFound:
            return "resourceNotFound";
        case ServerErrorCode::Kind::enrollmentNotFound:
            return "enrollmentNotFound";
        case ServerErrorCode::Kind::biometricKeyEnrollmentComplianceError:
            return "biometricKeyEnrollmentComplianceError";
        case ServerErrorCode::Kind::invalidToken:
            return "invalidToken";
        case ServerErrorCode::Kind::unknown:
            return "unknown";
    }
    return "unknown";
}

// Only the text is written, not the kind. An unknown code carrying "E0000154" is therefore read
// back as enrollmentDeleted and no longer equals the original.
void to_json(nlohmann::json& json, const ServerErrorCode& code) {
    json = code.rawValue();
}
void to_json(nlohmann::ordered_json& json, const ServerErrorCode& code) {
    json = code.rawValue();
}

// A non-string value throws inside asString; once there is a string, the lookup accepts it, known
// or not.
ServerErrorCode serverErrorCodeFromJson(const nlohmann::json& json, std::string_view what) {
    return ServerErrorCode::fromRawValue(platform::json::asString(json, what));
}

}  // namespace velk::sdk
