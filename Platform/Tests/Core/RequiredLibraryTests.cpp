#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "IntegrationTests/Support/StandInLibrary.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "Platform/PropertyList.h"
#include "Platform/Sqlite.h"

namespace platform {
namespace {

using namespace quarnel::testsupport;

// SQLite and libplist are loaded by the first call into them. Where the library the loader finds is no usable one
// (an empty file, another library under its name), that call ends the process with the loader's status for a missing
// library, saying why, rather than answering anything. Each runs in a child started with the library's folder first
// on the loader's path (below).
TEST(RequiredLibraryUnavailable, DISABLED_FirstStoreOpeningEndsTheProcess) {
    TemporaryDirectory folder;
    const auto pool = SqlitePool::open(folder.path() / "db", {});
    ADD_FAILURE() << "a store opened without the library: " << (pool != nullptr);
}

TEST(RequiredLibraryUnavailable, DISABLED_FirstPropertyListReadEndsTheProcess) {
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><true/></plist>)";
    const auto value = plist::parse(Bytes(xml.begin(), xml.end()));
    ADD_FAILURE() << "a property list read without the library: " << value.isSuccess();
}

TEST(RequiredLibraryUnavailable, ProcessEndsSayingWhyWhenTheLibraryCannotBeLoaded) {
    struct Library {
        std::string soname;
        std::string name;  // as the process names it
        std::string firstCall;
    };
    const Library libraries[] = {
        {"libsqlite3.so.0", "libsqlite3", "RequiredLibraryUnavailable.DISABLED_FirstStoreOpeningEndsTheProcess"},
        {"libplist-2.0.so.3", "libplist", "RequiredLibraryUnavailable.DISABLED_FirstPropertyListReadEndsTheProcess"},
    };
    for (const auto& library : libraries) {
        for (const auto& c : standInLibraries()) {
            const auto child = runWithStandInLibrary(library.soname, c, library.firstCall);
            EXPECT_EQ(child.exitStatus, 127) << library.name << ", " << c.name << ":\n" << child.output;
            EXPECT_THAT(child.output, ::testing::HasSubstr(library.name + " cannot be loaded: "))
                << library.name << ", " << c.name;
            EXPECT_THAT(child.output, ::testing::Not(::testing::HasSubstr("without the library")))
                << library.name << ", " << c.name;
        }
    }
}

}  // namespace
}  // namespace platform
