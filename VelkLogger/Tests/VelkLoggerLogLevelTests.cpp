/*
 * Checks the log level as a set of bits held in a signed 64-bit integer. From error up to debug
 * the named levels are nested, each keeping the bits of the one before and adding its own, so
 * containment doubles as the ordering of levels. Bits outside the named levels must survive the
 * set operations as well.
 */
#include <gtest/gtest.h>

#include "VelkLogger/VelkLoggerLogLevel.h"

namespace velk::logger {
namespace {

using L = VelkLoggerLogLevel;

TEST(VelkLoggerLogLevel, NamedLevelsHoldEveryLessVerboseLevel) {
    struct Case {
        L level;
        std::int64_t raw;
    };
    for (const auto& [level, raw] : {Case{L::off, 0}, Case{L::error, 16}, Case{L::uiEvent, 24}, Case{L::warning, 28},
                                     Case{L::info, 30}, Case{L::debug, 31}, Case{L::all, 31}}) {
        EXPECT_EQ(level.rawValue(), raw);
    }
    EXPECT_EQ(L::all, L::debug);
    EXPECT_EQ(L(), L::off);
    EXPECT_EQ(L({L::warning, L::error}), L::warning);
    EXPECT_EQ(L(std::vector<L>{L::error, L(std::int64_t{2})}).rawValue(), 18);
}

TEST(VelkLoggerLogLevel, SetOperationsWorkOnTheRawBitsIncludingUnnamedOnes) {
    const L custom(std::int64_t{0x100 | 4});
    EXPECT_EQ((custom | L::error).rawValue(), 0x100 | 4 | 16);
    EXPECT_EQ((custom & L::warning).rawValue(), 4);
    // Bit 4 is set on both sides and drops out; 0x100, 16 and 8 are each set on one side only and
    // stay.
    EXPECT_EQ((custom ^ L::warning).rawValue(), 0x100 | 16 | 8);
    EXPECT_EQ(L::debug.subtracting(L::warning).rawValue(), 3);
    EXPECT_TRUE(L::warning.contains(L::error));
    EXPECT_FALSE(L::warning.contains(L::info));
    EXPECT_FALSE(L::debug.contains(custom));
    EXPECT_TRUE(L::error.isSubset(L::uiEvent));
    EXPECT_TRUE(L::info.isSuperset(L::warning));
    EXPECT_TRUE(L(std::int64_t{1}).isDisjoint(L::warning));
    EXPECT_TRUE(L::off.isEmpty());

    L level = L::error;
    EXPECT_TRUE(level.insert(L(std::int64_t{8})));
    EXPECT_FALSE(level.insert(L::error));
    EXPECT_EQ(level, L::uiEvent);
    EXPECT_TRUE(level.remove(L::error));
    EXPECT_FALSE(level.remove(L::error));
    EXPECT_EQ(level.rawValue(), 8);
    level.update(L(std::int64_t{1} << 40));
    EXPECT_EQ(level.rawValue(), (std::int64_t{1} << 40) | 8);
}

TEST(VelkLoggerLogLevel, NegativeRawValuesKeepEveryBit) {
    const L everything(std::int64_t{-1});
    EXPECT_TRUE(everything.contains(L::debug));
    // -1 has all 64 bits set, so taking away 31 clears the low five and leaves -32, sign bit
    // included.
    EXPECT_EQ(everything.subtracting(L::debug).rawValue(), ~std::int64_t{31});
}

}  // namespace
}  // namespace velk::logger
