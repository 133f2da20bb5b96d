#pragma once

#include <string>

namespace platform {

// The text with its ASCII letters in upper case, whatever the locale; every other byte stays as it is.
inline std::string upperCased(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

}  // namespace platform
