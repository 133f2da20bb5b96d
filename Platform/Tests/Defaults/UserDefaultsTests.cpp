#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "IntegrationTests/Support/ChildProcess.h"
#include "IntegrationTests/Support/PrivateXdgHome.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "Platform/AppMetadata.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"
#include "Platform/Tests/Defaults/DefaultsTestSupport.h"
#include "Platform/UserDefaults.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace quarnel::testsupport;

// Every test gets its own configuration, data and managed-preferences folders.
class UserDefaultsTest : public ::testing::Test {
protected:
    UserDefaultsTest() {
        fs::create_directories(managedFolder());
        fs::permissions(managedFolder(), fs::perms::owner_all);
    }

    fs::path managedFolder() const { return home_.managedPreferences(); }
    fs::path standardFile() const {
        return home_.configHome() / "quarnel" / (UserDefaults::standardDomainName() + ".plist");
    }
    std::string groupId() const { return AppMetadata::applicationGroup(); }

    void writeManaged(const std::string& domain, const ValueDictionary& values,
                      fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                       fs::perms::others_read) {
        auto bytes = plist::serialize(Value(values), plist::Format::xml);
        ASSERT_TRUE(bytes);
        auto path = managedFolder() / (domain + ".plist");
        ASSERT_TRUE(writeFileAtomically(path, bytes.value(), mode));
    }

