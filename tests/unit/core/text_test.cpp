// Trimming by the White_Space property: which characters go, and that bytes which are not
// valid UTF-8 are never taken for white space.
#include <kelvo/core/text.hpp>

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
