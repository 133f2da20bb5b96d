#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velk::sdk {

// The state of an enrollment, derived from the last error code the org returned for it.
enum class EnrollmentState { active, suspended, deleted, reset };

const char* toString(EnrollmentState state);

// An error code of the org's REST API. The codes the SDK knows have a case of their own; any other code
// is `unknown` and keeps its text unchanged.
class ServerErrorCode {
public:
    enum class Kind {
        phishingAttemptDetected,                // "E0000212"
        enrollmentDeleted,                      // "E0000154"
        userDeleted,                            // "E0000156"
        deviceDeleted,                          // "E0000153"
        enrollmentSuspended,                    // "E0000180"
        deviceSuspended,                        // "E0000152"
        userSuspended,                          // "E0000155"
        resourceNotFound,                       // "E0000007"
        enrollmentNotFound,                     // "E0000008"
        biometricKeyEnrollmentComplianceError,  // "E0000158"
        invalidToken,                           // "E0000011"
        unknown,                                // any other code text
    };

    // A known code. (Kind::unknown here gives an unknown code with an empty text.)
    ServerErrorCode(Kind kind) : kind_(kind) {}
    // An unknown code carrying `text`, even when the text is one of the known codes.
    static ServerErrorCode unknown(std::string text);
    // The known case whose code equals `text` exactly (case-sensitive, whole text); otherwise `unknown`
    // carrying the text. Never fails.
    static ServerErrorCode fromRawValue(std::string_view text);

    Kind kind() const { return kind_; }
    // The code text, or the carried text of `unknown`.
    std::string rawValue() const;
    // The HTTP status the org answers with this code (400 for unknown codes).
    int expectedStatusCode() const;
    // The org removed the enrollment, its user or its device.
    bool isRemovalCode() const;
    // The org suspended the enrollment, its user or its device.
    bool isSuspensionCode() const;
    // What the code makes of an enrollment.
    EnrollmentState enrollmentState() const;

    // Same known case, or both unknown with equal texts. A known case never equals an unknown code,
    // even one that carries the known code's text.
    bool operator==(const ServerErrorCode& other) const = default;

private:
    ServerErrorCode(Kind kind, std::string text) : kind_(kind), unknownText_(std::move(text)) {}

    Kind kind_;
    std::string unknownText_;
};

// The state of an enrollment whose last server error is `code`; no code means active.
EnrollmentState enrollmentState(const std::optional<ServerErrorCode>& code);

const char* toString(ServerErrorCode::Kind kind);

// JSON form: one string. Decoding takes any string; anything else throws platform::json::DecodingError.
void to_json(nlohmann::json& json, const ServerErrorCode& code);
void to_json(nlohmann::ordered_json& json, const ServerErrorCode& code);
// `what` names the value in the error message.
ServerErrorCode serverErrorCodeFromJson(const nlohmann::json& json, std::string_view what = "error code");

}  // namespace velk::sdk
