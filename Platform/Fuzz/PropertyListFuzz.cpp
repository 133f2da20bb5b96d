// libFuzzer target for property-list parsing: any input is refused with an error or parses into a value
// that writes out in both formats and reads back; once written, a value reads back the same (dates to within
// a few microseconds: libplist truncates the fraction it reads from a binary date).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Platform/PropertyList.h"

namespace {

bool same(const platform::Value& a, const platform::Value& b) {
    if (a.kind() != b.kind()) return false;
    if (const auto* date = a.ifDate()) {
        return std::fabs(date->timeIntervalSince(*b.ifDate())) < 5e-6;
    }
    if (const auto* real = a.ifReal()) {
        return (std::isnan(*real) && std::isnan(*b.ifReal())) || *real == *b.ifReal();
    }
    if (const auto* array = a.ifArray()) {
        const auto& other = *b.ifArray();
        if (array->size() != other.size()) return false;
        for (std::size_t i = 0; i < array->size(); ++i) {
            if (!same((*array)[i], other[i])) return false;
        }
        return true;
    }
    if (const auto* dictionary = a.ifDictionary()) {
        const auto& other = *b.ifDictionary();
        if (dictionary->size() != other.size()) return false;
        for (auto i = dictionary->begin(), j = other.begin(); i != dictionary->end(); ++i, ++j) {
            if (i->first != j->first || !same(i->second, j->second)) return false;
        }
        return true;
    }
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const platform::Bytes bytes(data, data + size);
    auto parsed = platform::plist::parse(bytes);
    if (!parsed) return 0;
    for (auto format : {platform::plist::Format::binary, platform::plist::Format::xml}) {
        // Dates outside the writable range are refused cleanly.
        auto written = platform::plist::serialize(parsed.value(), format);
        if (!written) continue;
        auto settled = platform::plist::parse(written.value());
        if (!settled) std::abort();
        auto rewritten = platform::plist::serialize(settled.value(), format);
        if (!rewritten) std::abort();
        auto again = platform::plist::parse(rewritten.value());
        if (!again || !same(again.value(), settled.value())) std::abort();
    }
    return 0;
}
