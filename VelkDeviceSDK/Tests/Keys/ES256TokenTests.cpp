/*
 * Tests the ES256 token signer, the JWK generator and the JSON encoder beneath them, down to the
 * exact bytes they produce. The fixture makes key pairs in a test keychain, tokens are signed with
 * the private half, and the public half becomes a JWK that PyJWT and OpenSSL use to verify the
 * result. Byte-level tests compare decoded token parts with stored fixtures or with a second,
 * tree-based encoder fed by the same encode() methods. Failure tests swap in a scripted encoder or
 * queue a user cancellation, then check both the thrown error and the log. They clear the shared
 * recording logger first so that earlier steps are not counted.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <regex>
#include <set>
#include <type_traits>
#include <variant>

#include "IntegrationTests/Support/ManualClock.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/Encoding.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/ASN1DERParsing.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/SecurityError.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkAuthenticationJWT.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkCryptoManager.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkDeviceBindJWTPayload.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkJWKGenerator.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Crypto/VelkJWTGenerator.h"
#include "VelkDeviceSDK/Tests/Keys/KeysTestSupport.h"

namespace velk::sdk {
namespace {

using platform::Bytes;
using namespace quarnel::testsupport;
using velk::logger::VelkLoggerLogLevel;
namespace encoding = platform::encoding;

// Keeps empty parts, so the result has one more element than the token has dots. For "ab.c" the
// dot is at 2, "ab" is stored, start moves to 3, and "c" is added after the loop. Tests can thus
// detect a missing or extra section by the count alone.
std::vector<std::string> split(const std::string& token) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t dot; (dot = token.find('.', start)) != std::string::npos; start = dot + 1) {
        parts.push_back(token.substr(start, dot - start));
    }
    parts.push_back(token.substr(start));
    return parts;
}

std::string decodedPart(const std::string& part) {
    auto bytes = encoding::base64UrlDecodeStrict(part);
    // Malformed input turns into a marker text, so a comparison fails with a readable message
    // instead of dereferencing an empty optional.
    return bytes ? platform::stringFromBytes(*bytes) : "<not base64url>";
}

// The fixture with the payload's random jti in place of "JTI".
std::string fixture(const std::string& name, const std::string& jti = {}) {
    std::string text = readTestData(name);
    // The match begins at the opening quote, so at + 1 skips it and replacing three characters
    // leaves both quotes in place. Only the first occurrence changes, and a fixture without the
    // placeholder, such as a header, comes back as it was read.
    if (auto at = text.find("\"JTI\""); at != std::string::npos) text.replace(at + 1, 3, jti);
    return text;
}

class ES256TokenTest : public testing::KeychainTest {
protected:
    ES256TokenTest()
        : crypto_(std::make_shared<VelkCryptoManager>(testing::kGroupA, std::make_shared<SecKeyHelper>(), logger_)),
          jwtGenerator_(logger_),
          jwkGenerator_(logger_) {}

    // A key pair in the keychain: its public key and its private key as a token signer reads it.
    std::pair<platform::KeyRef, platform::KeyRef> keyPair(const std::string& tag, bool useBiometrics = false) {
        const platform::KeyRef publicKey = crypto_->generate(platform::kSecAttrKeyTypeECSECPrimeRandom, tag, false,
                                                             useBiometrics, false, std::nullopt);
        auto privateKey = crypto_->get(CryptoKeyType::privateKey, tag, std::make_shared<platform::LAContext>());
        EXPECT_TRUE(privateKey);
        return {publicKey, *privateKey};
    }

    TemporaryDirectory folder_;
    std::shared_ptr<VelkCryptoManager> crypto_;
    VelkJWTGenerator jwtGenerator_;
    VelkJWKGenerator jwkGenerator_;
};

TEST_F(ES256TokenTest, TokenAndJwkVerifyWithPyJWTAndOpenSSL) {
    const auto [publicKey, privateKey] = keyPair("device-key");
    // The extra members probe both merge rules: "kty" collides with a member the generator sets
    // itself and must lose, while "velk:kpr" has no counterpart and must survive.
    const VelkJWK jwk = jwkGenerator_.generate(publicKey, "device-key", {{"kty", "RSA"}, {"velk:kpr", "SOFTWARE"}});
    EXPECT_EQ(jwk.at("kty"), _VelkCodableArbitaryType("EC")) << "overwritten";
    EXPECT_EQ(jwk.at("crv"), _VelkCodableArbitaryType("P-256"));
    EXPECT_EQ(jwk.at("kid"), _VelkCodableArbitaryType("device-key"));
    EXPECT_EQ(jwk.at("velk:kpr"), _VelkCodableArbitaryType("SOFTWARE")) << "kept";
    // The external form is an uncompressed point of 65 bytes: one format byte, then X in bytes 1
    // to 32 and Y in bytes 33 to 64. The two slices below follow that layout.
    const Bytes point = publicKey.copyExternalRepresentation().value();
    EXPECT_EQ(encoding::base64UrlDecodeStrict(*jwk.at("x").ifString()), Bytes(point.begin() + 1, point.begin() + 33));
    EXPECT_EQ(encoding::base64UrlDecodeStrict(*jwk.at("y").ifString()), Bytes(point.begin() + 33, point.end()));
    EXPECT_TRUE(logger_->contains(VelkLoggerLogLevel::info, "Starting JWK generation"));
    EXPECT_TRUE(logger_->contains(VelkLoggerLogLevel::info, "JWK generation done"));

    const VelkJWTPayload payload("enrollment-1", "https://acme.example.com", "user-1");
    const std::string token = jwtGenerator_.generate("velk-devicebind+jwt", "device-key", payload, privateKey);
    const auto parts = split(token);
    ASSERT_EQ(parts.size(), 3u);
    // These are the characters of ordinary base64 and its padding, which base64url does not use.
    EXPECT_EQ(token.find_first_of("+/="), std::string::npos);
    // JWS carries an ES256 signature as r and s side by side, 32 bytes each. A DER signature would
    // be longer here and vary in length.
    EXPECT_EQ(encoding::base64UrlDecodeStrict(parts[2])->size(), 64u);
    EXPECT_TRUE(logger_->contains(VelkLoggerLogLevel::info, "Starting JWT generation"));
    EXPECT_TRUE(logger_->contains(VelkLoggerLogLevel::info, "Generate JWT done"));

    // Has to run before the OpenSSL part: it leaves token.txt and jwk.json in the folder, and the
    // script below takes them as input.
    const auto verified = testing::verifyWithPyJWT(folder_.path(), token, jwk, "https://acme.example.com");
    ASSERT_EQ(verified.exitStatus, 0) << verified.output;
    const auto decoded = platform::json::parse(verified.output);
    // Compares the whole header object, so an unexpected extra member fails as well as a wrong
    // value.
    EXPECT_EQ(decoded["header"],
              platform::json::parse(R"({"alg":"ES256","typ":"velk-devicebind+jwt","kid":"device-key"})"));
    EXPECT_EQ(decoded["payload"]["jti"], payload.jti());

    // Converts the token and JWK into what the openssl command can read: a PEM key, a DER
    // signature and the signed text, all placed in the same folder.
    const auto prepared =
        runCommand({VELK_PYTHON, testDataPath("openssl_inputs.py").string(), (folder_ / "token.txt").string(),
                    (folder_ / "jwk.json").string(), folder_.path().string()},
                   ErrorOutput::merge);
    ASSERT_EQ(prepared.exitStatus, 0) << prepared.output;
    // Key and signature stay fixed and only the signed file changes, so the later negative check
    // differs from the positive one in nothing but the data.
    const auto opensslVerify = [&](const std::string& signedFile) {
        return runCommand({"openssl", "dgst", "-sha256", "-verify", (folder_ / "key.pem").string(), "-signature",
                           (folder_ / "signature.der").string(), (folder_ / signedFile).string()},
                          ErrorOutput::merge);
    };
    const auto checked = opensslVerify("signed.txt");
    EXPECT_EQ(checked.exitStatus, 0) << checked.output;
    EXPECT_THAT(checked.output, ::testing::HasSubstr("Verified OK"));

    // The same signature over other bytes must not verify, or the check above proves nothing.
    writeTextFile(folder_ / "other.txt", parts[0] + "." + parts[0]);
    EXPECT_NE(opensslVerify("other.txt").exitStatus, 0);
}

TEST_F(ES256TokenTest, CoordinatesWithLeadingZerosStayThirtyTwoBytes) {
    // Keep generating throw-away keys until one coordinate starts with a zero byte (1 in 256 each).
    platform::KeyGenerationParameters ephemeral;
    std::optional<std::pair<platform::KeyRef, platform::KeyRef>> zeroX, zeroY;
    // Ends early once both cases are found. At 1 in 256, 20000 attempts give about 78 expected
    // hits for each coordinate, so running out is practically impossible while the loop stays
    // bounded.
    for (int attempt = 0; attempt < 20000 && !(zeroX && zeroY); ++attempt) {
        auto privateKey = keychain_->createRandomKey(ephemeral);
        ASSERT_TRUE(privateKey);
        auto publicKey = *privateKey.value().copyPublicKey();
        const Bytes point = publicKey.copyExternalRepresentation().value();
        // Byte 0 is the format byte, so X starts at index 1 and Y at index 33. One key may serve
        // for both cases if both bytes are zero.
        if (!zeroX && point[1] == 0) zeroX.emplace(publicKey, privateKey.value());
        if (!zeroY && point[33] == 0) zeroY.emplace(publicKey, privateKey.value());
    }
    ASSERT_TRUE(zeroX && zeroY);

    // The label doubles as the JWK member name, so the check for a leading zero looks at the
    // coordinate this key was picked for.
    for (const auto& [which, pair] : {std::pair{"x", *zeroX}, std::pair{"y", *zeroY}}) {
        SCOPED_TRACE(which);
        const VelkJWK jwk = jwkGenerator_.generate(pair.first, "zero");
        for (const char* member : {"x", "y"}) {
            // An encoder that treated the coordinate as a number would drop the leading zero and
            // give 31 bytes, while the JWK format requires the full field width.
            EXPECT_EQ(encoding::base64UrlDecodeStrict(*jwk.at(member).ifString())->size(), 32u) << member;
        }
        EXPECT_EQ(encoding::base64UrlDecodeStrict(*jwk.at(which).ifString())->front(), 0x00);
        const std::string token = jwtGenerator_.generate("t", "zero", VelkJWTPayload("i", "a", "s"), pair.second);
        const auto verified = testing::verifyWithPyJWT(folder_.path(), token, jwk);
        EXPECT_EQ(verified.exitStatus, 0) << verified.output;
    }
}

TEST_F(ES256TokenTest, PayloadAndHeaderBytesMatchTheWireFormat) {
    const auto [publicKey, privateKey] = keyPair("fixture-key");
    // A fixed time lets the payload be compared with a stored file. The fraction .9 makes the
    // rounding visible: cutting it off gives 1700000000, rounding to nearest gives 1700000001.
    const ManualClock clock(platform::Date(1700000000.9));

    struct Row {
        std::string name;
        std::shared_ptr<VelkJWTPayload> payload;
        std::string type;
        std::optional<std::string> kid;
        std::string payloadFixture, headerFixture;
    };
    // Slashes in the enrollment id, URL, type and key id bring the writer's slash escaping into
    // the comparison. The first row has no key id and so is matched against a different header
    // fixture.
    const std::vector<Row> rows = {
        {"base payload, no key id",
         std::make_shared<VelkJWTPayload>("enrollment/1", "https://acme.example.com/", "user-1", clock),
         "velk-devicebind/answer", std::nullopt, "payload.json", "header-without-kid.json"},
        {"authentication payload with key id",
         std::make_shared<VelkAuthenticationJWT>("enrollment/1", "https://acme.example.com/", "user-1", "pop/key-1",
                                                 clock),
         "velk-enrollmentupdate+jwt", "pop/key-1", "authentication-payload.json", "header-with-kid.json"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Requires the upper-case UUID form, 8-4-4-4-12 hex digits; the repeated group covers the
        // three middle blocks. Lower-case digits would fail.
        EXPECT_TRUE(std::regex_match(row.payload->jti(), std::regex("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}")));
        const auto parts = split(jwtGenerator_.generate(row.type, row.kid, *row.payload, privateKey));
        ASSERT_EQ(parts.size(), 3u);
        // Compared as text, not as parsed JSON, so member order, spacing and escaping all have to
        // match.
        EXPECT_EQ(decodedPart(parts[0]), fixture(row.headerFixture));
        EXPECT_EQ(decodedPart(parts[1]), fixture(row.payloadFixture, row.payload->jti()));

        // Reads the header back from its own bytes, which also shows that an absent key id returns
        // as absent and not as an empty string.
        const auto header = VelkJWTGenerator::JWTHeader::fromJson(platform::json::parse(decodedPart(parts[0])));
        EXPECT_EQ(header, VelkJWTGenerator::JWTHeader(row.type, row.kid));
    }

    // The set drops duplicates, so 50 survivors mean 50 different ids. The clock is fixed, so the
    // ids cannot owe their difference to the time.
    std::set<std::string> jtis;
    for (int i = 0; i < 50; ++i) jtis.insert(VelkJWTPayload("i", "a", "s", clock).jti());
    EXPECT_EQ(jtis.size(), 50u) << "every payload has its own jti";
}

// The tree encoder the streaming one must match: every member set on an ordered JSON object, which the platform's
// writer then writes with its slashes escaped.
std::string treeEncoded(const JSONEncodable& value) {
    JSONTreeMembers members;
    // The value's own encode() drives this collector just as it drives the streaming writer. Any
    // difference in the output therefore comes from the writers and not from the list of members.
    value.encode(members);
    return platform::json::writeEscapingSlashes(members.tree());
}

// The registered claims followed by members a test names, each written through the typed call of its kind.
class PayloadWithMembers : public VelkJWTPayload {
public:
    // Declared ahead because the types are recursive: a member can hold a list of members. A
    // std::vector may name an incomplete element type as long as it is completed before the vector
    // is used.
    struct Member;
    // Written through JSONMembers::object.
    using NestedObject = std::vector<Member>;
    struct Member {
        std::string name;
        // The rows below spell out types such as std::string or std::int64_t, because a bare
        // literal could convert to more than one of these alternatives.
        std::variant<std::string, std::int64_t, std::optional<std::string>, bool, platform::json::OrderedJson,
                     NestedObject>
            value;
    };
    PayloadWithMembers(std::vector<Member> members, const platform::Clock& clock)
        : VelkJWTPayload("enrollment/1", "https://acme.example.com/", "user-1", clock), members_(std::move(members)) {}

    void encode(JSONMembers& members) const override {
        // The registered claims go first. The order is part of the result, since the outputs are
        // compared byte for byte.
        VelkJWTPayload::encode(members);
        write(members, members_);
    }

private:
    // Takes the writer as a parameter so that it can call itself for a nested object with that
    // object's own writer.
    static void write(JSONMembers& members, const std::vector<Member>& list) {
        for (const auto& member : list) {
            std::visit(
                [&](const auto& value) {
                    using T = std::decay_t<decltype(value)>;
                    // The types are compared exactly, so optional text is not mistaken for plain
                    // text, and one branch applies to each alternative. A new alternative in the
                    // variant needs its own branch, because an unmatched type would compile and
                    // write nothing.
                    if constexpr (std::is_same_v<T, std::string>) members.text(member.name, value);
                    if constexpr (std::is_same_v<T, std::int64_t>) members.integer(member.name, value);
                    if constexpr (std::is_same_v<T, std::optional<std::string>>) members.textOrNull(member.name, value);
                    if constexpr (std::is_same_v<T, bool>) members.boolean(member.name, value);
                    if constexpr (std::is_same_v<T, platform::json::OrderedJson>) members.value(member.name, value);
                    if constexpr (std::is_same_v<T, NestedObject>) {
                        // Recurses with the nested writer. Using the outer one here would put the
                        // inner members on the wrong level.
                        members.object(member.name, [&](JSONMembers& nested) { write(nested, value); });
                    }
                },
                member.value);
        }
    }

public:

private:
    std::vector<Member> members_;
};

TEST_F(ES256TokenTest, StreamedJsonIsByteForByteTheTreeEncodersAndPyJWTReadsIt) {
    using platform::json::OrderedJson;
    using Member = PayloadWithMembers::Member;
    const platform::Clock& clock = platform::Clock::system();  // PyJWT checks the token's times
    std::string everyAscii;
    // Covers 0 to 127, including the zero byte, which is why the string is built one character at
    // a time instead of from a C literal.
    for (int byte = 0; byte < 0x80; ++byte) everyAscii.push_back(static_cast<char>(byte));

    struct Row {
        std::string name;
        std::vector<Member> members;
    };
    // Each row aims at one place where two writers could disagree: escaping in values and in
    // names, multi-byte characters, broken UTF-8, the limits of 64-bit integers, null against
    // absent, and commas around empty or nested objects.
    const std::vector<Row> rows = {
        {"plain text and slashes", {{"url", std::string("https://acme.example.com/a/b?c=d&e")}, {"empty", std::string()}}},
        {"every ASCII byte, controls, quotes and backslashes included", {{"ascii", everyAscii}, {"a\"b\\c/d\n", std::string("name escaped too")}}},
        {"unicode", {{"text", std::string("caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x94\x91 \xE6\x97\xA5\xE6\x9C\xAC/\"\x01")}, {"\xC3\xA9t\xC3\xA9", std::string("x")}}},
        {"text that is not UTF-8", {{"lone", std::string("a\xC3(b")}, {"truncated", std::string("ok\xF0\x9F\x94")}, {"overlong", std::string("\xC0\xAF/")}, {"surrogate", std::string("\xED\xA0\x80")}}},
        {"numbers", {{"zero", std::int64_t{0}}, {"negative", std::int64_t{-1}}, {"min", std::numeric_limits<std::int64_t>::min()}, {"max", std::numeric_limits<std::int64_t>::max()}}},
        {"null and optional text", {{"absent", std::optional<std::string>()}, {"present", std::optional<std::string>("a/b")}, {"null", OrderedJson(nullptr)}}},
        {"nested values",
         {{"amr", OrderedJson{"fpt", "a/b"}},
          {"deviceSignals", OrderedJson{{"model", "ThinkPad \"X1\" / Gen 11"}, {"secure", false}, {"lock", true}, {"n", 3}, {"ratio", 0.1}, {"unicode", "\xC3\xA9\xE2\x80\xA9"}}},
          {"records", OrderedJson::array({OrderedJson::object(), OrderedJson{{"deep", OrderedJson{{"er", OrderedJson::array()}}}}})},
          {"emptyObject", OrderedJson::object()}}},
        {"booleans and objects written member by member",
         {{"yes", true},
          {"no", false},
          {"empty", PayloadWithMembers::NestedObject{}},
          {"signals/1",
           PayloadWithMembers::NestedObject{
               {"model", std::string("ThinkPad \"X1\" / Gen 11")},
               {"secure", false},
               {"deeper", PayloadWithMembers::NestedObject{{"n", std::int64_t{3}}, {"none", std::optional<std::string>()}}},
               {"after", std::string("caf\xC3\xA9")},
               {"emptyLast", PayloadWithMembers::NestedObject{}}}},
          {"afterObjects", std::int64_t{1}}}},
    };

    const auto [publicKey, privateKey] = keyPair("stream-key");
    const auto jwk = jwkGenerator_.generate(publicKey, "stream-key");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const PayloadWithMembers payload(row.members, clock);
        // Both encoders get the same payload object. A second one would have a new jti, and the
        // texts could never match.
        const std::string expected = treeEncoded(payload);
        EXPECT_EQ(platform::stringFromBytes(JSONEncoder().encode(payload)), expected);

        // The row name and a key id containing a slash send the header type through the same
        // comparison.
        const VelkJWTGenerator::JWTHeader header(row.name, "kid/" + row.name);
        EXPECT_EQ(platform::stringFromBytes(JSONEncoder().encode(header)), treeEncoded(header));

        const auto token = jwtGenerator_.generate(row.name, "stream-key", payload, privateKey);
        const auto parts = split(token);
        ASSERT_EQ(parts.size(), 3u);
        EXPECT_EQ(decodedPart(parts[1]), expected) << "the signed bytes are the encoder's";
        const auto verified = testing::verifyWithPyJWT(folder_.path(), token, jwk);
        ASSERT_EQ(verified.exitStatus, 0) << verified.output;
        // Compared as parsed values, because PyJWT's output is JSON written by another program and
        // need not share this encoder's spacing or escapes.
        EXPECT_EQ(platform::json::parse(verified.output)["payload"], platform::json::parse(expected));
    }

    // The challenge answer's own payload, with every member present and with the optional ones absent.
    DeviceSignalsModel signals;
    // Combines a two-byte character, quotes and a slash in one value, so several escaping rules
    // meet inside a nested model.
    signals.displayName = "Ren\xC3\xA9's \"work\" laptop / desk";
    signals.model = "ThinkPad X1 Carbon Gen 11";
    signals.secureHardwarePresent = false;
    signals.platform = PlatformValue::macOS;
    signals.osVersion = "12.8.0";
    signals.screenLockType = ScreenLockValue::passcode;
    signals.diskEncryptionType = DiskEncryptionValue::allInternal;
    signals.clientInstanceKey = DeviceSignalsModel::JSONObject{{"kty", _VelkCodableArbitaryType("EC")},
                                                               {"x/y", _VelkCodableArbitaryType("a/b")}};
    // An empty object is not the same as an absent one, so this member is present with nothing in
    // it.
    signals.deviceAttestation = DeviceSignalsModel::JSONObject{};
    const VelkDeviceBindJWTPayload full("enr/1", "https://acme.example.com", "00u1", "tx/1", {"fpt", "pin"}, signals,
                                        "nonce\n", "crp1", "proofOfPossession",
                                        VelkDeviceBindJWTPayload::Context{{"userConsent", "NONE"}, {"originHeader", "https://a/b"}},
                                        VelkDeviceBindJWTPayload::Records{}, std::nullopt, clock);
    // The opposite extreme: an empty list, default signals and no optional values, to compare how
    // the two writers treat members that have nothing to say.
    const VelkDeviceBindJWTPayload bare("e", "https://acme.example.com", "s", std::nullopt, {}, DeviceSignalsModel(),
                                        "n", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, clock);
    for (const auto* payload : {&full, &bare}) {
        EXPECT_EQ(platform::stringFromBytes(JSONEncoder().encode(*payload)), treeEncoded(*payload));
    }
}

// An encoder whose output a test chooses: the default bytes, an error, or bytes that are not UTF-8.
class ScriptedEncoder : public JSONEncoder {
public:
    enum class Mode { normal, throwError, badPayload, badHeader };
    explicit ScriptedEncoder(Mode mode) : mode_(mode) {}
    platform::Bytes encode(const JSONEncodable& value) const override {
        // The generator sends header and payload through the same encoder, so the dynamic type is
        // the only way to tell which of them is being written.
        const bool header = dynamic_cast<const VelkJWTGenerator::JWTHeader*>(&value) != nullptr;
        if (mode_ == Mode::throwError) throw std::runtime_error("cannot encode");
        if ((mode_ == Mode::badPayload && !header) || (mode_ == Mode::badHeader && header)) {
            // Looks like a JSON object, but 0xC3 opens a two-byte UTF-8 sequence and 0x28 is not a
            // valid continuation byte, so the text cannot be read as UTF-8.
            return {'{', '"', 0xC3, 0x28, '"', '}'};
        }
        return JSONEncoder::encode(value);
    }

private:
    Mode mode_;
};

TEST_F(ES256TokenTest, FailuresAreThrownAndLoggedOnce) {
    const auto [publicKey, privateKey] = keyPair("failing");
    const VelkJWTPayload payload("i", "a", "s");

    struct Row {
        ScriptedEncoder::Mode mode;
        std::optional<std::string> message;  // no value: the encoder's own error, not logged
    };
    // The encoder's own exception must pass through unchanged and unlogged. Unreadable bytes are
    // instead detected by the generator, which reports a different message for payload and header.
    for (const Row& row : {Row{ScriptedEncoder::Mode::throwError, std::nullopt},
                           Row{ScriptedEncoder::Mode::badPayload, "Cannot parse json payload object"},
                           Row{ScriptedEncoder::Mode::badHeader, "Cannot create json object from jsonData"}}) {
        SCOPED_TRACE(row.message.value_or("encoder error"));
        VelkJWTGenerator generator(logger_, std::make_shared<ScriptedEncoder>(row.mode));
        logger_->clear();
        try {
            generator.generate("t", std::nullopt, payload, privateKey);
            ADD_FAILURE() << "no error";
        } catch (const SecurityError& error) {
            // Stops the row where the encoder's own error was expected, before the missing message
            // is dereferenced below.
            ASSERT_TRUE(row.message);
            EXPECT_EQ(error.kind(), SecurityError::Kind::generalEncryptionError);
            EXPECT_EQ(error.status(), -1);
            EXPECT_EQ(error.error(), nullptr);
            EXPECT_EQ(error.message(), *row.message);
        } catch (const std::runtime_error& error) {
            EXPECT_FALSE(row.message);
            EXPECT_STREQ(error.what(), "cannot encode");
        }
        const auto errors = logger_->entries(VelkLoggerLogLevel::error);
        ASSERT_EQ(errors.size(), row.message ? 1u : 0u);
        if (row.message) {
            EXPECT_EQ(errors.front().eventName, "JWT string error");
            // The logged text mirrors the three fields checked above: status -1, no underlying
            // error, shown as nil, and the message in quotes.
            EXPECT_EQ(errors.front().message, "Error: generalEncryptionError(-1, nil, \"" + *row.message + "\")");
        }
    }

    // A private key has no public external form to describe.
    logger_->clear();
    try {
        // Passes the private half where the public one belongs, which makes the key layer refuse
        // the export.
        jwkGenerator_.generate(privateKey, "kid");
        ADD_FAILURE() << "no error";
    } catch (const SecurityError& error) {
        EXPECT_EQ(error.kind(), SecurityError::Kind::generalEncryptionError);
        EXPECT_EQ(error.message(), "Not able to retrieve public key");
        EXPECT_NE(error.error(), nullptr) << "the key layer's reason is kept";
    }
    EXPECT_TRUE(logger_->contains(VelkLoggerLogLevel::error, "JWK string error",
                                  std::string("Error: generalEncryptionError(-1, ")));
}

TEST_F(ES256TokenTest, CancelledUserVerificationFailsTheSignature) {
    const auto [publicKey, privateKey] = keyPair("biometric", true);
    // Queued after the key pair is made and before signing, so the signature request is what uses
    // it up. Only one outcome is queued, so the later attempt is not cancelled.
    presence_->enqueueOutcome(platform::LAErrorUserCancel);
    logger_->clear();
    try {
        jwtGenerator_.generate("t", "biometric", VelkJWTPayload("i", "a", "s"), privateKey);
        ADD_FAILURE() << "signed without the user";
    } catch (const SecurityError& error) {
        EXPECT_EQ(error.kind(), SecurityError::Kind::localAuthenticationCancelled);
        ASSERT_NE(error.error(), nullptr);
        EXPECT_EQ(error.error()->code(), platform::LAErrorUserCancel);
    }
    const auto errors = logger_->entries(VelkLoggerLogLevel::error);
    // Exactly one entry, because the generator is called directly here, with no token builder
    // above it to log the failure a second time.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.front().eventName, "JWT string error");
    EXPECT_THAT(*errors.front().message, ::testing::StartsWith("Error: localAuthenticationCancelled("));
    EXPECT_EQ(keyItems("biometric").size(), 1u) << "the key is untouched";

    // The user agrees the next time.
    const std::string token = jwtGenerator_.generate("t", "biometric", VelkJWTPayload("i", "a", "s"), privateKey);
    // Verifies with the public key obtained before the cancellation, which shows that the second
    // attempt signed with the same key pair.
    EXPECT_EQ(
        testing::verifyWithPyJWT(folder_.path(), token, jwkGenerator_.generate(publicKey, "biometric")).exitStatus, 0);
}

}  // namespace
}  // namespace velk::sdk
