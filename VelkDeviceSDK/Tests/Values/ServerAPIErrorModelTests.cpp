/*
 * Checks the JSON form of the server's error body in both directions. There are two ways in:
 * fromJson takes parsed JSON and throws DecodingError when a member has the wrong kind, while
 * decode takes raw bytes and answers with no model instead of throwing. The way out is toJson,
 * whose text is compared exactly and then read back into an equal model.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Platform/Json.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/Networking/ServerAPIErrorModel.h"

namespace velk::sdk {
namespace {

// The text must be valid JSON. A syntax error would throw the parser's own exception before
// fromJson runs, not the DecodingError that the tests expect.
ServerAPIErrorModel decodeErrorModel(const char* text) {
    return ServerAPIErrorModel::fromJson(nlohmann::json::parse(text));
}

TEST(ServerAPIErrorModelTest, DecodesWhatTheOrgSends) {
    EXPECT_EQ(decodeErrorModel("{}"), ServerAPIErrorModel{});

    ServerAPIErrorModel onlyCode;
    onlyCode.errorCode = ServerErrorCode(ServerErrorCode::Kind::enrollmentDeleted);
    EXPECT_EQ(decodeErrorModel(R"({"errorCode":"E0000154"})"), onlyCode);

    // Covers a code outside the known set, which is kept as unknown with its text, and a member
    // the model does not have, which is skipped along with its nested content.
    const auto full = decodeErrorModel(R"({
        "errorCode": "E0000999", "errorSummary": "Not found: Resource not found", "errorLink": "E0000999",
        "errorId": "oaeXyz", "status": "404", "unlisted": {"ignored": [1, 2]},
        "errorCauses": [{"errorSummary": "first"}, {"errorSummary": "second", "reason": "x"}, {}]
    })");
    EXPECT_EQ(full.errorCode, ServerErrorCode::unknown("E0000999"));
    EXPECT_EQ(full.errorSummary, "Not found: Resource not found");
    EXPECT_EQ(full.errorLink, "E0000999");
    EXPECT_EQ(full.errorId, "oaeXyz");
    EXPECT_EQ(full.status, "404");
    // These two are ASSERTs because the lines below dereference the list and index up to element
    // 2.
    ASSERT_TRUE(full.errorCauses);
    ASSERT_EQ(full.errorCauses->size(), 3u);
    EXPECT_EQ((*full.errorCauses)[0].at("errorSummary"), "first");
    EXPECT_EQ((*full.errorCauses)[1].at("reason"), "x");
    EXPECT_TRUE((*full.errorCauses)[2].empty());

    // Null reads as absent.
    EXPECT_EQ(decodeErrorModel(R"({"errorCode":null,"errorSummary":null,"errorCauses":null})"), ServerAPIErrorModel{});
}

TEST(ServerAPIErrorModelTest, AMemberOfTheWrongKindFailsTheWholeDecode) {
    // Null is treated differently by level. A top-level member set to null reads as absent, but a
    // null cause, or a null value inside a cause, fails the decode.
    for (const char* text : {
             R"({"errorCode": 154})",
             R"({"errorSummary": true})",
             R"({"errorLink": {}})",
             R"({"errorId": ["a"]})",
             R"({"status": 404})",
             R"({"errorCauses": {"errorSummary": "x"}})",
             R"({"errorCauses": ["x"]})",
             R"({"errorCauses": [{"errorSummary": 1}]})",
             R"({"errorCauses": [{"errorSummary": null}]})",
             R"({"errorCauses": [null]})",
             R"([])",
             R"("E0000154")",
         }) {
        SCOPED_TRACE(text);
        EXPECT_THROW(decodeErrorModel(text), platform::json::DecodingError);
    }
}

TEST(ServerAPIErrorModelTest, BodyDecodeAnswersNoModelForMissingOrUnreadableBodies) {
    EXPECT_FALSE(ServerAPIErrorModel::decode(std::nullopt));
    EXPECT_FALSE(ServerAPIErrorModel::decode(platform::Bytes{}));
    EXPECT_FALSE(ServerAPIErrorModel::decode(platform::bytesFromString("<html>Bad gateway</html>")));
    // This body is valid JSON, but its status is a number, so fromJson would throw. decode turns
    // that into no model as well.
    EXPECT_FALSE(ServerAPIErrorModel::decode(platform::bytesFromString(R"({"status": 500})")));
    auto model = ServerAPIErrorModel::decode(platform::bytesFromString(R"({"errorCode":"E0000180"})"));
    ASSERT_TRUE(model);
    EXPECT_EQ(model->errorCode, ServerErrorCode(ServerErrorCode::Kind::enrollmentSuspended));
}

TEST(ServerAPIErrorModelTest, EncodesPresentMembersInOrderAndLeavesAbsentOnesOut) {
    ServerAPIErrorModel onlyId;
    onlyId.errorId = "oae1";
    EXPECT_EQ(onlyId.toJson().dump(), R"({"errorId":"oae1"})");

    // The members are set in a different order from the expected text, so the output order must
    // come from toJson and not from the assignments.
    ServerAPIErrorModel model;
    model.errorCauses = std::vector{std::map<std::string, std::string>{{"errorSummary", "cause"}}};
    model.status = "410";
    model.errorCode = ServerErrorCode(ServerErrorCode::Kind::userDeleted);
    model.errorSummary = "User deleted";
    EXPECT_EQ(model.toJson().dump(), R"({"errorCode":"E0000156","errorSummary":"User deleted","status":"410",)"
                                     R"("errorCauses":[{"errorSummary":"cause"}]})");
    EXPECT_EQ(ServerAPIErrorModel::fromJson(nlohmann::json::parse(model.toJson().dump())), model);
}

}  // namespace
}  // namespace velk::sdk