    // A change made behind the defaults' back (a hand edit, managed preferences, another program) shows within a
    // second without synchronize(); waits for `read` to answer `expected`, a little longer than that at most.
    template <class Read, class Expected>
    static void expectSoon(Read read, const Expected& expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        while (!(read() == expected) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(read(), expected);
    }

    PrivateXdgHome home_;
};

TEST_F(UserDefaultsTest, SearchListPutsManagedOverApplicationOverRegistration) {
    struct Row {
        const char* key;
        std::optional<Value> managed;
        std::optional<Value> application;
        std::optional<Value> registered;
        std::optional<Value> expected;
    };
    const Row rows[] = {
        {"search.all", Value("managed"), Value("application"), Value("registered"), Value("managed")},
        {"search.managedOverApp", Value(false), Value(true), std::nullopt, Value(false)},
        {"search.managedOverRegistered", Value(0), std::nullopt, Value(7), Value(0)},
        {"search.appOverRegistered", std::nullopt, Value("application"), Value("registered"), Value("application")},
        {"search.onlyRegistered", std::nullopt, std::nullopt, Value(3.5), Value(3.5)},
        {"search.onlyApp", std::nullopt, Value(""), std::nullopt, Value("")},
        {"search.nowhere", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    auto defaults = UserDefaults::standard();
    ValueDictionary managed;
    ValueDictionary registered;
    for (const auto& row : rows) {
        if (row.managed) {
            managed[row.key] = *row.managed;
        }
        if (row.registered) {
            registered[row.key] = *row.registered;
        }
        if (row.application) {
            ASSERT_TRUE(defaults->setObject(*row.application, row.key));
        }
    }
    writeManaged(UserDefaults::standardDomainName(), managed);
    defaults->registerDefaults(registered);

    ValueDictionary everything = defaults->dictionaryRepresentation();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(defaults->objectForKey(row.key), row.expected);
        EXPECT_EQ(defaults->hasValue(row.key), row.expected.has_value());
        auto listed = everything.find(row.key);
        EXPECT_EQ(listed != everything.end() ? std::optional<Value>(listed->second) : std::nullopt, row.expected);
    }
    // A managed key stays managed: writing it changes the application domain, not what is read.
    ASSERT_TRUE(defaults->setObject(Value("user"), "search.all"));
    EXPECT_EQ(defaults->stringForKey("search.all"), "managed");
    // Removing the managed file hands the key back to the application domain.
    fs::remove(managedFolder() / (UserDefaults::standardDomainName() + ".plist"));
    expectSoon([&] { return defaults->stringForKey("search.all"); }, std::optional<std::string>("user"));
}

TEST_F(UserDefaultsTest, ManagedPreferencesOthersCouldWriteAreIgnored) {
    const std::string domain = UserDefaults::standardDomainName();
    writeManaged(domain, {{"Quarnel.Policy", true}},
                 fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write);
    auto defaults = UserDefaults::standard();
    EXPECT_FALSE(defaults->hasValue("Quarnel.Policy"));

    writeManaged(domain, {{"Quarnel.Policy", true}});
    expectSoon([&] { return defaults->boolForKey("Quarnel.Policy"); }, true);

    // Once others may write the folder, a file placed there does not count either.
    fs::permissions(managedFolder(), fs::perms::owner_all | fs::perms::others_write);
    writeManaged(domain, {{"Quarnel.Policy", true}, {"Quarnel.Other", 1}});
    (void)defaults->synchronize();  // look now: the refusal is the subject, not the timing
    EXPECT_FALSE(defaults->hasValue("Quarnel.Policy"));
    EXPECT_FALSE(defaults->hasValue("Quarnel.Other"));
}

TEST_F(UserDefaultsTest, TypedReadsConvertLikeValues) {
    struct Row {
        const char* name;
        Value stored;
        bool asBool;
        std::int64_t asInteger;
        double asDouble;
        std::optional<std::string> asString;
    };
    const Row rows[] = {
        {"true", Value(true), true, 1, 1.0, std::nullopt},
        {"false", Value(false), false, 0, 0.0, std::nullopt},
        {"zero", Value(0), false, 0, 0.0, std::nullopt},
        {"two", Value(2), true, 2, 2.0, std::nullopt},
        {"negativeReal", Value(-3.9), true, -3, -3.9, std::nullopt},
        {"half", Value(0.5), true, 0, 0.5, std::nullopt},
        {"YES", Value("YES"), true, 0, 0.0, "YES"},
        {"no", Value("no"), false, 0, 0.0, "no"},
        {"textOne", Value("1"), true, 1, 1.0, "1"},
        {"text42", Value("42"), false, 42, 42.0, "42"},
        {"textReal", Value("4.5"), false, 0, 4.5, "4.5"},
        {"emptyText", Value(""), false, 0, 0.0, ""},
        {"data", Value(Bytes{1}), false, 0, 0.0, std::nullopt},
    };
    auto defaults = UserDefaults::standard();
    for (const auto& row : rows) {
        ASSERT_TRUE(defaults->setObject(row.stored, row.name));
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(defaults->hasValue(row.name));
        EXPECT_EQ(defaults->boolForKey(row.name), row.asBool);
        EXPECT_EQ(defaults->integerForKey(row.name), row.asInteger);
        EXPECT_DOUBLE_EQ(defaults->doubleForKey(row.name), row.asDouble);
        EXPECT_EQ(defaults->stringForKey(row.name), row.asString);
    }
    EXPECT_FALSE(defaults->hasValue("missing"));
    EXPECT_FALSE(defaults->boolForKey("missing"));
    EXPECT_EQ(defaults->integerForKey("missing"), 0);

    ASSERT_TRUE(defaults->setObject(Value(ValueArray{"a", "b"}), "texts"));
    ASSERT_TRUE(defaults->setObject(Value(ValueArray{"a", 1}), "mixed"));
    ASSERT_TRUE(defaults->setObject(Value(ValueDictionary{{"x", 1}}), "dictionary"));
    EXPECT_EQ(defaults->stringArrayForKey("texts"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(defaults->stringArrayForKey("mixed"), std::nullopt);
    EXPECT_EQ(defaults->arrayForKey("mixed")->size(), 2u);
    EXPECT_EQ(defaults->dictionaryForKey("dictionary"), (ValueDictionary{{"x", 1}}));
    EXPECT_EQ(defaults->dictionaryForKey("texts"), std::nullopt);
    EXPECT_EQ(defaults->dataForKey("data"), Bytes{1});
    EXPECT_EQ(defaults->dataForKey("texts"), std::nullopt);

    // A null removes, like any removal.
    ASSERT_TRUE(defaults->setObject(Value(), "zero"));
    EXPECT_FALSE(defaults->hasValue("zero"));
}

TEST_F(UserDefaultsTest, SuitesAreIsolatedAndLiveInTheirPlaces) {
    auto standard = UserDefaults::standard();
    auto shared = UserDefaults::suite(groupId());
    auto other = UserDefaults::suite("com.velk.other-suite");
    ASSERT_TRUE(shared);
    ASSERT_TRUE(other);
    ASSERT_TRUE(standard->setObject(Value("standard"), "where"));
    ASSERT_TRUE(shared->setObject(Value("group"), "where"));
    ASSERT_TRUE(other->setObject(Value("other"), "only-other"));

    EXPECT_EQ(standard->stringForKey("where"), "standard");
    EXPECT_EQ(shared->stringForKey("where"), "group");
    EXPECT_FALSE(shared->hasValue("only-other"));
    EXPECT_FALSE(standard->hasValue("only-other"));
    ValueDictionary seenByOther = other->dictionaryRepresentation();
    EXPECT_EQ(seenByOther.count("only-other"), 1u);
    EXPECT_EQ(seenByOther.count("where"), 0u);

    EXPECT_TRUE(fs::exists(standardFile()));
    EXPECT_TRUE(fs::exists(home_.dataHome() / "quarnel" / groupId() / (groupId() + ".plist")));
    EXPECT_TRUE(fs::exists(home_.configHome() / "quarnel/com.velk.other-suite.plist"));
    EXPECT_EQ(fs::status(standardFile()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // A second object over the suite reads what is on disk.
    EXPECT_EQ(UserDefaults::suite(groupId())->stringForKey("where"), "group");

    // The keychain access group's suite lives with the user's configuration.
    const std::string keychainGroup = platform::AppMetadata::entitledKeychainAccessGroups().front();
    auto keyCache = UserDefaults::suite(keychainGroup);
    ASSERT_TRUE(keyCache);
    ASSERT_TRUE(keyCache->setObject(Value("cached"), "com.velk.jwt.keys"));
    EXPECT_EQ(fs::status(home_.configHome() / "quarnel" / (keychainGroup + ".plist")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    const std::string refusedNames[] = {"",
                                        "NSGlobalDomain",
                                        "../escape",
                                        ".hidden",
                                        "a/b",
                                        "XYZ.group.not.entitled",
                                        UserDefaults::standardDomainName()};
    for (const auto& refused : refusedNames) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(UserDefaults::suite(refused), nullptr);
    }
}

TEST_F(UserDefaultsTest, RemovingAPersistentDomain) {
    auto standard = UserDefaults::standard();
    ASSERT_TRUE(standard->setObject(Value(1), "kept"));
    auto named = UserDefaults::suite("com.velk.userDefaultConfig");
    ASSERT_TRUE(named);
    ASSERT_TRUE(named->setObject(Value(2), "gone"));

    // Removing another domain by name leaves this object's own domain alone.
    ASSERT_TRUE(standard->removePersistentDomainForName("com.velk.userDefaultConfig"));
    EXPECT_FALSE(named->hasValue("gone"));
    EXPECT_FALSE(fs::exists(home_.configHome() / "quarnel/com.velk.userDefaultConfig.plist"));
    EXPECT_EQ(standard->integerForKey("kept"), 1);

    // Removing its own domain empties it; registered and managed values stay visible.
    writeManaged(UserDefaults::standardDomainName(), {{"forced", "yes"}});
    standard->registerDefaults({{"removal.registered", true}});
    ASSERT_TRUE(standard->removePersistentDomainForName(UserDefaults::standardDomainName()));
    EXPECT_FALSE(standard->hasValue("kept"));
    EXPECT_FALSE(fs::exists(standardFile()));
    expectSoon([&] { return standard->boolForKey("forced"); }, true);
    EXPECT_TRUE(standard->boolForKey("removal.registered"));

    // Removing a domain that does not exist succeeds; a name that is no domain fails.
    EXPECT_TRUE(standard->removePersistentDomainForName("com.velk.never-written"));
    auto invalid = standard->removePersistentDomainForName("../../etc/passwd");
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().code(), UserDefaults::kInvalidNameErrorCode);

    // The group suite's domain is removed from its container.
    auto shared = UserDefaults::suite(groupId());
    ASSERT_TRUE(shared->setObject(Value("x"), "entry"));
    ASSERT_TRUE(shared->removePersistentDomainForName(groupId()));
    EXPECT_FALSE(UserDefaults::suite(groupId())->hasValue("entry"));
}

TEST_F(UserDefaultsTest, WritesThatCannotBeStoredReportIt) {
    auto defaults = UserDefaults::standard();
    auto invalid = defaults->setObject(Value(std::string("\xFF\xFE")), "bad");
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().domain(), plist::kErrorDomain);
    EXPECT_FALSE(defaults->hasValue("bad"));

    // The configuration folder is a file: nothing can be written, and the failure says so.
    fs::create_directories(home_.configHome());
    std::ofstream(home_.configHome() / "quarnel") << "not a folder";
    auto blocked = defaults->setObject(Value(true), "flag");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().domain(), UserDefaults::kErrorDomain);
    EXPECT_EQ(blocked.error().code(), UserDefaults::kWriteErrorCode);
    EXPECT_FALSE(defaults->hasValue("flag"));
    EXPECT_FALSE(defaults->removeObjectForKey("flag"));
}

// A write by this code in another process (Gatewick beside the application) raises the domain's write count, so
// the very next read here sees it, though reads look at the disk only when something changed.
TEST_F(UserDefaultsTest, AWriteByThisCodeInAnotherProcessShowsAtTheNextRead) {
    auto defaults = UserDefaults::standard();
    ASSERT_TRUE(defaults->setObject(Value("before"), "shared"));
    EXPECT_EQ(defaults->stringForKey("shared"), "before");
    for (const std::string value : {"first", "second", "third"}) {
        ASSERT_EQ(runInChildProcess([value] {
                      std::_Exit(UserDefaults::standard()->setObject(Value(value), "shared") ? 0 : 1);
                  }),
                  0);
        EXPECT_EQ(defaults->stringForKey("shared"), value);
    }
}

TEST_F(UserDefaultsTest, ReadsNoticeWritesByOthersAndSurviveDamagedFiles) {
    auto defaults = UserDefaults::standard();
    ASSERT_TRUE(defaults->setObject(Value("ours"), "key"));
    EXPECT_EQ(defaults->stringForKey("key"), "ours");

    // Another writer (Python's plistlib) replaces the file; the next read sees its content.
    auto written = runCommand({VELK_PYTHON, "-c",
                               "import plistlib,sys; plistlib.dump({'key': 'theirs', 'n': 5}, "
                               "open(sys.argv[1], 'wb'), fmt=plistlib.FMT_XML)",
                               standardFile().string()});
    ASSERT_EQ(written.exitStatus, 0);
    expectSoon([&] { return defaults->stringForKey("key"); }, std::optional<std::string>("theirs"));
    EXPECT_EQ(defaults->integerForKey("n"), 5);

    // A damaged file reads as empty, and the next write keeps it aside instead of destroying it.
    std::ofstream(standardFile(), std::ios::trunc) << "{ old = text; }";
    expectSoon([&] { return defaults->hasValue("key"); }, false);
    EXPECT_FALSE(defaults->synchronize());
    ASSERT_TRUE(defaults->setObject(Value(1), "fresh"));
    EXPECT_EQ(defaults->integerForKey("fresh"), 1);
    EXPECT_FALSE(defaults->hasValue("n"));
    fs::path aside = standardFile();
    aside += ".corrupt";
    EXPECT_TRUE(fs::exists(aside));
    EXPECT_TRUE(defaults->synchronize());
}

// Objects opened over a domain share what the process read of it, and one opened after a change made behind the
// defaults' back sees the change at its first read, not only after the recheck interval: a replaced file, and a
// managed-preferences folder that others may now write.
TEST_F(UserDefaultsTest, ADomainOpenedAgainIsReadAsItIsNow) {
    auto first = UserDefaults::standard();
    ASSERT_TRUE(first->setObject(Value("ours"), "key"));
    EXPECT_EQ(first->stringForKey("key"), "ours");
    auto written = runCommand({VELK_PYTHON, "-c",
                               "import plistlib,sys; plistlib.dump({'key': 'theirs'}, open(sys.argv[1], 'wb'))",
                               standardFile().string()});
    ASSERT_EQ(written.exitStatus, 0);
    EXPECT_EQ(UserDefaults::standard()->stringForKey("key"), "theirs");
    EXPECT_EQ(first->stringForKey("key"), "theirs");

    writeManaged(UserDefaults::standardDomainName(), {{"key", Value("managed")}});
    EXPECT_EQ(UserDefaults::standard()->stringForKey("key"), "managed");
    fs::permissions(managedFolder(), fs::perms::group_write, fs::perm_options::add);
    EXPECT_EQ(UserDefaults::standard()->stringForKey("key"), "theirs");
}

// A FIFO at the domain path would block every reader, a link at the lock path would make a write create its
// target: both are refused like a damaged file. The reads run in a child so that a blocked one fails the test.
TEST_F(UserDefaultsTest, SpecialFilesAtTheDomainAndLockPathsAreRefused) {
    const fs::path domain = standardFile();
    fs::create_directories(domain.parent_path());
    ASSERT_EQ(::mkfifo(domain.c_str(), 0600), 0);
    ChildProcess reader([] {
        auto defaults = UserDefaults::standard();
        const bool refused = !defaults->hasValue("key") && !defaults->synchronize() &&
                             !defaults->setObject(Value(1), "key");
        std::_Exit(refused ? 0 : 1);
    });
    EXPECT_EQ(reader.waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(30)), 0)
        << "1: the FIFO was taken for a domain; -1: the reader blocked";
    fs::remove(domain);

    // A link to a valid domain file is not followed either.
    const fs::path elsewhere = home_.configHome() / "elsewhere.plist";
    ASSERT_TRUE(writeFileAtomically(elsewhere, plist::serialize(Value(ValueDictionary{{"key", 1}}),
                                                                plist::Format::binary)
                                                   .value()));
    fs::create_symlink(elsewhere, domain);
    EXPECT_FALSE(UserDefaults::standard()->hasValue("key"));
    EXPECT_FALSE(UserDefaults::standard()->synchronize());
    fs::remove(domain);

    fs::path lock = domain;
    lock += ".lock";
    const fs::path target = home_.configHome() / "created-through-the-link";
    fs::remove(lock);
    fs::create_symlink(target, lock);
    auto written = UserDefaults::standard()->setObject(Value(1), "key");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code(), UserDefaults::kWriteErrorCode);
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    fs::remove(lock);

    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    ChildProcess writer([] { std::_Exit(UserDefaults::standard()->setObject(Value(1), "key") ? 1 : 0); });
    EXPECT_EQ(writer.waitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(30)), 0);
    fs::remove(lock);
    EXPECT_TRUE(UserDefaults::standard()->setObject(Value(1), "key"));
}

// Two processes write different keys to one suite at the same time; every write must survive.
TEST_F(UserDefaultsTest, TwoProcessesWritingOneSuiteLoseNothing) {
    constexpr int kWrites = 200;
    ASSERT_TRUE(UserDefaults::suite(groupId()));
    auto writer = [&](const char* prefix) {
        auto suite = UserDefaults::suite(groupId());
        for (int i = 0; i < kWrites; ++i) {
            if (!suite || !suite->setObject(Value(i), std::string(prefix) + std::to_string(i))) {
                ::_exit(1);
            }
        }
    };
    const char* prefixes[2] = {"first-", "second-"};
    ChildProcess first([&] { writer(prefixes[0]); });
    ChildProcess second([&] { writer(prefixes[1]); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    ASSERT_EQ(first.waitUntil(deadline), 0) << "the first writer failed or did not finish in time";
    ASSERT_EQ(second.waitUntil(deadline), 0) << "the second writer failed or did not finish in time";
    auto suite = UserDefaults::suite(groupId());
    ValueDictionary all = suite->dictionaryRepresentation();
    auto written = std::count_if(all.begin(), all.end(), [](const auto& entry) {
        return entry.first.rfind("first-", 0) == 0 || entry.first.rfind("second-", 0) == 0;
    });
    EXPECT_EQ(written, 2 * kWrites);
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < kWrites; ++i) {
            auto key = std::string(prefixes[c]) + std::to_string(i);
            ASSERT_EQ(suite->integerForKey(key), i) << key;
        }
    }
}

// Storing unless a value is there: what is found and accepted stays and is answered, anything else is replaced, and
// the file holds the answer as soon as the call returns (another program reads it at once).
TEST_F(UserDefaultsTest, StoringIfAbsentKeepsWhatIsThere) {
    const auto isText = [](const Value& stored) { return stored.ifString() != nullptr; };
    struct Case {
        const char* name;
        std::optional<Value> before;
        Value expected;
    };
    for (const auto& c : {Case{"absent", std::nullopt, Value("ours")},
                          Case{"present", Value("theirs"), Value("theirs")},
                          Case{"present but not accepted", Value(7), Value("ours")}}) {
        SCOPED_TRACE(c.name);
        auto suite = UserDefaults::suite(groupId());
        ASSERT_TRUE(suite);
        ASSERT_TRUE(suite->removeObjectForKey("id"));
        if (c.before) {
            ASSERT_TRUE(suite->setObject(*c.before, "id"));
        }
        auto answered = suite->setObjectIfAbsent(Value("ours"), "id", isText);
        ASSERT_TRUE(answered);
        EXPECT_EQ(answered.value(), c.expected);
        EXPECT_EQ(suite->objectForKey("id"), c.expected);
        auto file = readFile(*UserDefaults::persistentDomainPath(groupId()));
        ASSERT_TRUE(file);
        auto onDisk = plist::parse(*file);
        ASSERT_TRUE(onDisk && onDisk.value().ifDictionary());
        EXPECT_EQ(onDisk.value().ifDictionary()->at("id"), c.expected);
    }
    auto suite = UserDefaults::suite(groupId());
    auto invalid = suite->setObjectIfAbsent(Value(std::string("\xFF\xFE")), "other", isText);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().domain(), plist::kErrorDomain);
    EXPECT_FALSE(suite->hasValue("other"));
}

