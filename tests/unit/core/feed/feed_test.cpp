// The rating-site feed client without the network: the section table, the
// request address, subjects as items and the fingerprint.
#include "kelvo/core/feed.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace kelvo::core;
using nlohmann::json;

TEST(FeedSections, TableAndLookup) {
    auto table = feed_section_table();
    ASSERT_EQ(table.size(), 10u);
    // The first and last keys pin the two ends of the table, and the size above pins its length.
    EXPECT_EQ(table.front().key, "hot-movie");
    EXPECT_EQ(table.back().key, "anime");
    EXPECT_EQ(find_feed_section("top-movie")->tag, "豆瓣高分");
    // Keys match by exact case, and an unknown or empty key gives a null pointer, so callers must
    // check it before reading through it.
    EXPECT_EQ(find_feed_section("Hot-movie"), nullptr);
    EXPECT_EQ(find_feed_section(""), nullptr);
}

// The origin comes from a process-wide environment variable, so the test clears it before the
// default case and again at its end. A value left set would reach later tests in the same process.
TEST(FeedSections, SearchAddressAndOriginOverride) {
    ::unsetenv("KELVO_RATING_ORIGIN");
    EXPECT_EQ(
        feed_search_url("movie", "热门", 14),
        "https://movie.douban.com/j/search_subjects?type=movie&tag=%E7%83%AD%E9%97%A8&page_limit=14&page_start=0");
    ::setenv("KELVO_RATING_ORIGIN", "http://127.0.0.1:9000/", 1);
    // The override replaces scheme, host and port, and its trailing slash is not doubled before
    // "/j/". The tag is form-encoded: the space in "a b*" becomes "+", while "*" stays as it is.
    EXPECT_EQ(feed_search_url("tv", "a b*", 3),
              "http://127.0.0.1:9000/j/search_subjects?type=tv&tag=a+b*&page_limit=3&page_start=0");
    ::unsetenv("KELVO_RATING_ORIGIN");
}

TEST(FeedSubjects, SubjectToItem) {
    struct Case {
        json subject;
        std::optional<FeedItem> expected;
    };
    const std::string subject_page = "https://movie.douban.com/subject/";
    const std::vector<Case> cases = {
        {json{{"id", 123}, {"title", "  Title \u3000"}},
         FeedItem{"123", "Title", "", "", subject_page + "123/", false, false, "", "", ""}},
        {json{{"id", "9"},
              {"title", "T"},
              {"rate", " 9.6 "},
              {"cover", " http://a/x?u=http://b "},
              {"url", "u"},
              {"playable", true},
              {"is_new", true}},
         FeedItem{"9", "T", "9.6", "https://a/x?u=https://b", "u", true, true, "", "", ""}},
        {json{{"id", " 9"}, {"title", "T"}, {"rate", 9.6}, {"url", ""}, {"playable", "true"}},
         FeedItem{" 9", "T", "9.6", "", subject_page + " 9/", false, false, "", "", ""}},
        {json{{"id", nullptr}, {"title", "T"}, {"rate", ""}, {"cover", 5}},
         FeedItem{"null", "T", "", "", subject_page + "null/", false, false, "", "", ""}},
        {json{{"id", "1"}, {"title", "T"}, {"rate", nullptr}},
         FeedItem{"1", "T", "", "", subject_page + "1/", false, false, "", "", ""}},
        {json{{"id", "1"}, {"title", "   "}}, std::nullopt},
        {json{{"id", "1"}, {"title", 5}}, std::nullopt},
        {json{{"title", "T"}}, std::nullopt},
        {json{{"id", ""}, {"title", "T"}}, std::nullopt},
        {json::array({"1", "T"}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject.dump());
        EXPECT_EQ(subject_to_item(c.subject), c.expected);
    }
}

TEST(FeedSubjects, ParseSubjectsKeepsOrderAndSkips) {
    // Of the four entries, the second has no title and the third is no object. Both are skipped
    // without ending the parse, so ids 1 and 3 remain.
    json reply = {{"subjects", json::array({json{{"id", "1"}, {"title", "A"}}, json{{"id", "2"}}, 7,
                                            json{{"id", "3"}, {"title", "C"}}})}};
    auto items = parse_subjects(reply);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, "1");
    EXPECT_EQ(items[1].id, "3");
    // A reply of the wrong shape counts as an empty list, not as an error.
    for (const json& empty : {json::object(), json::array(), json{{"subjects", json::object()}},
                              json{{"subjects", nullptr}}, json{{"subjects", json::array()}}}) {
        EXPECT_TRUE(parse_subjects(empty).empty()) << empty.dump();
    }
}

