// The section catalogue, the class fit test and the network-failure test.
#include "kelvo/core/sections.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelvo::core {
namespace {

// Catalogue order is checked along with lookup: key i of this list must sit at index i of
// all_sections(), so adding, removing or moving a section means changing the array, the count and
// the loop bound together.
TEST(SectionSpec, LooksUpTheTenKeysExactly) {
    const char* keys[] = {"hot-movie", "hot-tv",   "cn-drama", "top-movie", "kr-drama",
                          "sci-fi",    "us-drama", "suspense", "comedy",    "anime"};
    // Fatal on purpose: the loop below indexes all_sections() up to 9 and would read past the end
    // of a shorter list.
    ASSERT_EQ(all_sections().size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        auto s = section_spec(keys[i]);
        ASSERT_TRUE(s) << keys[i];
        EXPECT_EQ(s->key, keys[i]);
        EXPECT_EQ(all_sections()[i].key, keys[i]);
        // The right side is true for hot-tv alone, so the other nine sections must leave
        // airing_mix unset.
        EXPECT_EQ(s->airing_mix, std::string(keys[i]) == "hot-tv");
    }
    // Near misses must find nothing: the lookup neither folds case nor trims blanks, and an empty
    // key has no default section.
    for (const char* bad : {"Anime", " anime", "anime ", "", "movie"}) {
        EXPECT_FALSE(section_spec(bad)) << bad;
    }
    auto tv = section_spec("hot-tv");
    EXPECT_EQ(tv->title, "全民热播");
    EXPECT_EQ(tv->subtitle, "正在热播的剧集与综艺 · 多源聚合");
    EXPECT_EQ(tv->kind, "tv");
    EXPECT_EQ(section_spec("anime")->kind, "anime");
    EXPECT_EQ(section_spec("comedy")->title, "喜剧松弛时刻");
    EXPECT_EQ(section_spec("top-movie")->class_words.size(), 20u);
}

TEST(TypeMatches, Table) {
    struct Row {
        const char* section;
        const char* name;
        bool expected;
    };
    // One name can fall differently by section: 韩国综艺 fits hot-tv but not kr-drama, so a change to
    // one section's words says nothing about the others.
    const Row rows[] = {
        {"hot-movie", "动画片", false}, // exclusions come first
        {"hot-movie", "动画电影", false}, {"hot-movie", "剧情片", true},
        {"hot-movie", "纪录片", true},                                     // broad word 片
        {"top-movie", "纪录片", true},    {"kr-drama", "韩国综艺", false}, // 综艺 excluded there
        {"hot-tv", "韩国综艺", true},                                      // broad word 综艺
        {"kr-drama", "韩剧", true},       {"hot-tv", "韩剧", true},
        {"hot-tv", "短剧", false},        {"cn-drama", "短剧", false},
        {"us-drama", "欧美 剧", true},                                 // blanks vanish first
        {"hot-tv", "TVB剧", true},        {"sci-fi", "奇幻片", false}, // no broad words
        {"suspense", "犯罪片", true},     {"comedy", "脱口秀", false},
        {"anime", "剧场版", false},       {"anime", "国产动漫", true}, // broad word, no exclusions
        {"anime", "日本动漫", true},
    };
    for (const auto& r : rows) {
        auto s = section_spec(r.section);
        ASSERT_TRUE(s);
        EXPECT_EQ(type_matches(*s, r.name), r.expected) << r.section << " / " << r.name;
    }
}

TEST(IsNetworkErrorText, Table) {
    struct Row {
        const char* text;
        bool expected;
    };
    // The prefix 接口返回异常 appears in rows of both outcomes, so the text after it decides: 请求超时
    // counts, HTTP 502 does not.
    const Row rows[] = {
        {"网络请求失败: error sending request for url (http://127.0.0.1:1/)", true},
        {"接口返回异常: 请求超时", true},
        {"接口返回异常: operation timed out", true},
        {"接口返回异常: could not connect", true},
        {"接口返回异常: Timed Out", false}, // exact case
        {"接口返回异常: HTTP 502", false},
        {"未找到该影片", false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(is_network_error_text(r.text), r.expected) << r.text;
    }
    // For a CmsError the kind matters too: a network error counts even with a default HttpError,
    // while a reply is judged by its message.
    EXPECT_TRUE(is_network_error(CmsError::network(HttpError{})));
    EXPECT_TRUE(is_network_error(CmsError::reply("请求超时")));
    EXPECT_FALSE(is_network_error(CmsError::reply("HTTP 502")));
    EXPECT_FALSE(is_network_error(CmsError::not_found()));
}

} // namespace
} // namespace kelvo::core
