#pragma once

// Test support: whole files in and out, and a suite's fixtures in the Data/ folder beside its sources. Header-only;
// used by test binaries only.
//
// Every function throws std::runtime_error when the file cannot be read or written: a missing fixture fails the
// test that needs it instead of passing as an empty one.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <source_location>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::testsupport {

inline std::string readTextFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::uint8_t> readBinaryFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the file whole, replacing what was there.
inline void writeTextFile(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline void writeBinaryFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The folder of the calling source file. Several suites share one test binary, so each finds its files from where
// its own source is. Compilers run in the build tree's root, where a compiler cache may have made the path relative.
inline std::filesystem::path testSourceFolder(const std::source_location& where = std::source_location::current()) {
    std::filesystem::path file(where.file_name());
    if (file.is_relative()) file = std::filesystem::path(VELK_BINARY_DIR) / file;
    return file.parent_path();
}

// A file of the Data/ folder beside the calling source file.
inline std::filesystem::path testDataPath(const std::string& name,
                                          const std::source_location& where = std::source_location::current()) {
    return testSourceFolder(where) / "Data" / name;
}

inline std::string readTestData(const std::string& name,
                                const std::source_location& where = std::source_location::current()) {
    return readTextFile(testDataPath(name, where));
}

}  // namespace quarnel::testsupport
