#pragma once

#include <string>

#include "Platform/Bytes.h"

namespace velk::sdk {

// The bytes as lower-case hexadecimal text, two digits per byte, no separator; "" for no bytes.
std::string hexString(const platform::Bytes& data);

}  // namespace velk::sdk
