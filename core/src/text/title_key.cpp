// Title keys (normalize_title) and the lighter class-name key (compact_lower), on ICU.
#include "kelvo/core/title_key.hpp"
#include "kelvo/core/text.hpp"
#include "kelvo/core/utf8.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <array>
#include <cassert>
#include <vector>

namespace kelvo::core {
namespace {

// Turns titles and class names into keys that compare equal when only the spelling differs. A
// title is normalised by ICU, lowercased, split into code points and walked once: white space and
// punctuation are dropped, and Roman or Chinese numerals that act as sequel or season numbers
// become digits. Class names get the lighter treatment, losing only white space and letter case.
// The tests on single characters expect code points that have already been normalised and
// lowercased.
bool in_punctuation_set(char32_t c) {
    switch (c) {
    // ASCII
    case U'!':
    case U'"':
    case U'\'':
    case U'(':
    case U')':
    case U',':
    case U'-':
    case U'.':
    case U'/':
    case U':':
    case U';':
    case U'<':
    case U'>':
    case U'?':
    case U'[':
    case U']':
    case U'\\':
    case U'_':
    case U'{':
    case U'}':
    case U'|':
    case U'~':
    // general
    case 0x00B7:
    case 0x2013:
    case 0x2014:
    case 0x2018:
    case 0x2019:
    case 0x201C:
    case 0x201D:
    case 0x2022:
    // CJK
    case 0x3001:
    case 0x3002:
    case 0x300A:
    case 0x300B:
    case 0x300C:
    case 0x300D:
    case 0x300E:
    case 0x300F:
    case 0x3010:
    case 0x3011:
    case 0x30FB:
    // full width (already folded by NFKC, kept for completeness)
    case 0xFF01:
    case 0xFF08:
    case 0xFF09:
    case 0xFF0C:
    case 0xFF1A:
    case 0xFF1B:
    case 0xFF1F:
        return true;
    // Symbols not listed, such as + & # and *, stay in the key and keep titles apart.
    default:
        return false;
    }
}

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

int chinese_numeral_digit(char32_t c) {
    static constexpr std::array<char32_t, 9> numerals = {U'一', U'二', U'三', U'四', U'五', U'六', U'七', U'八', U'九'};
    for (std::size_t i = 0; i < numerals.size(); ++i) {
        if (numerals[i] == c) return static_cast<int>(i) + 1;
    }
    return 0;
}

// Compares a whole run of letters, already lowercase, and returns 0 when it is no listed numeral.
// A lone "i", "v" or "x" is not listed and stays a letter, since it may well be a word or a name.
char roman_word_digit(std::u32string_view run) {
    struct Word {
        std::u32string_view text;
        char digit;
    };
    static constexpr std::array<Word, 7> words = {
        {{U"ii", '2'}, {U"iii", '3'}, {U"iv", '4'}, {U"vi", '6'}, {U"vii", '7'}, {U"viii", '8'}, {U"ix", '9'}}};
    for (const auto& w : words) {
        if (w.text == run) return w.digit;
    }
    return 0;
}

std::u32string to_code_points(const icu::UnicodeString& s) {
    std::u32string out;
    out.reserve(static_cast<std::size_t>(s.length()));
    // ICU stores UTF-16, so the index moves by one code point, which is two units for characters
    // beyond U+FFFF. The unit count reserved above is therefore an upper bound.
    for (int32_t i = 0; i < s.length();) {
        UChar32 c = s.char32At(i);
        out.push_back(static_cast<char32_t>(c));
        i = s.moveIndex32(i, 1);
    }
    return out;
}

icu::UnicodeString lower_full(icu::UnicodeString s) {
    // The root locale gives the default (language-independent) full mapping, final sigma included.
    s.toLower(icu::Locale::getRoot());
    return s;
}

} // namespace

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "电影", six bytes long,
// gives 2.
std::size_t count_chars(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char b : utf8) {
        if ((b & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::string normalize_title(std::string_view title) {
    if (title.empty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    assert(U_SUCCESS(status));
    icu::UnicodeString src =
        icu::UnicodeString::fromUTF8(icu::StringPiece(title.data(), static_cast<int32_t>(title.size())));
    icu::UnicodeString normalised = nfkc->normalize(src, status);
    // If normalising fails, the title is used as it came, so a key is still produced.
    if (U_FAILURE(status)) normalised = src;
    // Normalising and lowercasing must come before the numeral tests: the single character "Ⅱ"
    // becomes "II", then "ii", and only then matches as 2.
    const std::u32string c = to_code_points(lower_full(std::move(normalised)));

    std::string key;
    key.reserve(title.size());
    const std::size_t n = c.size();
    for (std::size_t i = 0; i < n;) {
        const char32_t ch = c[i];
        if (is_white_space(ch) || in_punctuation_set(ch)) {
            ++i;
            continue;
        }
        if (is_ascii_letter(ch)) {
            std::size_t j = i;
            while (j < n && is_ascii_letter(c[j])) ++j;
            // The run is taken to its end before it is compared, so the "vi" in "movie" is not
            // read as 6. "Rocky II" and "Rocky 2" both give "rocky2".
            const std::u32string_view run(c.data() + i, j - i);
            if (char d = roman_word_digit(run)) {
                key.push_back(d);
            } else {
                for (char32_t r : run) key.push_back(static_cast<char>(r));
            }
            i = j;
            continue;
        }
        if (int d = chinese_numeral_digit(ch)) {
            // The neighbours are read from the code points, not from the key, so a space between
            // them prevents the change. "第二季" becomes "第2季", but in "第十二季" the "二" follows "十" and
            // stays. Without the test on both sides, ordinary words containing a numeral would be
            // altered.
            const bool before = i > 0 && (c[i - 1] == U'第' || c[i - 1] == U'季' || c[i - 1] == U'部');
            const bool after = i + 1 < n && ((c[i + 1] >= U'0' && c[i + 1] <= U'9') || c[i + 1] == U'季' ||
                                             c[i + 1] == U'章' || c[i + 1] == U'部' || c[i + 1] == U'集');
            if (before && after) {
                key.push_back(static_cast<char>('0' + d));
                ++i;
                continue;
            }
        }
        append_utf8(key, ch);
        ++i;
    }
    return key;
}

// Unlike normalize_title this keeps punctuation and numerals and does not fold full-width forms.
std::string compact_lower(std::string_view text) {
    icu::UnicodeString src =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString kept;
    for (int32_t i = 0; i < src.length();) {
        UChar32 c = src.char32At(i);
        if (!is_white_space(static_cast<char32_t>(c))) kept.append(c);
        i = src.moveIndex32(i, 1);
    }
    std::string out;
    lower_full(std::move(kept)).toUTF8String(out);
    return out;
}

} // namespace kelvo::core
