// UTF-8 stepping and writing: the boundaries of each sequence length, and the byte runs that are
// no character.
#include "kelvo/core/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo::core {
namespace {

TEST(Utf8, WritesAndReadsEachSequenceLengthAtItsBounds) {
    struct Case {
        char32_t c;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {0x00, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.c));
        std::string out = "<";
        append_utf8(out, c.c);
        EXPECT_EQ(out, "<" + c.bytes);
        std::size_t len = 0;
        EXPECT_EQ(utf8_at(out, 1, len), c.c);
        EXPECT_EQ(len, c.bytes.size());
    }
}

TEST(Utf8, InvalidSequencesAreNoCharacterOfOneByte) {
    const std::vector<std::string> cases = {
        "\x80",     // continuation byte alone
        "\xC0\xA0", // overlong two-byte form
        "\xC1\xBF",
        "\xE0\x9F\xBF",     // overlong three-byte form
        "\xED\xA0\x80",     // surrogate
        "\xF0\x8F\xBF\xBF", // overlong four-byte form
        "\xF4\x90\x80\x80", // past U+10FFFF
        "\xF5\x80\x80\x80",
        "\xE3\x80",     // cut off
        "\xE3\x41\x80", // broken by an ASCII byte
        "\xFF",
    };
    for (const auto& bytes : cases) {
        SCOPED_TRACE(bytes);
        std::size_t len = 0;
        EXPECT_EQ(utf8_at(bytes, 0, len), kNoCharacter);
        EXPECT_EQ(len, 1u);
    }
}

} // namespace
} // namespace kelvo::core
