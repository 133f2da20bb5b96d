/*
 * Wipes a byte buffer before its memory is shrunk, released or replaced. Assignment and growth go
 * through clear() first, because the container would free its old allocation without overwriting
 * it.
 */
#include "Platform/SecretBytes.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace platform {

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
    if (this != &other) {
        clear();
        bytes_ = other.bytes_;
    }
    return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        clear();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

void SecretBytes::clear() noexcept {
    // The whole allocation: a truncated tail may still hold secret bytes.
    if (bytes_.capacity() > 0) {
        // Growing to the existing capacity does not reallocate, so the wipe covers the original
        // buffer.
        bytes_.resize(bytes_.capacity());
        explicit_bzero(bytes_.data(), bytes_.size());
    }
    bytes_.clear();
}

void SecretBytes::truncate(std::size_t size) noexcept {
    if (size >= bytes_.size()) return;
    explicit_bzero(bytes_.data() + size, bytes_.size() - size);
    bytes_.resize(size);
}

void SecretBytes::append(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    if (bytes_.size() + size > bytes_.capacity()) {
        Bytes larger;
        // With 30 of 32 bytes used and 4 to add, max(34, 64) reserves 64, so repeated appends
        // seldom copy and wipe.
        larger.reserve(std::max(bytes_.size() + size, 2 * bytes_.capacity()));
        larger.assign(bytes_.begin(), bytes_.end());
        clear();
        bytes_ = std::move(larger);
    }
    bytes_.insert(bytes_.end(), data, data + size);
}

bool SecretBytes::operator==(const SecretBytes& other) const {
    return bytes_.size() == other.bytes_.size() && CRYPTO_memcmp(bytes_.data(), other.bytes_.data(), bytes_.size()) == 0;
}

}  // namespace platform
