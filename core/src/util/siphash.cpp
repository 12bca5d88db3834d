// SipHash-1-3 and SipHash-2-4 (Aumasson and Bernstein), one core with the round counts as parameters.
#include "kelvo/core/siphash.hpp"

#include <bit>

namespace kelvo::core {
namespace {

// Computes keyed 64-bit hashes, either over a whole text at once or piece by piece. Both ways feed
// 8-byte little-endian words to the same state and close with a block made of the leftover bytes
// and the length. SipHasher13 keeps the four state words, the pending bytes and the total length
// between calls, so how the input is split does not change the result.
struct SipState {
    std::uint64_t v0, v1, v2, v3;

    SipState(std::uint64_t k0, std::uint64_t k1) noexcept
        : v0(k0 ^ 0x736f6d6570736575ULL), v1(k1 ^ 0x646f72616e646f6dULL), v2(k0 ^ 0x6c7967656e657261ULL),
          v3(k1 ^ 0x7465646279746573ULL) {}

    void round() noexcept {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    // `m` goes into v3 before the rounds and into v0 after them; both the order and the words are
    // part of the algorithm, and changing either changes every hash.
    template <int C> void compress(std::uint64_t m) noexcept {
        v3 ^= m;
        for (int i = 0; i < C; ++i) round();
        v0 ^= m;
    }

    // Last block: the pending bytes with the message length (mod 256) in the top byte.
    template <int C, int D> std::uint64_t finalize(std::uint64_t tail, std::uint64_t length) noexcept {
        // The top byte is free because at most 7 bytes are pending. The shift drops the higher
        // bits of the length: 300 leaves 44.
        compress<C>(tail | (length << 56));
        v2 ^= 0xff;
        for (int i = 0; i < D; ++i) round();
        return v0 ^ v1 ^ v2 ^ v3;
    }
};

std::uint64_t load_le64(const unsigned char* p) noexcept {
    std::uint64_t m = 0;
    // Built from shifts, so the result is the same on hosts of either byte order.
    for (int i = 7; i >= 0; --i) m = (m << 8) | p[i];
    return m;
}

template <int C, int D> std::uint64_t siphash(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) noexcept {
    SipState s(k0, k1);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    // Rounds down to a multiple of 8: for 13 bytes, 8 go through the loop and 5 into the tail.
    // With no remainder the tail is 0 and the closing block still carries the length.
    std::size_t whole = n & ~std::size_t{7};
    for (std::size_t i = 0; i < whole; i += 8) s.compress<C>(load_le64(p + i));
    std::uint64_t tail = 0;
    for (std::size_t i = whole; i < n; ++i) tail |= std::uint64_t{p[i]} << (8 * (i - whole));
    return s.finalize<C, D>(tail, n);
}

} // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1) noexcept {
    SipState s(k0, k1);
    v0_ = s.v0, v1_ = s.v1, v2_ = s.v2, v3_ = s.v3;
}

void SipHasher13::write(std::string_view bytes) noexcept {
    // The zero keys are placeholders; the saved words replace the state at once.
    SipState s(0, 0);
    s.v0 = v0_, s.v1 = v1_, s.v2 = v2_, s.v3 = v3_;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size(), i = 0;
    length_ += n;
    // Top up the pending block first, then whole blocks, then keep the rest pending.
    for (; i < n && tail_len_ != 0; ++i) {
        // With 3 bytes pending, a write of 10 uses 5 to fill the block and leaves 5 pending.
        tail_ |= std::uint64_t{p[i]} << (8 * tail_len_);
        if (++tail_len_ == 8) {
            s.compress<1>(tail_);
            tail_ = 0;
            tail_len_ = 0;
        }
    }
    for (; n - i >= 8; i += 8) s.compress<1>(load_le64(p + i));
    // Bytes remain here only if the pending block was empty or has just been filled, so this
    // starts at position 0 and stores at most 7.
    for (; i < n; ++i) tail_ |= std::uint64_t{p[i]} << (8 * tail_len_++);
    v0_ = s.v0, v1_ = s.v1, v2_ = s.v2, v3_ = s.v3;
}

void SipHasher13::write_byte(unsigned char b) noexcept {
    char c = static_cast<char>(b);
    write(std::string_view(&c, 1));
}

std::uint64_t SipHasher13::finish() const noexcept {
    // Works on a copy, so the hasher is unchanged and can take more writes afterwards.
    SipState s(0, 0);
    s.v0 = v0_, s.v1 = v1_, s.v2 = v2_, s.v3 = v3_;
    return s.finalize<1, 3>(tail_, length_);
}

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) noexcept {
    return siphash<1, 3>(bytes, k0, k1);
}

std::uint64_t siphash24(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) noexcept {
    return siphash<2, 4>(bytes, k0, k1);
}

void write_hex16(std::uint64_t value, char out[16]) noexcept {
    static constexpr char digits[] = "0123456789abcdef";
    // Filled from the last digit backwards, always 16 digits and no terminating zero: 255 gives
    // 00000000000000ff.
    for (int i = 15; i >= 0; --i) {
        out[i] = digits[value & 0xf];
        value >>= 4;
    }
}

} // namespace kelvo::core
