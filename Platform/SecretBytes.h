#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/Bytes.h"

namespace platform {

// Bytes that must not outlive their use: keys, item secrets, one-time-password secrets. The buffer is cleansed
// whenever the value lets go of it (destruction, clear, assignment), on every path, so no caller wipes by hand.
// Moving hands the buffer over without a copy; a copy is a second secret that cleanses itself too.
class SecretBytes {
public:
    SecretBytes() = default;
    // Takes the buffer of `bytes`: moved in, nothing is left behind.
    explicit SecretBytes(Bytes&& bytes) noexcept : bytes_(std::move(bytes)) {}
    SecretBytes(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {}
    // `size` zero bytes, to be filled through mutableData().
    explicit SecretBytes(std::size_t size) : bytes_(size, 0) {}

    SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
    SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
    SecretBytes& operator=(const SecretBytes& other);
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes() { clear(); }

    // Cleanses and empties.
    void clear() noexcept;
    // Keeps the first `size` bytes and cleanses the rest.
    void truncate(std::size_t size) noexcept;
    // Appends, moving to a larger buffer (and cleansing the old one) when this one is full.
    void append(const std::uint8_t* data, std::size_t size);
    void append(const Bytes& bytes) { append(bytes.data(), bytes.size()); }

    const std::uint8_t* data() const { return bytes_.data(); }
    std::uint8_t* mutableData() { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    // A read-only view for the APIs that take Bytes. Copying it out makes an uncleansed copy: don't.
    const Bytes& bytes() const { return bytes_; }

    // Constant time in the contents.
    bool operator==(const SecretBytes& other) const;

private:
    Bytes bytes_;
};

}  // namespace platform
