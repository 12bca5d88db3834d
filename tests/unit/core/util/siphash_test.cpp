// SipHash-1-3 and -2-4 against reference vectors, and incremental hashing against one-shot hashing.
#include "kelvo/core/siphash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using kelvo::core::siphash13;
using kelvo::core::siphash24;
using kelvo::core::SipHasher13;

// Bytes 00 01 02 ... (n-1), the messages of the reference vectors.
std::string counting_bytes(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(i);
    return s;
}

// The reference key 00 01 ... 0f as two little-endian words.
constexpr std::uint64_t kK0 = 0x0706050403020100ULL;
constexpr std::uint64_t kK1 = 0x0f0e0d0c0b0a0908ULL;

TEST(SipHash, ReferenceVectorsWithCountingKey) {
    EXPECT_EQ(siphash24("", kK0, kK1), 0x726fdb47dd0e0e31ULL);
    EXPECT_EQ(siphash24(counting_bytes(15), kK0, kK1), 0xa129ca6149be45e5ULL);
    EXPECT_EQ(siphash13("", kK0, kK1), 0xabac0158050fc4dcULL);
}

// Zero keys, as channel ids use them; values agree with an independent SipHash-1-3.
TEST(SipHash, OneThreeWithZeroKeys) {
    struct Case {
        std::string message;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"a", 0x407448d2b89b1813ULL},
        {"abcdefg", 0x6db12aae9070f506ULL},  // one byte short of a block
        {"abcdefgh", 0x3f7b849c0b8e35eaULL}, // exactly one block
        {"hello world, this is sip", 0x04c64b2bfef3a884ULL},
        {counting_bytes(64), 0x75e05fd5bbc870c6ULL},
    };
    for (const auto& c : cases) EXPECT_EQ(siphash13(c.message), c.expected) << c.message.size() << " bytes";
}

TEST(SipHash, PiecesHashLikeTheWhole) {
    const std::string message = counting_bytes(41);
    for (std::size_t a = 0; a <= message.size(); ++a) {
        for (std::size_t b = a; b <= message.size(); b += 3) {
            SipHasher13 h(kK0, kK1);
            h.write(std::string_view(message).substr(0, a));
            h.write(std::string_view(message).substr(a, b - a));
            for (std::size_t i = b; i < message.size(); ++i) h.write_byte(static_cast<unsigned char>(message[i]));
            ASSERT_EQ(h.finish(), siphash13(message, kK0, kK1)) << "split at " << a << " and " << b;
        }
    }
}

TEST(SipHash, Hex16IsZeroPaddedLowerCase) {
    char out[16];
    kelvo::core::write_hex16(0x00ab00000000cd01ULL, out);
    EXPECT_EQ(std::string(out, 16), "00ab00000000cd01");
}

} // namespace
