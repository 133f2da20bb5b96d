/*
 * Checks platform::Url, UrlReference and UrlComponents against answers a Python script works out
 * from a JSON table, and against a second table and literals. The fixture loads the first table
 * with Python's answers and hands copies to the test about to run, which walks the answers and
 * puts the same text through the C++ code. Many checks are round trips: text is parsed, split into
 * components, put together again and compared. An absent query and an empty one are different
 * values here; the comparisons with Python fold them together, the other tests keep them apart.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/SuiteResource.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/Url.h"

namespace {

using platform::Url;
using platform::UrlComponents;
using platform::UrlQueryItem;
using platform::UrlReference;
namespace url_encoding = platform::url_encoding;

using namespace quarnel::testsupport;

nlohmann::json readTable() {
    return nlohmann::json::parse(readTestData("url-table.json"));
}

// What Python's urllib.parse makes of the same table.
nlohmann::json pythonReference() {
    // A failed run gives null, and output that is not JSON gives a discarded value instead of an
    // exception. Neither is an object, which is what read() tests for.
    const auto result =
        runCommand({VELK_PYTHON, testDataPath("url_reference.py").string(), testDataPath("url-table.json").string()});
    if (!result.succeeded()) return nullptr;
    return nlohmann::json::parse(result.output, nullptr, false);
}

// Folds a missing value into an empty one, so "flag" and "flag=" both become {"flag", ""}. Tests
// that must tell them apart compare the UrlQueryItem lists directly.
std::vector<std::pair<std::string, std::string>> itemsAsPairs(const std::vector<UrlQueryItem>& items) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& item : items) pairs.emplace_back(item.name, item.value.value_or(""));
    return pairs;
}

// The table and Python's answers for it, read by the first test.
struct UrlTableAndReference {
    nlohmann::json table = readTable();
    nlohmann::json reference = pythonReference();

    static std::unique_ptr<UrlTableAndReference> read() {
        // Constructing the object runs both member initialisers, so the table is parsed and Python
        // is started on this line.
        auto result = std::make_unique<UrlTableAndReference>();
        if (!result->reference.is_object()) throw std::runtime_error("the Python reference did not run");
        return result;
    }
};

class UrlAgainstPythonTests : public ::testing::Test {
protected:
    static void TearDownTestSuite() { data_.reset(); }
    void SetUp() override {
        // The test gets copies, so a non-const operator[] that inserts a missing key changes the
        // copy and not the shared data.
        table = data_->table;
        reference = data_->reference;
    }
    static inline SuiteResource<UrlTableAndReference> data_{&UrlTableAndReference::read};
    static inline nlohmann::json table;
    static inline nlohmann::json reference;
};

TEST_F(UrlAgainstPythonTests, tableUsesOurSafeSets) {
    // Ties the sets stored in the table to the library's constants: a change to one side alone
    // fails here. The comparison is of whole strings, so the order of the characters counts too.
    EXPECT_EQ(table["safe"]["path"].get<std::string>(), url_encoding::kPathSafe);
    EXPECT_EQ(table["safe"]["queryItem"].get<std::string>(), url_encoding::kQueryItemSafe);
    EXPECT_EQ(table["safe"]["fragment"].get<std::string>(), url_encoding::kFragmentSafe);
}

TEST_F(UrlAgainstPythonTests, componentsOfEachUrlMatchUrllib) {
    // The loop below walks Python's answers, so a row missing from them would go unchecked without
    // this comparison of sizes.
    ASSERT_EQ(reference["urls"].size(), table["urls"].size());
    for (const auto& expected : reference["urls"]) {
        const auto text = expected["url"].get<std::string>();
        SCOPED_TRACE(text);
        const auto url = Url::parse(text);
        ASSERT_TRUE(url.has_value());
        // Parsing must keep the text as it was given, with no rewriting of case, escapes or a
        // missing path.
        EXPECT_EQ(url->string(), text);
        EXPECT_EQ(url->scheme(), expected["scheme"].get<std::string>());
        if (expected["host"].is_null()) {
            EXPECT_FALSE(url->host().has_value());
        } else {
            // Compares an optional with a plain string: a missing host is unequal to any string,
            // so it fails the check without being dereferenced.
            EXPECT_EQ(url->host(), expected["host"].get<std::string>());
        }
        if (expected["port"].is_null()) {
            EXPECT_FALSE(url->port().has_value());
        } else {
            EXPECT_EQ(url->port(), expected["port"].get<int>());
        }
        EXPECT_EQ(url->path(), expected["path"].get<std::string>());
        // urllib does not tell an empty query or fragment from none.
        EXPECT_EQ(url->query().value_or(""), expected["query"].get<std::string>());
        EXPECT_EQ(url->fragment().value_or(""), expected["fragment"].get<std::string>());

        const UrlComponents components(*url);
        // A URL without a query and one whose query holds no items both end up as an empty list
        // here.
        EXPECT_EQ(itemsAsPairs(components.queryItems().value_or(std::vector<UrlQueryItem>{})),
                  (expected["items"].get<std::vector<std::pair<std::string, std::string>>>()));
        // Components put together again give the same URL.
        EXPECT_EQ(components.url(), Url::parse(components.string()));
        // The comparison above also holds when both sides are nullopt, so this makes sure that
        // there was a URL to compare.
        ASSERT_TRUE(components.url().has_value());
    }
}

// urllib does not tell an empty part from none, and gives the scheme in lower case: the reference keeps its case.
TEST_F(UrlAgainstPythonTests, referencesSplitAsUrllibSplitsThem) {
    ASSERT_EQ(reference["references"].size(), table["references"].size());
    for (const auto& expected : reference["references"]) {
        const auto text = expected["reference"].get<std::string>();
        SCOPED_TRACE(text);
        const auto parts = UrlReference::parse(text);
        ASSERT_TRUE(parts.has_value());
        std::string scheme = parts->scheme.value_or("");
        // Lowers a copy and leaves parts->scheme as parsed, since the next check needs its own
        // case. The parameter is unsigned char because std::tolower is undefined for negative
        // values other than EOF.
        std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_EQ(scheme, expected["scheme"].get<std::string>());
        // Checks presence and case together. For "Com-Velk:/Path" the text must start with
        // "Com-Velk:"; for "/x" the prefix shrinks to ":", which the text does not start with, so
        // both sides are false.
        EXPECT_EQ(parts->scheme.has_value(), text.starts_with(parts->scheme.value_or("") + ":"));
        EXPECT_EQ(parts->authority.value_or(""), expected["authority"].get<std::string>());
        EXPECT_EQ(parts->path, expected["path"].get<std::string>());
        EXPECT_EQ(parts->query.value_or(""), expected["query"].get<std::string>());
        EXPECT_EQ(parts->fragment.value_or(""), expected["fragment"].get<std::string>());
    }
}

TEST_F(UrlAgainstPythonTests, queryItemsReadAsUrllibReadsThem) {
    for (const auto& expected : reference["queries"]) {
        const auto query = expected["query"].get<std::string>();
        SCOPED_TRACE(query);
        UrlComponents components;
        // The query goes straight into components that have no scheme or host, so the splitting
        // into items is compared without Url::parse deciding which texts get that far.
        components.setPercentEncodedQuery(query);
        EXPECT_EQ(itemsAsPairs(*components.queryItems()),
                  (expected["items"].get<std::vector<std::pair<std::string, std::string>>>()));
    }
}

TEST_F(UrlAgainstPythonTests, percentEncodingMatchesUrllibQuote) {
    ASSERT_EQ(reference["texts"].size(), table["texts"].size());
    for (const auto& expected : reference["texts"]) {
        const auto text = expected["text"].get<std::string>();
        SCOPED_TRACE(text);
        const auto encodedItem = expected["queryItem"].get<std::string>();

        // Starts each row from fresh components, so that no part set for an earlier text is left
        // over.
        UrlComponents components = *UrlComponents::fromString("https://org.example.com/");
        // The slash is added here because a path that follows a host has to begin with one; the
        // text itself may begin with anything.
        components.setPath("/" + text);
        EXPECT_EQ(components.percentEncodedPath(), "/" + expected["path"].get<std::string>());
        components.setQueryItems(std::vector<UrlQueryItem>{{text, text}, {"k", text}});
        // The text stands as a name and as a value, so its own separators must be escaped in both
        // places. For "a&b" the query is "a%26b=a%26b&k=a%26b", and a bare "&" would split it into
        // more items.
        EXPECT_EQ(components.percentEncodedQuery(), encodedItem + "=" + encodedItem + "&k=" + encodedItem);
        components.setFragment(text);
        EXPECT_EQ(components.percentEncodedFragment(), expected["fragment"].get<std::string>());

        // Whatever the text holds, the URL reads back the same items and text.
        const auto url = components.url();
        ASSERT_TRUE(url.has_value());
        const UrlComponents readBack(*url);
        // Here the lists are compared item by item, with no folding of missing and empty values.
        EXPECT_EQ(readBack.queryItems(), (std::vector<UrlQueryItem>{{text, text}, {"k", text}}));
        EXPECT_EQ(readBack.path(), "/" + text);
        EXPECT_EQ(readBack.fragment(), text);
    }
}

// Each row of the table: what parse makes of the text, part by part, and the text UrlComponents rebuilds from it.
TEST(UrlTests, parseGivesEachTableRowItsPartsOrRefusesIt) {
    const auto table = nlohmann::json::parse(readTestData("url-parse-table.json"));
    // An empty table would pass without checking anything.
    ASSERT_FALSE(table["rows"].empty());
    // JSON null becomes nullopt while "" stays an empty string, so a row can state whether a part
    // is absent or merely empty.
    const auto optionalText = [](const nlohmann::json& value) {
        return value.is_null() ? std::nullopt : std::optional<std::string>(value.get<std::string>());
    };
    for (const auto& row : table["rows"]) {
        const auto text = row["url"].get<std::string>();
        // PrintToString quotes the text and escapes control characters, so a newline in a row
        // stays visible in a failure message.
        SCOPED_TRACE(testing::PrintToString(text));
        const auto url = Url::parse(text);
        const auto& parts = row["parts"];
        // Null parts mark a row that parse must refuse; there is nothing further to compare for
        // it.
        if (parts.is_null()) {
            EXPECT_EQ(url, std::nullopt);
            continue;
        }
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->string(), text);
        EXPECT_EQ(url->scheme(), parts["scheme"].get<std::string>());
        EXPECT_EQ(url->host(), optionalText(parts["host"]));
        EXPECT_EQ(url->port(), parts["port"].is_null() ? std::nullopt : std::optional<int>(parts["port"].get<int>()));
        EXPECT_EQ(url->percentEncodedPath(), parts["path"].get<std::string>());
        EXPECT_EQ(url->query(), optionalText(parts["query"]));
        const UrlComponents components(*url);
        EXPECT_EQ(components.percentEncodedFragment(), optionalText(parts["fragment"]));
        const auto rebuilt = components.url();
        ASSERT_TRUE(rebuilt.has_value());
        // A row carries "rebuilt" if the components write the URL differently from the input;
        // without that key the text must come back unchanged.
        EXPECT_EQ(rebuilt->string(), row.value("rebuilt", text));
    }
}

// A character that no part may hold, a broken escape, a second "#" or a scheme of other characters: no reference.
TEST(UrlTests, textThatIsNoReferenceIsRefused) {
    for (const char* text : {"com velk:/x", "/a b", "/x?%E", "/x?a%zz", "/x#a#b", "1abc:/x", "/x?a\nb", "//ho st/",
                             "/x?a<b", "/caf\xc3\xa9", "/x?[v]"}) {
        EXPECT_FALSE(UrlReference::parse(text).has_value()) << text;
    }
    EXPECT_EQ(UrlReference::parse("Com-Velk:/Path?Q=1")->scheme, "Com-Velk");
    EXPECT_FALSE(UrlReference::parse("/x")->authority.has_value());
    EXPECT_EQ(UrlReference::parse("file:///tmp")->authority, "");
}

// Tests both sides of the limit. The prefix is 10 characters long, so 7,999,990 letters make
// exactly 8,000,000 characters, which is accepted, and one letter more is refused.
TEST(UrlTests, textLongerThanEightMillionCharactersIsRefused) {
    const std::string prefix = "https://h/";
    EXPECT_TRUE(Url::parse(prefix + std::string(8'000'000 - prefix.size(), 'p')).has_value());
    EXPECT_EQ(Url::parse(prefix + std::string(8'000'001 - prefix.size(), 'p')), std::nullopt);
}

TEST(UrlTests, textThatIsNotAUrlIsRefused) {
    const char* refused[] = {
        "",
        "org.example.com",
        "/relative/path",
        "https:/org.example.com",
        "://org.example.com",
        "mailto:someone@example.com",
        "javascript:alert(1)",
        "https://org.example.com/a b",
        "https://org.example.com/%zz",
        "https://org.example.com/?q=%4",
        "https://org.example.com/\xc3\xa9",
        "https://org.example.com/\\x",
        "https://org.example.com/x#a#b",
        "https://org.example.com/[x]",
        "https://org.example.com/x\n",
        "https://org.example.com:99999/",
        "https://org.example.com:80a/",
        "https://exa mple.com/",
        "https://[::1/",
        "https://org.example.com%2Fevil.example/",
        "http:///org.example.com/",
        "https://[fe80::1%25eth0]/",
    };
    for (const char* text : refused) {
        EXPECT_EQ(Url::parse(text), std::nullopt) << text;
        // Both ways in must refuse the same texts, or components could be made from something that
        // Url::parse rejects.
        EXPECT_FALSE(UrlComponents::fromString(text).has_value()) << text;
    }
}

TEST(UrlTests, appendingPathComponentPutsOneSlashBetweenAndEscapesTheRest) {
    struct Case {
        const char* base;
        const char* component;
        const char* expected;
    };
    // The slash may come from the base, the component, both or neither, and the result has one.
    // Slashes inside the component and at its end stay separators, the base's query and fragment
    // stay behind the new path, and an empty component changes nothing.
    const Case cases[] = {
        {"https://org.example.com", "/.well-known/velk-organization",
         "https://org.example.com/.well-known/velk-organization"},
        {"https://org.example.com/", "/api/v1/authenticators", "https://org.example.com/api/v1/authenticators"},
        {"https://org.example.com/tenant", "idp/authenticators/", "https://org.example.com/tenant/idp/authenticators/"},
        // An identifier from a server cannot start a query or a fragment of its own.
        {"https://org.example.com/idp/authenticators/", "enr id?x=1#y",
         "https://org.example.com/idp/authenticators/enr%20id%3Fx=1%23y"},
        {"https://org.example.com/base?x=1#f", "child", "https://org.example.com/base/child?x=1#f"},
        {"https://org.example.com/base", "", "https://org.example.com/base"},
        {"http://[::1]:8080", "p", "http://[::1]:8080/p"},
    };
    for (const auto& c : cases) {
        const auto base = Url::parse(c.base);
        ASSERT_TRUE(base.has_value()) << c.base;
        EXPECT_EQ(base->appendingPathComponent(c.component).string(), c.expected) << c.base << " + " << c.component;
    }
}

TEST(UrlTests, queryItemsReplaceTheQueryInOrderAndAnEmptyListLeavesAQuestionMark) {
    auto components = *UrlComponents::fromString("https://org.example.com/api/v1/authenticators?old=1#keep");
    // Replaces old=1 and leaves the fragment alone. In "k+/=" the plus and the equals sign are
    // escaped and the slash is not, which gives "k%2B/%3D".
    components.setQueryItems(
        std::vector<UrlQueryItem>{{"key", "k+/="}, {"expand", "methods"}, {"oauthClientId", "a&b"}});
    EXPECT_EQ(components.url()->string(),
              "https://org.example.com/api/v1/authenticators?key=k%2B/%3D&expand=methods&oauthClientId=a%26b#keep");

    components.setQueryItems(std::vector<UrlQueryItem>{});
    EXPECT_EQ(components.url()->string(), "https://org.example.com/api/v1/authenticators?#keep");
    EXPECT_EQ(components.queryItems(), std::vector<UrlQueryItem>{});

    // An item without a value is written without "=", and one with an empty value keeps it.
    // Reading back depends on that difference.
    components.setQueryItems(std::vector<UrlQueryItem>{{"flag", std::nullopt}, {"empty", ""}});
    EXPECT_EQ(components.url()->string(), "https://org.example.com/api/v1/authenticators?flag&empty=#keep");
    EXPECT_EQ(components.queryItems(), (std::vector<UrlQueryItem>{{"flag", std::nullopt}, {"empty", ""}}));

    // Unlike the empty list above, nullopt removes the query together with its question mark.
    components.setQueryItems(std::nullopt);
    components.setFragment(std::nullopt);
    EXPECT_EQ(components.url()->string(), "https://org.example.com/api/v1/authenticators");
    EXPECT_EQ(components.queryItems(), std::nullopt);
}

// The setters take these values without complaint; it is url() that finds the parts do not fit and
// gives nullopt. Each case starts from a new copy, so one part is wrong at a time.
TEST(UrlTests, componentsThatWouldReadBackAsOtherPartsMakeNoUrl) {
    auto components = *UrlComponents::fromString("https://org.example.com/path");
    auto broken = components;
    broken.setPercentEncodedPath("relative");  // would run into the host
    EXPECT_EQ(broken.url(), std::nullopt);
    broken = components;
    broken.setPercentEncodedPath("/a?b=c");
    EXPECT_EQ(broken.url(), std::nullopt);
    broken = components;
    // The slash would end the host early and turn "x" into the start of the path.
    broken.setHost("evil.example/x");
    EXPECT_EQ(broken.url(), std::nullopt);
    broken = components;
    // Text before an "@" would read back as user information, leaving a different host.
    broken.setHost("user@evil.example");
    EXPECT_EQ(broken.url(), std::nullopt);
    broken = components;
    broken.setPercentEncodedQuery("a=1#frag");
    EXPECT_EQ(broken.url(), std::nullopt);
    broken = components;
    broken.setScheme("");
    EXPECT_EQ(broken.url(), std::nullopt);

    // Changed parts that fit make the URL they describe.
    components.setScheme("http");
    // The host is given and read back without brackets; they are added in the URL's text, where
    // they keep the address's colons apart from the port's.
    components.setHost("::1");
    components.setPort(8443);
    // setPath takes plain text and escapes it, whereas setPercentEncodedPath above takes text that
    // is already encoded.
    components.setPath("/a b");
    EXPECT_EQ(components.url()->string(), "http://[::1]:8443/a%20b");
    EXPECT_EQ(components.url()->host(), "::1");
    EXPECT_EQ(components.url()->port(), 8443);
}

}  // namespace
