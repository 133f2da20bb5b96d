#pragma once

#include <string>
#include <string_view>

#include "Platform/Error.h"

// The printed form of the SDK's error values, as log lines, usage events and signal reports show them:
// a case name, then its payload in parentheses. These texts can reach an org, so they are deterministic
// and never carry user info (which may hold request URLs).
namespace velk::sdk::rendering {

// The text between double quotes, escaped as in a string literal: \" \' \\ \0 \t \n \r, every other
// control character (C0, DEL, C1) as \u{HEX}. Bytes that are not UTF-8 show as \u{FFFD}.
std::string quoted(std::string_view text);

// An error payload: the SDK's own errors in their case form; any other platform error as
// Error Domain=<domain> Code=<code> "<description>".
std::string error(const platform::Error& error);

}  // namespace velk::sdk::rendering
