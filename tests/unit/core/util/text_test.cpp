// Trimming by the White_Space property: which characters go, and that bytes which are not
// valid UTF-8 are never taken for white space.
#include "kelvo/core/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kelvo::core::trimmed;

TEST(TrimWhiteSpace, RemovesOnlyWhiteSpaceCharactersAtBothEnds) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {" \t\r\n\v\fa b\n", "a b"},
        {"\u3000\u00A0\u0085\u1680\u2000\u200A\u2028\u2029\u202F\u205Fx\u3000", "x"},
        // Zero-width space and the byte-order mark have no White_Space property.
        {"\u200Bx\uFEFF", "\u200Bx\uFEFF"},
        {"   ", ""},
        // Overlong forms of a space and a no-break space, a CESU-style surrogate, stray
        // continuation bytes: invalid sequences stay, whatever they would decode to.
        {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},
        {"\xE0\x80\xA0x\xE0\x80\xA0", "\xE0\x80\xA0x\xE0\x80\xA0"},
        {"\xC1\xA0 x", "\xC1\xA0 x"},
        {"\xED\xA0\x80 x \x80", "\xED\xA0\x80 x \x80"},
        {" \xFF ", "\xFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(trimmed(c.input), c.expected);
        EXPECT_EQ(kelvo::core::is_blank(c.input), c.expected.empty());
    }
}

TEST(TrimBytes, RemovesOnlyTheGivenBytesAtTheChosenEnds) {
    using kelvo::core::trim_back_of;
    using kelvo::core::trim_front_of;
    using kelvo::core::trim_of;
    struct Case {
        std::string_view input;
        std::string_view bytes;
        std::string_view front, back, both;
    };
    const std::vector<Case> cases = {
        {" \ta b\t ", " \t", "a b\t ", " \ta b", "a b"},
        {"\t\r\n", " \t\r\n", "", "", ""},
        {"", " ", "", "", ""},
        {"xyx", "y", "xyx", "xyx", "xyx"},           // inner bytes stay
        {"a\r\n", " \t", "a\r\n", "a\r\n", "a\r\n"}, // bytes outside the set stay
        {"--a--", "-", "a--", "--a", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        EXPECT_EQ(trim_front_of(c.input, c.bytes), c.front);
        EXPECT_EQ(trim_back_of(c.input, c.bytes), c.back);
        EXPECT_EQ(trim_of(c.input, c.bytes), c.both);
    }
}

TEST(TrimBytes, SpaceTabAndC0Rules) {
    struct Case {
        std::string input;
        std::string space_tab;
        std::string c0_or_space;
    };
    const std::vector<Case> cases = {
        {" \t text/html \t", "text/html", "text/html"},
        {"\r\n x \x01\x7F", "\r\n x \x01\x7F", "x \x01\x7F"}, // DEL is no C0 control
        {std::string("\0 a\0", 4), std::string("\0 a\0", 4), "a"},
        {"\u00A0a\u3000", "\u00A0a\u3000", "\u00A0a\u3000"}, // no Unicode white space here
        {" \x1F", "\x1F", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(kelvo::core::trim_space_tab(c.input), c.space_tab);
        EXPECT_EQ(kelvo::core::trim_c0_control_or_space(c.input), c.c0_or_space);
    }
}

TEST(AsciiCase, LowerCasesAndComparesOnlyAsciiLetters) {
    EXPECT_EQ(kelvo::core::lower_ascii("Content-TYPE: A@Z[`{\xC3\x89"), "content-type: a@z[`{\xC3\x89");
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"Content-Length", "content-length", true},
        {"", "", true},
        {"abc", "abcd", false},
        {"@", "`", false}, // 0x40 and 0x60 differ only in the case bit, but are no letters
        {"[", "{", false},
        {"\xC3\x89", "\xC3\xA9", false}, // É and é: not ASCII, compared as bytes
        {"SHA0F", "sha0f", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
        EXPECT_EQ(kelvo::core::iequals_ascii(c.a, c.b), c.equal);
        EXPECT_EQ(kelvo::core::iequals_ascii(c.b, c.a), c.equal);
    }
}

TEST(Contains, FindsAnyPartIncludingTheEmptyOne) {
    struct Case {
        std::string_view text, part;
        bool found;
    };
    for (const auto& c : {Case{"请求超时了", "超时", true}, Case{"abc", "", true}, Case{"", "", true},
                          Case{"", "a", false}, Case{"ab", "abc", false}, Case{"timed out", "Timed", false}}) {
        EXPECT_EQ(kelvo::core::contains(c.text, c.part), c.found) << c.text << " / " << c.part;
    }
}

TEST(WhiteSpaceLengthAt, MeasuresOnlyValidWhiteSpaceCharacters) {
    struct Case {
        std::string text;
        std::size_t at;
        std::size_t length;
    };
    const std::vector<Case> cases = {
        {"a b", 1, 1},      {"a\u3000b", 1, 3}, {"\u0085", 0, 2},
        {"\u2029", 0, 3},   {"a\u3000b", 2, 0}, // inside a character
        {"\u200B", 0, 0},                       // zero-width space is not white space
        {"\xC0\xA0", 0, 0},                     // overlong no-break space
        {"\xE3\x80", 0, 0},                     // cut-off ideographic space
        {"x", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kelvo::core::white_space_length_at(c.text, c.at), c.length);
    }
}
