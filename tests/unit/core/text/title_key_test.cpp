// Title keys and compact class-name keys, as tables of {input, expected}.
#include "kelvo/core/title_key.hpp"

#include <gtest/gtest.h>

namespace kelvo::core {
namespace {

struct Row {
    const char* input;
    const char* expected;
};

TEST(NormalizeTitle, Table) {
    const Row rows[] = {
        {"", ""},
        {" \t《》·：【】 ", ""},
        {"ＡＢＣ１２３", "abc123"}, // full width folds to ASCII
        {"Movie A", "moviea"},
        {"MOVIE\u3000A", "moviea"}, // ideographic space vanishes
        {"Rocky II", "rocky2"},
        {"Rocky \u2161", "rocky2"}, // the single Roman numeral sign for two
        {"Rocky iii", "rocky3"},
        {"Rocky VIII", "rocky8"},
        {"Rocky IX", "rocky9"},
        {"iiwords", "iiwords"}, // glued to a word: not a numeral
        {"Rocky V", "rockyv"},
        {"Rocky X", "rockyx"},
        {"Rocky I", "rockyi"},
        {"Rocky XII", "rockyxii"},
        {"Star Wars: Episode IV", "starwarsepisode4"},
        {"第二季", "第2季"},
        {"第三部", "第3部"},
        {"第五集", "第5集"},
        {"第八章", "第8章"},
        {"第十季", "第十季"},
        {"第二十集", "第二十集"},
        {"第二1", "第21"},
        {"季二部", "季2部"},
        {"三国演义", "三国演义"}, // numeral at the start stays
        {"一二三", "一二三"},
        {"第 二季", "第二季"}, // blank next to the numeral prevents conversion
        {"第二", "第二"},      // numeral at the end stays
        {"赘婿·第二季", "赘婿第2季"},
        {"“狂飙”—(2023)", "狂飙2023"},
        {"A&B+C#1*2%", "a&b+c#1*2%"}, // marks outside the set stay
        {"等待…", "等待"},            // ellipsis folds to three full stops
        {"ΣΑΣ", "σας"},               // final sigma in full lower-casing
        {"①②", "12"},
        {"x²", "x2"},
        // Bytes that are no UTF-8 (an encoded surrogate, a code past U+10FFFF) come out as U+FFFD.
        {"a\xED\xA0\x80"
         "b",
         "a\uFFFD\uFFFD\uFFFDb"},
        {"a\xF4\x90\x80\x80"
         "b",
         "a\uFFFD\uFFFD\uFFFD\uFFFDb"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(normalize_title(r.input), r.expected) << "input: " << r.input;
    }
}

TEST(NormalizeTitle, FormsOfOneTitleShareAKey) {
    EXPECT_EQ(normalize_title("《流浪地球2》"), normalize_title("流浪地球 2"));
    EXPECT_EQ(normalize_title("Ｔｈｅ　Ｗｉｔｃｈｅｒ"), normalize_title("the witcher"));
}

TEST(CompactLower, Table) {
    const Row rows[] = {
        {"", ""},
        {"欧美 剧", "欧美剧"},
        {" TVB剧\u3000", "tvb剧"},
        {"Action·Movie!", "action·movie!"}, // punctuation stays, no normal form applied
        {"ＡＢ", "ａｂ"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(compact_lower(r.input), r.expected) << "input: " << r.input;
    }
}

} // namespace
} // namespace kelvo::core
