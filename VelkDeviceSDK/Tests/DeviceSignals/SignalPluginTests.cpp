/*
 * Turns manifests into signal plug-in configurations, runs the plug-ins and checks the records
 * they return, down to the JSON. Manifest bytes are decoded into a SignalPluginConfigCollection
 * keyed by name; SignalsManager picks the plug-in for a requested name, and the answer is either a
 * signal record or an error record with the reason. setUpSignalPlugins has to run before
 * collectSignals can find a plug-in. The file tests use real files in a temporary folder, and
 * base64 and Python serve as outside checks of the output.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "IntegrationTests/Support/ManualClock.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/Encoding.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/DefaultSignalPlugin.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/FileTypeSignalPlugin.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/SignalPluginConfigCollection.h"
#include "VelkDeviceSDK/Core/Sources/DeviceAuthenticator/DeviceSignals/SignalsManager.h"
#include "VelkLogger/Testing/RecordingLogger.h"

namespace velk::sdk {
namespace {

using namespace quarnel::testsupport;
using velk::logger::VelkLoggerLogLevel;
using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr std::int64_t kCollectionTime = 1772323200;
// A file plug-in's error record holds this text in base64, while SignalsManager and the default
// plug-in give their reasons as plain text.
const std::string kCollectionFailed = R"(genericError("Signal collection failed"))";

platform::Bytes manifest(const Json& json) {
    return platform::bytesFromString(json.dump());
}

// Gives a complete manifest; tests erase or change one member to get one that cannot be decoded.
Json manifestJson(const std::string& name, const std::string& type, const std::string& location,
                  const std::string& format = "JSON") {
    return {{"name", name}, {"description", "d"}, {"type", type}, {"location", location}, {"format", format}};
}

// Goes through the same manifest conversion as decoded input, so location and format land in
// typeData.
_SignalPluginConfig fileConfig(const std::string& name, const std::string& location) {
    return _SignalPluginConfig::fromManifest(IntegrationsConfig::fromJson(manifestJson(name, "FILE", location)));
}

class SignalPluginTest : public ::testing::Test {
protected:
    // The record of a file plug-in reading the location, as the org would receive it.
    Json collectedFrom(const std::string& location, const std::string& type = "FILE") {
        const FileTypeSignalPlugin plugin(
            _SignalPluginConfig::fromManifest(IntegrationsConfig::fromJson(manifestJson("edr", type, location))),
            clock_);
        // Dumping and parsing again gives a plain Json, whose comparison does not depend on member
        // order.
        return Json::parse(plugin.collectSignal().toJson().dump());
    }

    std::shared_ptr<velk::logger::testing::RecordingLogger> logger_ =
        std::make_shared<velk::logger::testing::RecordingLogger>();
    // The extra 0.75 second must be cut from timeCollected: 1772323200.75 is reported as
    // 1772323200, where rounding would give 1772323201.
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(platform::Date(kCollectionTime + 0.75));
    TemporaryDirectory folder_{"signal-plugins"};
};

TEST_F(SignalPluginTest, ManifestsBecomeConfigurationsByName) {
    struct Case {
        const char* label;
        std::vector<platform::Bytes> manifests;
        std::map<std::string, std::string> typeByName;
        int decodeErrors;
    };
    // An unknown member is tolerated and dropped, unlike the missing, null or wrongly typed
    // members below, which cost the manifest its place.
    Json withExtra = manifestJson("A", "file", "/tmp/a");
    withExtra["version"] = 2;
    Json lacksFormat = manifestJson("B", "FILE", "/tmp/b");
    lacksFormat.erase("format");
    Json nullFormat = manifestJson("B", "FILE", "/tmp/b");
    nullFormat["format"] = nullptr;
    Json numericName = manifestJson("B", "FILE", "/tmp/b");
    numericName["name"] = 7;
    // Each bad manifest is skipped by itself with one logged error, so the good one next to it
    // still loads. Types are kept as written and not checked here: EDR and Other load like FILE.
    // For a repeated name the later manifest in the list wins, without an error.
    const Case cases[] = {
        {"lower-case type kept, extra member dropped", {manifest(withExtra)}, {{"A", "file"}}, 0},
        {"missing format skipped, others load",
         {manifest(lacksFormat), manifest(manifestJson("C", "EDR", "/c"))},
         {{"C", "EDR"}},
         1},
        {"the second of two same names wins",
         {manifest(manifestJson("A", "FILE", "/first")), manifest(manifestJson("A", "Other", "/second"))},
         {{"A", "Other"}},
         0},
        {"null, non-text, array, not JSON",
         {manifest(nullFormat), manifest(numericName), manifest(Json::array({1})), platform::bytesFromString("{")},
         {},
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        logger_->clear();
        // Starts with an entry that is in none of the expected maps, so the comparison also shows
        // that updateAll replaces the old configurations instead of merging into them.
        SignalPluginConfigCollection collection(logger_, {{"old", fileConfig("old", "/old")}});
        collection.updateAll(c.manifests);
        std::map<std::string, std::string> typeByName;
        for (const auto& [name, config] : collection.signalPluginConfigMap()) {
            EXPECT_EQ(name, config.name);
            typeByName[name] = config.type;
        }
        EXPECT_EQ(typeByName, c.typeByName);
        EXPECT_EQ(logger_->entries(VelkLoggerLogLevel::error).size(), static_cast<std::size_t>(c.decodeErrors));
        if (c.decodeErrors > 0) {
            EXPECT_TRUE(
                logger_->contains(VelkLoggerLogLevel::error, "manifestFileReadError", "unable to decode config JSON"));
        }
    }

    SignalPluginConfigCollection collection(logger_);
    collection.updateAll({manifest(withExtra)});
    const auto config = collection.signalPluginConfigMap().at("A");
    // name, description and type have members of their own, so typeData holds just the remaining
    // two known ones, and the extra version must be missing.
    EXPECT_EQ(config.typeData, (std::map<std::string, std::string>{{"location", "/tmp/a"}, {"format", "JSON"}}));
    collection.updateAll({});
    EXPECT_TRUE(collection.signalPluginConfigMap().empty()) << "an empty list clears what was there";
    EXPECT_TRUE(logger_->contains(VelkLoggerLogLevel::info, "", "no manifest file values passed in"));
}

TEST_F(SignalPluginTest, FileSignalIsTheBase64OfTheFileAsCoreutilsWritesIt) {
    writeTextFile(folder_ / "signal.txt", "abc");
    const Json record = collectedFrom((folder_ / "signal.txt").string(), "File");
    // -w0 turns off line wrapping and leaves no trailing newline, so the output can be compared as
    // it is.
    const auto coreutils = runCommand({"base64", "-w0", (folder_ / "signal.txt").string()});
    ASSERT_EQ(coreutils.exitStatus, 0);
    EXPECT_EQ(record, (Json{{"name", "edr"},
                            {"configuration", {{"type", "File"}, {"format", "JSON"}}},
                            {"signal", coreutils.output},
                            {"timeCollected", kCollectionTime}}));
    // A fixed value as well, so the test does not rest on the tool alone: the three bytes of "abc"
    // make exactly four base64 characters without padding.
    EXPECT_EQ(record["signal"], "YWJj");
}

TEST_F(SignalPluginTest, UnreadableLocationsGiveTheErrorRecordAtOnce) {
    const std::string fifo = (folder_ / "signal.fifo").string();
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder_ / "folder");
    {
        // The inner scope closes and flushes the stream before a plug-in reads the file.
        std::ofstream big(folder_ / "big.txt", std::ios::binary);
        // 2 MiB, or 2097152 bytes, of plain ASCII, so it is the size and not the content that
        // makes this file fail.
        big << std::string(2 * 1024 * 1024, 'a');
    }
    {
        std::ofstream notText(folder_ / "latin1.txt", std::ios::binary);
        // A lone byte 0xE9 at the end is a letter in Latin-1 but not valid UTF-8.
        notText << "caf\xe9";
    }
    // /dev/zero never reaches an end, so reading it whole would not finish. The last case is an
    // empty location.
    const std::string cases[] = {fifo,
                                 "/dev/zero",
                                 (folder_ / "folder").string(),
                                 (folder_ / "big.txt").string(),
                                 (folder_ / "latin1.txt").string(),
                                 (folder_ / "missing.txt").string(),
                                 ""};
    const std::string expected = platform::encoding::base64Encode(platform::bytesFromString(kCollectionFailed));
    for (const auto& location : cases) {
        SCOPED_TRACE(location);
        const auto started = std::chrono::steady_clock::now();
        // Every case gives the same record: no configuration, no timeCollected, and nothing that
        // tells the causes apart.
        EXPECT_EQ(collectedFrom(location), (Json{{"name", "edr"}, {"error", expected}}));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "nothing waits";
    }

    // Existence is all canCollect asks; collection never consults it.
    const auto pluginAt = [&](const std::string& location) {
        return FileTypeSignalPlugin(fileConfig("edr", location), clock_);
    };
    // The folder exists, so canCollect says yes although collecting from it gave the error record
    // above.
    EXPECT_TRUE(pluginAt((folder_ / "folder").string()).canCollect());
    EXPECT_FALSE(pluginAt((folder_ / "missing.txt").string()).canCollect());
    // Without a location entry in typeData the location reads as empty, and canCollect says no.
    EXPECT_FALSE(FileTypeSignalPlugin(_SignalPluginConfig{"edr", "d", "FILE", {}}).canCollect());
    EXPECT_EQ(FileTypeSignalPlugin(_SignalPluginConfig{"edr", "d", "FILE", {}}).location(), "");
}

// A plug-in the application hands in ready-made.
class FixedPlugin : public _SignalPluginProtocol {
public:
    explicit FixedPlugin(std::string name) : config_{std::move(name), "ready-made", "CUSTOM", {}} {}
    const _SignalPluginConfig& config() const override { return config_; }
    bool canCollect() const override { return true; }
    _IntegrationData collectSignal() const override {
        // The signal text differs from what the file plug-in gives for edr.txt, so a test can tell
        // which of the two answered.
        return _IntegrationData::signal({config_.name, {"CUSTOM", "DEFAULT"}, "cmVhZHk=", 1});
    }

private:
    _SignalPluginConfig config_;
};

TEST_F(SignalPluginTest, SignalsManagerAnswersEveryNameWithARecord) {
    // Until setUpSignalPlugins runs, a request is answered with an error record and also logged as
    // an error.
    SignalsManager manager(nullptr, logger_, clock_);
    EXPECT_EQ(
        Json::parse(manager.collectSignals("X").toJson().dump()),
        (Json{{"name", "X"}, {"error", R"(genericError("Collection failed: signal plugins not yet initialized"))"}}));
    EXPECT_EQ(logger_->entries(VelkLoggerLogLevel::error).size(), 1u);

    // Setting up with empty lists is enough to leave the uninitialized state. An unknown name then
    // gives an error record with nothing logged.
    manager.setUpSignalPlugins({}, {});
    logger_->clear();
    EXPECT_EQ(manager.collectSignals("X").errorData()->error, R"(genericError("configuration not found"))");
    EXPECT_EQ(logger_->count(), 0u);

    writeTextFile(folder_ / "edr.txt", "abc");
    // The type is matched without regard to case, so fIlE gets the file plug-in; a type that is
    // unknown or empty goes to the default one. The name "replaced" is given both as a ready-made
    // plug-in and as a manifest to see which wins.
    manager.setUpSignalPlugins(
        {std::make_shared<FixedPlugin>("replaced")},
        {manifest(manifestJson("file", "fIlE", (folder_ / "edr.txt").string())),
         manifest(manifestJson("unknown-kind", "EDR", "/x")), manifest(manifestJson("empty-kind", "", "/x")),
         manifest(manifestJson("replaced", "FILE", (folder_ / "edr.txt").string()))});
    EXPECT_EQ(manager.collectSignals("file").signalData()->signal, "YWJj");
    EXPECT_EQ(manager.collectSignals("file").signalData()->configuration.type, "fIlE");
    for (const char* name : {"unknown-kind", "empty-kind"}) {
        EXPECT_EQ(manager.collectSignals(name).errorData()->error,
                  R"(genericError("Collection failed: default handler not yet implemented"))")
            << name;
    }
    EXPECT_EQ(manager.collectSignals("replaced").signalData()->signal, "cmVhZHk=") << "the ready-made plug-in wins";
    // The manifest for "replaced" still gets a configuration, so the map holds four entries
    // although the ready-made plug-in answers for that name.
    EXPECT_EQ(manager.signalPluginFactory()->signalPluginConfigCollection()->signalPluginConfigMap().size(), 4u);
}

TEST_F(SignalPluginTest, RecordListIsABareArrayThatPythonReads) {
    writeTextFile(folder_ / "edr.txt", "abc");
    // One signal and two kinds of error. The last plug-in is given no clock, which does not matter
    // here, as its error record carries no time.
    const std::vector<_IntegrationData> records{
        FileTypeSignalPlugin(fileConfig("edr", (folder_ / "edr.txt").string()), clock_).collectSignal(),
        DefaultSignalPlugin(_SignalPluginConfig{"other", "d", "EDR", {}}).collectSignal(),
        FileTypeSignalPlugin(fileConfig("gone", (folder_ / "missing").string())).collectSignal()};
    // An ordered array type, so the members are written in the order toJson gives them.
    platform::json::OrderedJson array = platform::json::OrderedJson::array();
    for (const auto& record : records) array.push_back(record.toJson());
    writeTextFile(folder_ / "records.json", array.dump());

    // The script decodes base64 except for the record named other, whose error from the default
    // plug-in is plain text. sorted(r) lists a record's keys, so the comparison below also covers
    // which members each record has.
    const auto read = runCommand({VELK_PYTHON, "-c",
                                  "import base64, json, sys\n"
                                  "for r in json.load(open(sys.argv[1])):\n"
                                  "    kind = 'signal' if 'signal' in r else 'error'\n"
                                  "    text = base64.b64decode(r[kind]).decode() if r['name'] != 'other' else r[kind]\n"
                                  "    print(r['name'], kind, sorted(r), text)\n",
                                  (folder_ / "records.json").string()});
    ASSERT_EQ(read.exitStatus, 0) << read.output;
    EXPECT_EQ(read.output,
              "edr signal ['configuration', 'name', 'signal', 'timeCollected'] abc\n"
              "other error ['error', 'name'] genericError(\"Collection failed: default handler not yet implemented\")\n"
              "gone error ['error', 'name'] genericError(\"Signal collection failed\")\n");
}

}  // namespace
}  // namespace velk::sdk
