/*
 * Exercises config sources that read property lists from disk. A source made from a resource name
 * and a folder is read at creation and throws when the resource cannot be found or parsed, while
 * one made from a file path starts without keys in that case and takes up changes when
 * reloadFromFile is called. The fixture writes real files, binary, XML or raw text, and the tests
 * read them back through the typed getters. The later tests run reader threads against reloads,
 * compare the queues of two sources and fix the wording of loader errors.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ConfigStore/VelkPlistConfig.h"
#include "ConfigStore/VelkPlistLoader.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"
#include "Platform/Tests/Defaults/DefaultsTestSupport.h"

namespace velk::config {
namespace {

namespace fs = std::filesystem;
using platform::Value;
using platform::ValueArray;
using platform::ValueDictionary;

class PlistConfigTest : public ::testing::Test {
protected:
    // A failed ASSERT leaves only this helper: the failure is recorded, but the calling test runs
    // on.
    void writePlist(const fs::path& path, const Value& value, platform::plist::Format format) {
        auto bytes = platform::plist::serialize(value, format);
        ASSERT_TRUE(bytes);
        ASSERT_TRUE(platform::writeFileAtomically(path, bytes.value()));
    }
    // Skips the serializer, so a test can store content that is no valid property list.
    void writeText(const fs::path& path, const std::string& text) {
        ASSERT_TRUE(platform::writeFileAtomically(path, platform::bytesFromString(text)));
    }

    quarnel::testsupport::TemporaryDirectory bundle_;
};

TEST_F(PlistConfigTest, BundleResources) {
    writePlist(bundle_.path() / "Flags.plist",
               Value(ValueDictionary{{"enabled", true}, {"limits", ValueDictionary{{"max", 3}}}}),
               platform::plist::Format::binary);
    writePlist(bundle_.path() / "List.plist", Value(ValueArray{"a", "b"}), platform::plist::Format::xml);
    writeText(bundle_.path() / "Broken.plist", "{ old = text; }");

    auto flags = VelkPlistConfig::createWithConfigName("flags", "Flags", bundle_.path());
    EXPECT_EQ(flags->name(), "flags");
    EXPECT_FALSE(flags->url());
    EXPECT_EQ(flags->boolValueWithKey("enabled"), VelkConfigBoolVal(true));
    EXPECT_EQ(flags->intValueWithKey("max", "limits"), VelkConfigIntVal(3));
    flags->reloadFromFile();  // nothing to read again
    // Only top-level names are listed: "max" stays inside "limits".
    EXPECT_EQ(flags->allKeys(), (std::vector<std::string>{"enabled", "limits"}));

    // A root that is no dictionary gives a source without keys, and no failure.
    auto list = VelkPlistConfig::createWithConfigName("list", "List", bundle_.path());
    EXPECT_TRUE(list->allKeys().empty());

    struct Failure {
        const char* resource;
        std::string expectedStart;
    };
    // The first three names fail before any parsing, and the message repeats the name as given.
    // Broken.plist exists but holds the old brace syntax, which counts as a parse failure.
    const Failure failures[] = {
        {"Missing", "Could not formulate Plist path with name: Missing"},
        {"../Flags", "Could not formulate Plist path with name: ../Flags"},
        {"", "Could not formulate Plist path with name: "},
        {"Broken", "Plist parsing failed with error: Error Domain=NSCocoaErrorDomain Code=3840 \""},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.resource);
        try {
            VelkPlistConfig::createWithConfigName("x", failure.resource, bundle_.path());
            ADD_FAILURE() << "made a source";
        } catch (const VelkConfigError& error) {
            EXPECT_EQ(error.errorCase(), VelkConfigError::Case::configSourceInitilizationFailed);
            EXPECT_EQ(error.domain(), "velk.configsdk");
            EXPECT_EQ(error.code(), -1);
            // rfind with position 0 can match only at the start, so this is a prefix test and the
            // rest of the message stays free.
            EXPECT_EQ(error.description().rfind(failure.expectedStart, 0), 0u) << error.description();
        }
    }
}

TEST_F(PlistConfigTest, FileSourceStartsEmptyAndAFailedReloadKeepsTheOldValues) {
    fs::path file = bundle_.path() / "settings.plist";
    auto source = VelkPlistConfig::createWithConfigName("file", file);
    EXPECT_EQ(source->url(), file);
    EXPECT_TRUE(source->allKeys().empty());

    writePlist(file, Value(ValueDictionary{{"color", "blue"}}), platform::plist::Format::xml);
    EXPECT_TRUE(source->allKeys().empty());  // nothing is read until asked
    source->reloadFromFile();
    EXPECT_EQ(source->stringWithKey("color"), "blue");

    // The whole map is compared after each reload, so a half-parsed result would show as well as
    // an emptied one.
    for (const char* damage : {"not a property list", "{ color = red; }", "<plist><dict><key>color</key>"}) {
        SCOPED_TRACE(damage);
        writeText(file, damage);
        source->reloadFromFile();
        EXPECT_EQ(source->keyValue(), (ValueDictionary{{"color", "blue"}}));
    }
    fs::remove(file);
    source->reloadFromFile();
    EXPECT_EQ(source->stringWithKey("color"), "blue");

    // A file that cannot be read at construction gives an empty source, not a failure.
    writeText(file, "garbage");
    EXPECT_TRUE(VelkPlistConfig::createWithConfigName("broken", file)->allKeys().empty());
}

TEST_F(PlistConfigTest, ReadsDuringReloadsSeeOneWholeMap) {
    fs::path file = bundle_.path() / "swap.plist";
    const Value first(ValueDictionary{{"a", 1}, {"b", 1}});
    // The maps differ in every value and in size, so a mixture such as {a: 2, b: 1}, or {a: 2, b:
    // 2} without "c", equals neither of them.
    const Value second(ValueDictionary{{"a", 2}, {"b", 2}, {"c", 2}});
    writePlist(file, first, platform::plist::Format::binary);
    auto source = VelkPlistConfig::createWithConfigName("swap", file);

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        // The readers capture locals by reference and must be joined before the test returns. Keep
        // fatal assertions out of the code between here and the joins: leaving early would destroy
        // joinable threads, which ends the process.
        readers.emplace_back([&] {
            while (!done) {
                Value seen(source->keyValue());
                if (seen != first && seen != second) {
                    ++torn;
                }
                // The result is ignored; the call only runs a typed read against the reloads too.
                source->intValueWithKey("a");
            }
        });
    }
    for (int i = 0; i < 40; ++i) {
        // Round 0 writes the second map over the first and round 39 ends on the first, so each
        // reload brings a change.
        writePlist(file, i % 2 == 0 ? second : first, platform::plist::Format::binary);
        source->reloadFromFile();
    }
    done = true;
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(torn, 0);
}

TEST_F(PlistConfigTest, EverySourceHasItsOwnQueue) {
    auto one = VelkPlistConfig::createWithConfigName("one", bundle_.path() / "one.plist");
    auto two = VelkPlistConfig::createWithConfigName("two", bundle_.path() / "two.plist");
    // The labels are equal, so only the identity of the queues tells them apart.
    EXPECT_NE(one->queue(), two->queue());
    EXPECT_EQ(one->queue()->label(), "velkconfig.plist.queue");
    EXPECT_EQ(two->queue()->label(), "velkconfig.plist.queue");
}

TEST(PlistLoaderTest, DescribesPlatformErrorsInFull) {
    platform::Error error("NSCocoaErrorDomain", 3840, "Bad.", {{"NSDebugDescription", "detail"}, {"Line", 3}});
    // UserInfo entries come out in key order, whatever order they were given in: Line before
    // NSDebugDescription.
    EXPECT_EQ(VelkPlistLoader::fullDescription(error),
              "Error Domain=NSCocoaErrorDomain Code=3840 \"Bad.\" UserInfo={Line=3, NSDebugDescription=detail}");
    auto missing = VelkPlistLoader::loadPlist(fs::path("/nonexistent/quarnel/file.plist"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(
        missing.error().description(),
        "Plist parsing failed with error: Error Domain=NSCocoaErrorDomain Code=260 \"The file \u201cfile.plist\u201d "
        "couldn\u2019t be opened.\" UserInfo={NSFilePath=/nonexistent/quarnel/file.plist}");
}

}  // namespace
}  // namespace velk::config
