// UTF-8 stepping and writing: the boundaries of each sequence length, the byte runs that are
// no character, and the well-formed and ill-formed sequences of Unicode's table of well-formed
// byte sequences with the maximal subpart of each ill-formed one.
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

TEST(Utf8, WellFormedSequencesAreThoseOfUnicodesTable) {
    struct Case {
        std::string bytes;
        char32_t c;      // kNoCharacter: ill-formed
        std::size_t len; // the sequence, or the maximal subpart of an ill-formed one
    };
    const std::vector<Case> cases = {
        // The edges of each row of the table.
        {"\x7F", 0x7F, 1},
        {"\xC2\x80", 0x80, 2},
        {"\xDF\xBF", 0x7FF, 2},
        {"\xE0\xA0\x80", 0x800, 3},
        {"\xE0\xBF\xBF", 0xFFF, 3},
        {"\xE1\x80\x80", 0x1000, 3},
        {"\xEC\xBF\xBF", 0xCFFF, 3},
        {"\xED\x80\x80", 0xD000, 3},
        {"\xED\x9F\xBF", 0xD7FF, 3},
        {"\xEE\x80\x80", 0xE000, 3},
        {"\xEF\xBF\xBF", 0xFFFF, 3},
        {"\xF0\x90\x80\x80", 0x10000, 4},
        {"\xF0\xBF\xBF\xBF", 0x3FFFF, 4},
        {"\xF1\x80\x80\x80", 0x40000, 4},
        {"\xF3\xBF\xBF\xBF", 0xFFFFF, 4},
        {"\xF4\x80\x80\x80", 0x100000, 4},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        // Bytes that begin no sequence: continuation bytes, C0 and C1, F5 to FF.
        {"\x80", kNoCharacter, 1},
        {"\xBF", kNoCharacter, 1},
        {"\xC0\x80", kNoCharacter, 1},
        {"\xC1\xBF", kNoCharacter, 1},
        {"\xF5\x80\x80\x80", kNoCharacter, 1},
        {"\xF7\xBF\xBF\xBF", kNoCharacter, 1},
        {"\xF8\x88\x80\x80\x80", kNoCharacter, 1},
        {"\xFE", kNoCharacter, 1},
        {"\xFF", kNoCharacter, 1},
        // Second bytes outside a lead byte's own range: overlong forms, surrogates, past U+10FFFF.
        {"\xE0\x80\x80", kNoCharacter, 1},
        {"\xE0\x9F\xBF", kNoCharacter, 1},
        {"\xED\xA0\x80", kNoCharacter, 1},
        {"\xED\xBF\xBF", kNoCharacter, 1},
        {"\xF0\x80\x80\x80", kNoCharacter, 1},
        {"\xF0\x8F\xBF\xBF", kNoCharacter, 1},
        {"\xF4\x90\x80\x80", kNoCharacter, 1},
        {"\xF4\xBF\xBF\xBF", kNoCharacter, 1},
        // A later byte that is no continuation byte.
        {"\xC2\x41", kNoCharacter, 1},
        {"\xE1\x80\xC0", kNoCharacter, 2},
        {"\xF1\x80\x80\x41", kNoCharacter, 3},
        {"\xF4\x8F\xC0\x80", kNoCharacter, 2},
        // Cut short by the end of the text.
        {"\xC2", kNoCharacter, 1},
        {"\xE0\xA0", kNoCharacter, 2},
        {"\xED\x9F", kNoCharacter, 2},
        {"\xF0\x90\x80", kNoCharacter, 3},
        {"\xF4\x8F", kNoCharacter, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const Utf8Sequence seq = utf8_sequence_at(c.bytes, 0);
        EXPECT_EQ(seq.c, c.c);
        EXPECT_EQ(seq.len, c.len);
        EXPECT_EQ(is_valid_utf8(c.bytes), seq.ok && seq.len == c.bytes.size());
        EXPECT_EQ(is_valid_utf8("a" + c.bytes + "b"), seq.ok && seq.len == c.bytes.size());
    }
}

} // namespace
} // namespace kelvo::core
