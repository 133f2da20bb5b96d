/*
 * Checks reading and writing of property lists in the XML and binary formats. One shared value,
 * built here and also known to Python scripts, is compared in both directions: files from plistlib
 * must parse to it, and what serialize writes must load there. Further tests send values through
 * serialize and back through parse. The rest feed in malformed, deeply nested, cyclic or
 * unwritable input and expect an error with the right code; small builders produce the nested
 * documents byte by byte.
 */
#include <gtest/gtest.h>

#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"
#include "Platform/Tests/Defaults/DefaultsTestSupport.h"

namespace platform {
namespace {

using namespace quarnel::testsupport;

Bytes readFixture(const std::string& name) {
    return readBinaryFile(testDataPath(name));
}

// The counter is an int because a std::uint8_t would wrap from 255 to 0 and never reach 256.
Bytes allByteValues() {
    Bytes bytes;
    for (int i = 0; i < 256; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(i));
    }
    return bytes;
}

// The value of Data/make_plist_fixtures.py and Data/check_plist.py, built on our side.
Value sharedValue() {
    // The entries sit at the edges of what the formats must carry: both ends of the 64-bit range,
    // non-ASCII and empty text, every byte value, no bytes at all, and dates on both sides of
    // 2001. Dates are whole seconds, so that the XML format can hold them too. A change here has
    // to be matched in the two scripts and the stored fixtures.
    return Value(ValueDictionary{
        {"flag", true},
        {"off", false},
        {"count", 42},
        {"negative", -7},
        {"big", 9223372036854775807LL},
        {"small", static_cast<long long>(-9223372036854775807LL - 1)},
        {"ratio", 0.25},
        {"name", "Gr\u00fc\u00dfe \u2713"},
        {"empty", ""},
        {"blob", allByteValues()},
        {"noBlob", Bytes{}},
        {"when", Date(1714566896)},
        {"before2001", Date(946684799)},
        {"list", ValueArray{"a", 1, false}},
        {"nested", ValueDictionary{{"inner", ValueDictionary{{"deep", "value"}, {"date", Date(978307200)}}},
                                   {"numbers", ValueArray{1.5, -2, 3}}}},
    });
}

TEST(PropertyListTests, FixturesWrittenByPlistlibLoad) {
    for (const char* fixture : {"fixture-plistlib.xml.plist", "fixture-plistlib.binary.plist"}) {
        SCOPED_TRACE(fixture);
        Bytes bytes = readFixture(fixture);
        ASSERT_FALSE(bytes.empty());
        auto parsed = plist::parse(bytes);
        ASSERT_TRUE(parsed) << parsed.error().description();
        EXPECT_EQ(parsed.value(), sharedValue()) << parsed.value().debugDescription();
    }
}

TEST(PropertyListTests, WhatWeWriteLoadsInPlistlib) {
    TemporaryDirectory folder;
    for (auto format : {plist::Format::xml, plist::Format::binary}) {
        SCOPED_TRACE(format == plist::Format::xml ? "xml" : "binary");
        auto written = plist::serialize(sharedValue(), format);
        ASSERT_TRUE(written) << written.error().description();
        auto file = folder / "ours.plist";
        writeBinaryFile(file, written.value());
        // The error stream is merged in, so the output must be "match" and nothing else; a
        // traceback or warning from Python fails the test and is shown.
        auto check =
            runCommand({VELK_PYTHON, testDataPath("check_plist.py").string(), file.string()}, ErrorOutput::merge);
        EXPECT_EQ(check.exitStatus, 0) << check.output;
        EXPECT_EQ(check.output, "match\n");
    }
}

TEST(PropertyListTests, RoundTripsEveryKindInBothFormats) {
    // Besides the shared value, these cover a top level that is no dictionary, empty containers,
    // bytes inside nested arrays, and a real far outside the integer range.
    const Value values[] = {
        sharedValue(),
        Value(ValueArray{}),
        Value(ValueDictionary{}),
        Value("top-level text"),
        Value(ValueArray{ValueArray{ValueArray{ValueDictionary{{"k", Bytes{1, 2, 3}}}}}}),
        Value(-1.0e300),
    };
    for (auto format : {plist::Format::xml, plist::Format::binary}) {
        for (const Value& value : values) {
            SCOPED_TRACE(value.debugDescription());
            auto written = plist::serialize(value, format);
            ASSERT_TRUE(written) << written.error().description();
            auto parsed = plist::parse(written.value());
            ASSERT_TRUE(parsed) << parsed.error().description();
            EXPECT_EQ(parsed.value(), value);
        }
    }
    // The binary format keeps fractions of a second (to the microsecond); the XML format keeps whole seconds.
    Date precise(1714566896.25);
    auto binary = plist::parse(plist::serialize(Value(precise), plist::Format::binary).value());
    ASSERT_TRUE(binary);
    EXPECT_NEAR(binary.value().ifDate()->timeIntervalSince1970(), 1714566896.25, 1e-6);
    // Before 2001 the fraction counts backwards: 23:59:58.25 must not come back as 23:59:59.75, and XML
    // truncates it to 23:59:58 as other writers do.
    Date beforeReference(978307200.0 - 1.75);
    auto negative = plist::parse(plist::serialize(Value(beforeReference), plist::Format::binary).value());
    ASSERT_TRUE(negative);
    EXPECT_NEAR(negative.value().ifDate()->timeIntervalSince1970(), 978307200.0 - 1.75, 1e-6);
    auto negativeXml = plist::parse(plist::serialize(Value(beforeReference), plist::Format::xml).value());
    ASSERT_TRUE(negativeXml);
    // The date is 978307198.25, which must lose its fraction downwards to 978307198. Cutting the
    // offset from 2001 toward zero instead would turn -1.75 into -1 and give 978307199.
    EXPECT_EQ(negativeXml.value(), Value(Date(978307200.0 - 2)));
}

// A binary property list of arrays nested `levels` deep, each holding `fanOut` references to the next one (so
// the innermost, empty array is reached fanOut^(levels-1) times); with `cycle`, the innermost array holds the
// outermost.
Bytes nestedBinaryArrays(std::uint32_t levels, bool cycle = false, std::uint8_t fanOut = 1) {
    // The layout is an 8-byte header, the arrays, a table with the offset of each array, and a
    // 32-byte trailer that says how to read the table. Array i is object i, so the outermost is
    // object 0.
    Bytes data = bytesFromString("bplist00");
    std::vector<std::uint32_t> offsets;
    // Appends the lowest width bytes of value, highest first: value 1 with width 4 uses the shifts
    // 24, 16, 8 and 0 and gives 00 00 00 01.
    auto appendBigEndian = [&](std::uint64_t value, int width) {
        for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
            data.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    };
    for (std::uint32_t i = 0; i < levels; ++i) {
        // The offset is noted before the array is written, so it points at the array's first byte.
        offsets.push_back(static_cast<std::uint32_t>(data.size()));
        bool last = i + 1 == levels;
        if (last && !cycle) {
            data.push_back(0xA0);
        } else {
            // The high half of this byte marks an array and the low half is its element count. The
            // count fits there only up to 14, since 15 announces a separate length, so fanOut must
            // stay below 15.
            data.push_back(static_cast<std::uint8_t>(0xA0 | (last ? 1 : fanOut)));
            // Every reference in an array names the same next object, which is how a small file
            // describes many copies. References take 4 bytes because 200000 levels do not fit into
            // 2.
            for (std::uint8_t k = 0; k < (last ? 1 : fanOut); ++k) appendBigEndian(last ? 0 : i + 1, 4);
        }
    }
    // Taken before the offsets are appended, because the trailer must give the place where the
    // table starts.
    auto table = data.size();
    for (auto offset : offsets) {
        appendBigEndian(offset, 4);
    }
    // The trailer: 6 zero bytes, the width of an offset, the width of a reference, then as 8-byte
    // numbers the object count, the top object and the start of the table. That makes 6 + 2 + 24 =
    // 32 bytes, and the reader finds it by counting back from the end.
    data.insert(data.end(), 6, 0);
    data.push_back(4);
    data.push_back(4);
    appendBigEndian(levels, 8);
    appendBigEndian(0, 8);
    appendBigEndian(table, 8);
    return data;
}

// All opening tags come before the closing ones, so the arrays nest instead of standing side by
// side: 2 levels give one array inside another.
std::string nestedXmlArrays(int levels) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
    for (int i = 0; i < levels; ++i) xml += "<array>";
    for (int i = 0; i < levels; ++i) xml += "</array>";
    return xml + "</plist>";
}

TEST(PropertyListTests, RefusesNestingThatWouldExhaustTheStack) {
    EXPECT_TRUE(plist::parse(nestedBinaryArrays(100)));
    EXPECT_TRUE(plist::parse(bytesFromString(nestedXmlArrays(100))));
    // The cyclic list has only three arrays, but following its references never ends, so it must
    // be refused like the very deep ones.
    const Bytes refused[] = {nestedBinaryArrays(200000), nestedBinaryArrays(3, true),
                             bytesFromString(nestedXmlArrays(200000))};
    for (const Bytes& bytes : refused) {
        auto parsed = plist::parse(bytes);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().code(), plist::kReadCorruptErrorCode);
    }
}

// Shared references expand into copies: a few hundred bytes would describe billions of values.
TEST(PropertyListTests, RefusesSharedReferencesThatExpandBeyondTheBound) {
    // 2^12 - 1 arrays once expanded: shared references within the bound still load, as copies.
    auto shared = plist::parse(nestedBinaryArrays(12, false, 2));
    ASSERT_TRUE(shared);
    std::size_t arrays = 0;
    // Walks the arrays with its own stack instead of recursion. The pointers stay valid because
    // the parsed value is not changed during the walk.
    std::vector<const Value*> pending{&shared.value()};
    while (!pending.empty()) {
        const Value* value = pending.back();
        pending.pop_back();
        ++arrays;
        for (const Value& element : *value->ifArray()) pending.push_back(&element);
    }
    // Each level doubles the arrays: 1 + 2 + 4 + ... + 2048 = 4095. Copies are counted one by one,
    // although the file holds only 12 arrays.
    EXPECT_EQ(arrays, (1u << 12) - 1);

    const Bytes bomb = nestedBinaryArrays(40, false, 2);
    // 8 header bytes, 39 arrays of 9 bytes, one of 1 byte, 160 bytes of offsets and a 32-byte
    // trailer make 552 bytes, which would expand to 2^40 - 1 arrays.
    EXPECT_LT(bomb.size(), 600u);
    auto refused = plist::parse(bomb);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), plist::kReadCorruptErrorCode);
    // Too much nesting gives the same error code, so the text shows that the expansion was the
    // reason. 40 levels alone would be fine, as 100 load above.
    EXPECT_NE(refused.error().userInfo().at("NSDebugDescription").ifString()->find("expands"), std::string::npos);
}

TEST(PropertyListTests, RefusesWhatIsNotAPropertyList) {
    Bytes validBinary = plist::serialize(sharedValue(), plist::Format::binary).value();
    // The first half keeps the header that marks the format but loses the trailer at the end, so
    // the data is recognised as binary and still cannot be read.
    Bytes truncatedBinary(validBinary.begin(), validBinary.begin() + static_cast<long>(validBinary.size() / 2));
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"empty", Bytes{}},
        {"old text dictionary", bytesFromString("{ key = value; other = (1, 2); }")},
        {"old text array after BOM and blank", bytesFromString("\xEF\xBB\xBF  ( a, b )")},
        {"old text string", bytesFromString("\"just text\"")},
        {"plain text", bytesFromString("hello")},
        {"XML that is no plist", bytesFromString("<?xml version=\"1.0\"?><html><body/></html>")},
        {"unterminated XML plist", bytesFromString("<plist version=\"1.0\"><dict><key>a</key><string>b")},
        {"truncated binary", truncatedBinary},
        {"binary magic only", bytesFromString("bplist00")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = plist::parse(c.bytes);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().domain(), plist::kErrorDomain);
        EXPECT_EQ(parsed.error().code(), plist::kReadCorruptErrorCode);
    }
    // libplist would abort the process on some of these and cut the others short.
    for (const char* fixture : {"fixture-nul-key-utf16.binary.plist", "fixture-nul-value-utf16.binary.plist",
                                "fixture-nul-key-ascii.binary.plist", "fixture-nul-value-ascii.binary.plist"}) {
        SCOPED_TRACE(fixture);
        Bytes bytes = readFixture(fixture);
        // An empty input is refused as well, so without this check a fixture that yields no bytes
        // would let the test pass for the wrong reason.
        ASSERT_FALSE(bytes.empty());
        auto parsed = plist::parse(bytes);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().code(), plist::kReadCorruptErrorCode);
    }
    auto oldText = plist::parse(bytesFromString("{ key = value; }"));
    ASSERT_FALSE(oldText);
    // The code is the same for all unreadable input; only the description tells the caller that
    // this is the old text format.
    EXPECT_NE(oldText.error().description().find("old text property-list format"), std::string::npos);
}

TEST(PropertyListTests, RefusesToWriteWhatItCannotHold) {
    // Null is refused at the top and deep inside. The text with a NUL passes its length, 3,
    // because the constructor would otherwise stop at the NUL. The bytes C3 28 are invalid UTF-8,
    // since C3 needs a following byte from 80 to BF, and FF, used as a key, never occurs in UTF-8.
    const Value cases[] = {
        Value(),
        Value(ValueDictionary{{"ok", 1}, {"nested", ValueArray{1, Value()}}}),
        Value(std::string("a\0b", 3)),
        Value(std::string("\xC3\x28")),
        Value(ValueDictionary{{std::string("\xFF"), 1}}),
        Value(Date(4102444800.0)),  // 2100: past what the format's 32-bit seconds can hold
    };
    // Both formats must refuse the same values with the same code, so switching the format does
    // not change which of these are accepted.
    for (auto format : {plist::Format::xml, plist::Format::binary}) {
        for (const Value& value : cases) {
            SCOPED_TRACE(value.debugDescription());
            auto written = plist::serialize(value, format);
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().domain(), plist::kErrorDomain);
            EXPECT_EQ(written.error().code(), plist::kWriteInvalidErrorCode);
        }
    }
}

}  // namespace
}  // namespace platform