// Processes that store at once each their own value if none is there (the application and Gatewick on a first
// start): one value is stored, and every process is answered that one.
TEST_F(UserDefaultsTest, ProcessesStoringIfAbsentAtOnceAllGetTheFirstValue) {
    constexpr int kProcesses = 4;
    const auto anyValue = [](const Value&) { return true; };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(UserDefaults::suite(groupId())->removeObjectForKey("id"));
        std::vector<std::unique_ptr<ChildProcess>> children;
        for (int child = 0; child < kProcesses; ++child) {
            children.push_back(std::make_unique<ChildProcess>([child, anyValue, this] {
                auto suite = UserDefaults::suite(groupId());
                auto answered = suite->setObjectIfAbsent(Value("child-" + std::to_string(child)), "id", anyValue);
                const bool recorded =
                    answered && suite->setObject(answered.value(), "answer-" + std::to_string(child));
                ::_exit(recorded ? 0 : 1);
            }));
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (auto& child : children) ASSERT_EQ(child->waitUntil(deadline), 0);
        auto suite = UserDefaults::suite(groupId());
        const auto stored = suite->stringForKey("id");
        ASSERT_TRUE(stored);
        for (int child = 0; child < kProcesses; ++child) {
            EXPECT_EQ(suite->stringForKey("answer-" + std::to_string(child)), stored) << child;
        }
    }
}

