#pragma once

#include <cstdint>

// Whether the laptop's lid is closed, as the login manager sees it.
namespace platform {

// What a lid reading answers: the state, or why it could not be read.
namespace LidReading {
inline constexpr std::int64_t closed = 1;
inline constexpr std::int64_t open = 0;
inline constexpr std::int64_t noLoginManager = -1;  // no system bus, or no logind on it
inline constexpr std::int64_t unreadable = -2;      // logind did not answer the property
inline constexpr std::int64_t notABoolean = -99;    // logind answered something else than a Boolean
}  // namespace LidReading

class LidStateReader {
public:
    virtual ~LidStateReader() = default;
    // One of the LidReading values (a fake may answer anything).
    virtual std::int64_t readLidState() const = 0;
};

// Reads logind's Manager property LidClosed on the system bus, each time anew.
class LogindLidStateReader : public LidStateReader {
public:
    std::int64_t readLidState() const override;
};

}  // namespace platform
