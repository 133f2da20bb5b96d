/*
 * Tests how query strings are parsed and written, first with fixed texts and then against Python's
 * urllib.parse as an independent implementation. The Python tests run one shared table in both
 * directions: Python decodes what the component encodes, and the component decodes what Python
 * encodes. They need the interpreter that VELK_PYTHON names.
 */
#include <gtest/gtest.h>

#include "IntegrationTests/Support/Subprocess.h"
#include "OidcClient/Core/VLKURLQueryComponent.h"
#include "Platform/Json.h"

namespace velk::oidc {
namespace {

using platform::json::Json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Throws on a text that does not parse, so a mistyped URL in a test fails at once and is not
// mistaken for an empty query.
platform::Url url(const std::string& text) {
    auto parsed = platform::Url::parse(text);
    if (!parsed) throw std::invalid_argument("not a URL: " + text);
    return *parsed;
}

TEST(URLQueryComponentTest, ParsesRepeatedNamesAndSkipsBareOrBrokenItems) {
    // In x, "+" turns into a space before percent decoding, giving "1 2+"; the other order would
    // also turn the decoded %2B into a space. "=v" counts as a parameter with an empty name, while
    // "bare", which has no "=", is dropped.
    const VLKURLQueryComponent query(url("http://localhost:65112/cb?code=a&code=b&bare&x=1+2%2B&=v&e=&bad=%C3"));
    EXPECT_EQ(query.parameters(), (std::vector<std::string>{"code", "x", "", "e"}));
    EXPECT_EQ(query.valuesForParameter("code"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(query.valuesForParameter("x"), (std::vector<std::string>{"1 2+"}));
    EXPECT_FALSE(query.valuesForParameter("bare"));
    EXPECT_FALSE(query.valuesForParameter("bad"));
    const auto dictionary = query.dictionaryValue();
    // A repeated name maps to an array of its values, a name seen once to a plain string.
    EXPECT_EQ(dictionary.at("code"), platform::Value(platform::ValueArray{"a", "b"}));
    EXPECT_EQ(dictionary.at("e"), platform::Value(""));
}

TEST(URLQueryComponentTest, SkipsBrokenPercentEncodingsAndTextThatIsNotUtf8) {
    // Each item after the first breaks in its own way: a UTF-8 lead byte without its second byte,
    // an escape cut short, digits that are not hexadecimal, and a name with a byte that UTF-8
    // never uses. One bad item does not spoil the others.
    const auto query = VLKURLQueryComponent::fromPercentEncodedQuery("a=%C3%A9&b=%C3&c=%E&d=%zz&%ff=1");
    EXPECT_EQ(query.parameters(), (std::vector<std::string>{"a"}));
    EXPECT_EQ(query.valuesForParameter("a"), (std::vector<std::string>{"é"}));
}

TEST(URLQueryComponentTest, EncodesInInsertionOrderWithPlusEscaped) {
    VLKURLQueryComponent query;
    query.addParameters({{"z", "1"}, {"a", "x+y z"}, {"z", "2"}, {"a=b", "c=d&e"}});
    // Both values of z are written where z first appeared. "=" is escaped in a name, where it
    // would end the name early, but stays in a value. "+" becomes %2B so that form decoders do not
    // read it as a space.
    EXPECT_EQ(query.URLEncodedParameters(), "z=1&z=2&a=x%2By%20z&a%3Db=c=d%26e");
    // The old query is dropped as a whole, not merged, and the fragment stays behind the new one.
    const auto replaced = query.URLByReplacingQueryInURL(url("https://org.example/authorize?old=1#frag"));
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->string(), "https://org.example/authorize?z=1&z=2&a=x%2By%20z&a%3Db=c=d%26e#frag");
}

// One table for both directions against Python's urllib.parse.
const Pairs kSharedTable = {
    {"plus", "a+b"}, {"space", "a b"}, {"percent", "100%"},           {"equals", "k=v"},
    {"amp", "x&y"},  {"utf8", "ü€😀"},  {"name with=", "v"},           {"empty", ""},
    {"multi", "1"},  {"multi", "2"},   {"reserved", "/?:@!$'()*,;~"},
};

// Writes each pair as a two-element array, the form that json.dumps gives to Python's tuples, so
// both sides can be compared.
std::string tableJson(const Pairs& pairs) {
    Json list = Json::array();
    for (const auto& [name, value] : pairs) list.push_back({name, value});
    return list.dump();
}

quarnel::testsupport::CommandResult python(const std::string& program, const std::string& argument) {
    return quarnel::testsupport::runCommand({VELK_PYTHON, "-c", program, argument},
                                            quarnel::testsupport::ErrorOutput::merge);
}

TEST(URLQueryComponentTest, PythonParseQslReadsWhatWeEncode) {
    VLKURLQueryComponent query;
    query.addParameters(kSharedTable);
    // keep_blank_values retains the pair with the empty value, which parse_qsl would otherwise
    // leave out. strict_parsing raises an error on a malformed item, so the command fails instead
    // of skipping it.
    const auto result = python(
        "import json, sys, urllib.parse\n"
        "print(json.dumps(urllib.parse.parse_qsl(sys.argv[1], keep_blank_values=True, strict_parsing=True)))",
        query.URLEncodedParameters());
    ASSERT_TRUE(result.succeeded()) << result.output;
    // Compares parsed JSON, not text, because Python escapes non-ASCII letters and sets its spaces
    // differently.
    EXPECT_EQ(Json::parse(result.output), Json::parse(tableJson(kSharedTable)));
}

TEST(URLQueryComponentTest, ReadsWhatPythonUrlencodeWrites) {
    const auto result = python(
        "import json, sys, urllib.parse\n"
        "print(urllib.parse.urlencode([tuple(p) for p in json.loads(sys.argv[1])]))",
        tableJson(kSharedTable));
    ASSERT_TRUE(result.succeeded()) << result.output;
    // print ends its output with a newline, which would otherwise become part of the last value.
    const auto query = VLKURLQueryComponent::fromPercentEncodedQuery(result.output.substr(0, result.output.find('\n')));
    Pairs read;
    // urlencode writes a "=" for every pair, so each item has a value to dereference here.
    for (const auto& item : query.queryItems()) read.emplace_back(item.name, *item.value);
    // Names come back grouped in first-seen order; the table's only repeated name is adjacent already.
    EXPECT_EQ(read, kSharedTable);
}

}  // namespace
}  // namespace velk::oidc