// Threads of one process reading and writing one domain through different objects.
TEST_F(UserDefaultsTest, ThreadsShareOneDomainSafely) {
    constexpr int kThreads = 4;
    constexpr int kWrites = 25;
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failed] {
            auto defaults = UserDefaults::standard();
            for (int i = 0; i < kWrites; ++i) {
                std::string key = "thread" + std::to_string(t) + "-" + std::to_string(i);
                if (!defaults->setObject(Value(i), key) || defaults->integerForKey(key) != i) {
                    failed = true;
                }
                defaults->dictionaryRepresentation();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(failed);
    ValueDictionary all = UserDefaults::standard()->dictionaryRepresentation();
    auto written =
        std::count_if(all.begin(), all.end(), [](const auto& entry) { return entry.first.rfind("thread", 0) == 0; });
    EXPECT_EQ(written, kThreads * kWrites);
}

// Work on the pool's threads runs on while the process exits and may still read settings then: what a read
// reaches stays valid after the static destructors have run (the sanitizer reports a read of freed memory otherwise).
TEST_F(UserDefaultsTest, SettingsCanBeReadWhileTheProcessExits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto defaults = UserDefaults::standard();
            std::atomic<bool> reading{false};
            std::thread([defaults, &reading] {
                for (;;) {
                    (void)defaults->objectForKey("notSet");
                    reading = true;
                }
            }).detach();
            while (!reading) std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform
