/*
 * Checks how OrgProperties is decoded from JSON text and what it derives from the result, without
 * any network or fetcher. Decoding either yields an object or throws for the whole document;
 * absent optional members stay empty. The org URL, vanity URL and pipeline flag are then computed
 * from the decoded members, and the description prints those computed values. Deciding whether a
 * decoded document is good enough, such as refusing an empty id, is left to the fetcher.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Authenticator/Manager/OrgProperties.h"

namespace quarnel {
namespace {

// The flags default to false, so rows that stop after the two URLs still assert that neither flag
// is set.
struct DecodedCase {
    std::string name;
    std::string json;
    std::optional<std::string> orgURL;
    std::optional<std::string> vanityURL;
    bool usesVanity = false;
    bool usesKpzPipeline = false;
};

// Lets a DecodingError pass through to the caller, which the refusal test relies on.
OrgProperties decode(const std::string& json) {
    return OrgProperties::decode(platform::bytesFromString(json));
}

// The vanity URL is the alternate link if that parses, otherwise the organization link. usesVanity
// needs both links to parse and to differ: with "not a url" as the organization link there is a
// vanity URL, yet the flag stays false. The pipeline comparison ignores case but does not trim, so
// "KPZ" matches and " kpz" does not.
TEST(OrgPropertiesTest, derivesTheOrgAndVanityURLsAndThePipelineFromTheDocument) {
    const std::vector<DecodedCase> cases = {
        {"only id", R"({"id": "00o1"})", std::nullopt, std::nullopt},
        {"organization link only", R"({"id": "00o1", "_links": {"organization": {"href": "https://acme.example"}}})",
         "https://acme.example", "https://acme.example"},
        {"another alternate",
         R"({"id": "00o1", "_links": {"organization": {"href": "https://acme.example"},
                                      "alternate": {"href": "https://login.acme.test"}}})",
         "https://acme.example", "https://login.acme.test", true},
        {"the same alternate",
         R"({"id": "00o1", "_links": {"organization": {"href": "https://acme.example"},
                                      "alternate": {"href": "https://acme.example"}}})",
         "https://acme.example", "https://acme.example"},
        {"an alternate that is no URL",
         R"({"id": "00o1", "_links": {"organization": {"href": "https://acme.example"},
                                      "alternate": {"href": "not a url"}}})",
         "https://acme.example", "https://acme.example"},
        {"an organization link that is no URL",
         R"({"id": "00o1", "_links": {"organization": {"href": "not a url"},
                                      "alternate": {"href": "https://login.acme.test"}}})",
         std::nullopt, "https://login.acme.test"},
        {"pipeline KPZ", R"({"id": "00o1", "pipeline": "KPZ"})", std::nullopt, std::nullopt, false, true},
        {"pipeline kpz", R"({"id": "00o1", "pipeline": "kpz"})", std::nullopt, std::nullopt, false, true},
        {"pipeline with a blank", R"({"id": "00o1", "pipeline": " kpz"})", std::nullopt, std::nullopt, false, false},
        {"pipeline v1", R"({"id": "00o1", "pipeline": "v1"})", std::nullopt, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto properties = decode(c.json);
        // Compares as optional text, so an absent URL equals an absent expectation and a mismatch
        // prints readably.
        const auto text = [](const std::optional<platform::Url>& url) {
            return url ? std::optional(url->string()) : std::nullopt;
        };
        EXPECT_EQ(text(properties.orgURL()), c.orgURL);
        EXPECT_EQ(text(properties.vanityURL()), c.vanityURL);
        EXPECT_EQ(properties.usesVanity(), c.usesVanity);
        EXPECT_EQ(properties.usesKpzPipeline(), c.usesKpzPipeline);
    }
}

// A null alternate reads the same as an absent one, and unknown members such as "type" are
// ignored. The blanks around the id and the capital in "Idx" must survive unchanged.
TEST(OrgPropertiesTest, decodesOptionalMembersOneByOneAndKeepsTextAsReceived) {
    const auto full = decode(R"({"id": " 00o1 ", "status": "ACTIVE", "pipeline": "Idx",
        "_links": {"organization": {"href": "https://acme.example", "type": "x"}, "alternate": null},
        "alternates": [{"href": "https://a.acme.example"}, {}],
        "settings": {"bugReportingEnabled": true}})");
    EXPECT_EQ(full.id, " 00o1 ");
    EXPECT_EQ(full.pipeline, "Idx");
    ASSERT_TRUE(full._links);
    EXPECT_FALSE(full._links->alternate);
    ASSERT_TRUE(full.alternates);
    ASSERT_EQ(full.alternates->size(), 2u);
    EXPECT_EQ((*full.alternates)[0].href, "https://a.acme.example");
    // An empty object stays in the list as an entry without href, so the list keeps its length and
    // the fetcher can reject that entry later.
    EXPECT_FALSE((*full.alternates)[1].href);
    ASSERT_TRUE(full.settings);
    EXPECT_EQ(full.settings->bugReportingEnabled, true);
    EXPECT_FALSE(full.settings->analyticsCollectionEnabled);

    // Empty is not the same as absent: {} and [] give members that are present but hold nothing,
    // whereas null or a missing key gives no member.
    const auto emptyLinks = decode(R"({"id": "00o1", "_links": {}, "alternates": []})");
    ASSERT_TRUE(emptyLinks._links);
    EXPECT_FALSE(emptyLinks._links->organization);
    ASSERT_TRUE(emptyLinks.alternates);
    EXPECT_TRUE(emptyLinks.alternates->empty());
    EXPECT_FALSE(decode(R"({"id": "00o1", "alternates": null})").alternates);
    EXPECT_FALSE(decode(R"({"id": "00o1"})").alternates);
}

// One bad value anywhere, even in an optional member, rejects everything; no value is converted,
// so the text "true" is not accepted as a boolean. The last input is cut off before its closing
// brace.
TEST(OrgPropertiesTest, refusesTheWholeDocumentForAMissingIdOrAValueOfTheWrongKind) {
    for (const std::string json : {
             R"({"id": 42})",
             R"({"id": null})",
             R"({"pipeline": "kpz"})",
             R"({"id": "00o1", "pipeline": 3})",
             R"({"id": "00o1", "alternates": {}})",
             R"({"id": "00o1", "alternates": ["https://a.example"]})",
             R"({"id": "00o1", "_links": []})",
             R"({"id": "00o1", "_links": {"organization": {"href": 1}}})",
             R"({"id": "00o1", "settings": {"bugReportingEnabled": "true"}})",
             R"(["id"])",
             R"({"id": "00o1")",
         }) {
        // Appends the input to the failure message, since the cases have no names.
        EXPECT_THROW(decode(json), platform::json::DecodingError) << json;
    }
}

// The text is compared exactly: a comma after the Id line only, no newline at the end, and "nil"
// for an absent URL against "Optional(...)" for a present one.
TEST(OrgPropertiesTest, describesItselfInFiveIndentedLines) {
    EXPECT_EQ(decode(R"({"id": "00o1", "pipeline": "kpz", "_links": {"organization": {"href": "https://acme.example"},
                                        "alternate": {"href": "https://login.acme.test"}}})")
                  .description(),
              "    Id: 00o1,\n"
              "    orgURL: Optional(https://acme.example)\n"
              "    vanityURL: Optional(https://login.acme.test)\n"
              "    usesVanity: true\n"
              "    usesKpzPipeline: true");
    EXPECT_EQ(decode(R"({"id": "00o2"})").description(),
              "    Id: 00o2,\n    orgURL: nil\n    vanityURL: nil\n    usesVanity: false\n    usesKpzPipeline: false");
}

}  // namespace
}  // namespace quarnel