TEST(FeedRevision, FingerprintsOnlyTheListedFields) {
    // No sections still give a full 16-digit print, not an empty text.
    EXPECT_EQ(feed_revision({}), "cbf29ce484222325");
    FeedItem a{"1", "A", "8.0", "c", "u", true, false, "", "", ""};
    FeedItem b{"2", "B", "", "", "", false, true, "s", "v", "r"};
    FeedSection s{"hot-movie", "t", "sub", "movie", "热门", {a, b}, "douban"};
    FeedSection t{"cms-x", "x", "sub", "mixed", "最新", {b}, "cms"};
    const std::string base = feed_revision({s, t});
    EXPECT_EQ(base.size(), 16u);
    EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);

    // Changes a fresh copy of the first section, so each check below sees one change against the
    // same base and none carries over to the next.
    auto same = [&](auto change) {
        FeedSection s2 = s;
        change(s2);
        return feed_revision({s2, t}) == base;
    };
    // Subtitle, kind, tag and an item's url stay out of the print, so a change in them alone does
    // not look like a new feed.
    EXPECT_TRUE(same([](FeedSection& x) { x.subtitle = "other"; }));
    EXPECT_TRUE(same([](FeedSection& x) {
        x.kind = "tv";
        x.tag = "x";
    }));
    EXPECT_TRUE(same([](FeedSection& x) { x.items[0].url = "other"; }));
    EXPECT_FALSE(same([](FeedSection& x) { x.id = "hot-tv"; }));
    EXPECT_FALSE(same([](FeedSection& x) { x.title = "T"; }));
    EXPECT_FALSE(same([](FeedSection& x) { x.source = "cms"; }));
    EXPECT_FALSE(same([](FeedSection& x) { x.items[0].rate = "8.1"; }));
    EXPECT_FALSE(same([](FeedSection& x) { x.items[0].cover = ""; }));
    EXPECT_FALSE(same([](FeedSection& x) { x.items[1].remarks = ""; }));
    EXPECT_FALSE(same([](FeedSection& x) { x.items[1].source_id = "t"; }));
    EXPECT_FALSE(same([](FeedSection& x) { x.items[1].vod_id = "w"; }));
    EXPECT_FALSE(same([](FeedSection& x) { x.items[0].playable = false; }));
    EXPECT_FALSE(same([](FeedSection& x) { x.items[1].is_new = false; }));
    EXPECT_FALSE(same([](FeedSection& x) { std::swap(x.items[0], x.items[1]); }));
    // Field boundaries count: moving a character from one text to the next changes the print.
    EXPECT_FALSE(same([](FeedSection& x) {
        // "1" then "A" and "1A" then "" join to the same characters. The end mark after each text
        // keeps them apart, and 0xFF cannot occur in valid UTF-8.
        x.items[0].id = "1A";
        x.items[0].title = "";
    }));
    EXPECT_NE(feed_revision({t, s}), base);
    // Known values, worked out apart from this code from the byte layout (texts each followed by 0xFF,
    // the item texts in the order id, title, rate, cover, remarks, source id, vod id, then
    // the two flags as digits): they pin that order, which the comparisons above cannot.
    EXPECT_EQ(base, "93ff80af23b839be");
    // An empty section still adds its end marks, so its print differs from that of an empty list.
    EXPECT_EQ(feed_revision({FeedSection{}}), "f998341be47bae14");
}

TEST(FeedJson, ItemKeysAndOptionalMembers) {
    // Empty source id, vod id and remarks leave their keys out altogether, while an empty rate or
    // cover stays as "".
    FeedItem rating{"1", "A", "", "", "u", false, true, "", "", ""};
    EXPECT_EQ(json_text(rating),
              R"({"id":"1","title":"A","rate":"","cover":"","url":"u","playable":false,"isNew":true})");
    FeedItem fallback{"s-1", "A", "", "c", "", true, false, "s", "1", "HD"};
    EXPECT_EQ(json_text(fallback), R"({"id":"s-1","title":"A","rate":"","cover":"c","url":"",)"
                                   R"("playable":true,"isNew":false,"sourceId":"s","vodId":"1","remarks":"HD"})");
    // A section without items still writes "items" as an empty array, so a reader can count on the
    // key.
    FeedSection s{"i", "t", "st", "k", "g", {}, "douban"};
    EXPECT_EQ(json_text(s),
              R"({"id":"i","title":"t","subtitle":"st","kind":"k","tag":"g","items":[],"source":"douban"})");
}
