/*
 * Checks how the server's error code text maps to a kind, an expected HTTP status, an enrollment
 * state and the removal and suspension flags. One table of known codes drives the parsing test,
 * and the other tests cover unknown text, equality, the free function enrollmentState and the JSON
 * form. The kind decides the behaviour throughout, while the text of an unknown code is only
 * carried along.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Enrollment/ServerErrorCode.h"

namespace velk::sdk {
namespace {

using ServerErrorKind = ServerErrorCode::Kind;

// One row holds all that a known code must answer. In the table, removal goes with the states
// reset or deleted, suspension goes with suspended, and codes with neither flag stay active. A new
// kind needs its own row, because the loop tests nothing that is not listed.
struct KnownCodeRow {
    const char* code;
    ServerErrorKind kind;
    int status;
    EnrollmentState state;
    bool removal;
    bool suspension;
};

// The org's table, irregular rows included (deviceSuspended 403, the two "reset" codes, enrollmentNotFound
// as a removal with 404).
const KnownCodeRow kKnownCodes[] = {
    {"E0000212", ServerErrorKind::phishingAttemptDetected, 403, EnrollmentState::active, false, false},
    {"E0000154", ServerErrorKind::enrollmentDeleted, 410, EnrollmentState::reset, true, false},
    {"E0000156", ServerErrorKind::userDeleted, 410, EnrollmentState::deleted, true, false},
    {"E0000153", ServerErrorKind::deviceDeleted, 410, EnrollmentState::reset, true, false},
    {"E0000180", ServerErrorKind::enrollmentSuspended, 423, EnrollmentState::suspended, false, true},
    {"E0000152", ServerErrorKind::deviceSuspended, 403, EnrollmentState::suspended, false, true},
    {"E0000155", ServerErrorKind::userSuspended, 423, EnrollmentState::suspended, false, true},
    {"E0000007", ServerErrorKind::resourceNotFound, 404, EnrollmentState::active, false, false},
    {"E0000008", ServerErrorKind::enrollmentNotFound, 404, EnrollmentState::deleted, true, false},
    {"E0000158", ServerErrorKind::biometricKeyEnrollmentComplianceError, 400, EnrollmentState::active, false, false},
    {"E0000011", ServerErrorKind::invalidToken, 400, EnrollmentState::active, false, false},
};

TEST(ServerErrorCodeTest, KnownCodesParseWithTheirStatusStateAndClass) {
    for (const auto& row : kKnownCodes) {
        SCOPED_TRACE(row.code);
        const auto code = ServerErrorCode::fromRawValue(row.code);
        EXPECT_EQ(code.kind(), row.kind);
        // Parsing the text and constructing from the kind must give equal values, so callers may
        // use either.
        EXPECT_EQ(code, ServerErrorCode(row.kind));
        EXPECT_EQ(code.rawValue(), row.code);
        EXPECT_EQ(code.expectedStatusCode(), row.status);
        EXPECT_EQ(code.enrollmentState(), row.state);
        // The free function takes an optional code, and for a present one it has to agree with the
        // member function.
        EXPECT_EQ(enrollmentState(code), row.state);
        EXPECT_EQ(code.isRemovalCode(), row.removal);
        EXPECT_EQ(code.isSuspensionCode(), row.suspension);
    }
}

TEST(ServerErrorCodeTest, AnyOtherTextIsUnknownAndKeptUnchanged) {
    // Matching is exact: a lower-case letter, a blank on either side, a missing digit or empty
    // text each give unknown. The text is not trimmed or changed, so it can be written back as
    // received. An unknown code answers 400 and active, which means an unrecognised server error
    // does not mark the enrollment as suspended or removed.
    for (const char* text : {"e0000180", " E0000180", "E0000180 ", "E0000999", "", "E000018"}) {
        SCOPED_TRACE(text);
        const auto code = ServerErrorCode::fromRawValue(text);
        EXPECT_EQ(code.kind(), ServerErrorKind::unknown);
        EXPECT_EQ(code.rawValue(), text);
        EXPECT_EQ(code.expectedStatusCode(), 400);
        EXPECT_EQ(code.enrollmentState(), EnrollmentState::active);
        EXPECT_FALSE(code.isRemovalCode());
        EXPECT_FALSE(code.isSuspensionCode());
    }
}

TEST(ServerErrorCodeTest, EqualityKeepsKnownAndUnknownApart) {
    struct Row {
        ServerErrorCode left;
        ServerErrorCode right;
        bool equal;
    };
    // Plain kinds convert to ServerErrorCode here, so a row can set a known code against one made
    // by unknown().
    const Row rows[] = {
        {ServerErrorKind::enrollmentDeleted, ServerErrorKind::enrollmentDeleted, true},
        {ServerErrorKind::enrollmentDeleted, ServerErrorKind::deviceDeleted, false},
        // An unknown code made with a known code's text is still not that code.
        {ServerErrorCode::unknown("E0000154"), ServerErrorKind::enrollmentDeleted, false},
        {ServerErrorCode::unknown("X1"), ServerErrorCode::unknown("X1"), true},
        {ServerErrorCode::unknown("X1"), ServerErrorCode::unknown("X2"), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.left.rawValue() + " vs " + row.right.rawValue());
        EXPECT_EQ(row.left == row.right, row.equal);
        EXPECT_EQ(row.right == row.left, row.equal);
    }
    // The text is that of enrollmentDeleted, but the answers are those of an unknown code: 400
    // instead of 410, and active instead of reset. Only fromRawValue looks the text up.
    const auto impostor = ServerErrorCode::unknown("E0000154");
    EXPECT_EQ(impostor.rawValue(), "E0000154");
    EXPECT_EQ(impostor.expectedStatusCode(), 400);
    EXPECT_EQ(impostor.enrollmentState(), EnrollmentState::active);
}

TEST(ServerErrorCodeTest, EnrollmentStateFollowsTheLastServerError) {
    // With no server error recorded, the enrollment counts as active.
    EXPECT_EQ(enrollmentState(std::nullopt), EnrollmentState::active);
    EXPECT_EQ(enrollmentState(ServerErrorCode(ServerErrorKind::userSuspended)), EnrollmentState::suspended);
    EXPECT_EQ(enrollmentState(ServerErrorCode(ServerErrorKind::deviceDeleted)), EnrollmentState::reset);
    EXPECT_EQ(enrollmentState(ServerErrorCode(ServerErrorKind::enrollmentNotFound)), EnrollmentState::deleted);
    // E0000156 is the text of userDeleted, yet the state is active and not deleted, because the
    // value was made as unknown.
    EXPECT_EQ(enrollmentState(ServerErrorCode::unknown("E0000156")), EnrollmentState::active);
}

TEST(ServerErrorCodeTest, JsonFormIsOneString) {
    EXPECT_EQ(nlohmann::json(ServerErrorCode(ServerErrorKind::invalidToken)).dump(), "\"E0000011\"");
    EXPECT_EQ(nlohmann::json(ServerErrorCode::unknown("Z9")).dump(), "\"Z9\"");
    EXPECT_EQ(serverErrorCodeFromJson(nlohmann::json("E0000011")), ServerErrorCode(ServerErrorKind::invalidToken));
    // Any string decodes, falling back to unknown, so only the JSON kind can make decoding fail.
    EXPECT_EQ(serverErrorCodeFromJson(nlohmann::json("anything")), ServerErrorCode::unknown("anything"));
    // These are JSON texts, so "154" stands for a number here and not for a string.
    for (const char* notAString : {"154", "null", "true", "[\"E0000154\"]", "{}"}) {
        SCOPED_TRACE(notAString);
        EXPECT_THROW(serverErrorCodeFromJson(nlohmann::json::parse(notAString)), platform::json::DecodingError);
    }
}

}  // namespace
}  // namespace velk::sdk
