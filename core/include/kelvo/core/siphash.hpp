// SipHash-1-3 (64-bit output): the keyed hash behind stable channel ids and cache file names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelvo::core {

// Incremental SipHash-1-3. Feeding a message in pieces gives the same result as feeding it
// whole, so callers can hash several fields with separators without joining them first.
class SipHasher13 {
  public:
    explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept;

    void write(std::string_view bytes) noexcept;
    void write_byte(unsigned char b) noexcept;
    // The hash of everything written so far; the hasher itself is left unchanged.
    std::uint64_t finish() const noexcept;

  private:
    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0; // pending bytes, little-endian, fewer than 8
    std::size_t tail_len_ = 0;
    std::uint64_t length_ = 0; // total bytes written
};

// SipHash-1-3 of one message.
std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept;

// SipHash-2-4 of one message (the reference parameters; shares the rounds with 1-3).
std::uint64_t siphash24(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept;

// `value` as exactly 16 lower-case hexadecimal digits, most significant first.
void write_hex16(std::uint64_t value, char out[16]) noexcept;

} // namespace kelvo::core
