// Item parsing, HTML clean-up, play groups, posters, and the detail and card shapes.
#include "kelvo/core/vod_item.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using namespace kelvo::core;
using nlohmann::json;

// Brackets that come from references stay in the text, as in "x<>y", so decoded characters are not
// taken for tags. White space is folded after decoding, which is why two &nbsp; end up as one
// space.
TEST(StripHtml, TagsReferencesAndWhiteSpace) {
    struct Case {
        std::string in, out;
    };
    // Numeric references may be hexadecimal or decimal: &#x4E2D; is "中" and &#25991;, hex 6587, is
    // "文". D800 is a surrogate and 110000 lies one past the last code point, so both vanish. The
    // eleven letters of "&abcdefghijk;" exceed the ten-byte name limit by one. The bytes C2 A0 and
    // E3 80 80 are the no-break and the ideographic space.
    const Case cases[] = {
        {"<b>Title</b>", "Title"},
        {"<p>one</p><p>two</p>", "onetwo"}, // tags are not line breaks
        {"before<b unclosed", "before"},    // an unclosed tag swallows the rest
        {"a > b", "a b"},                   // a stray ">" goes too
        {"a&nbsp;&nbsp;b", "a b"},
        {"Tom &amp Jerry", "Tom & Jerry"}, // the name ends at white space, ";" not needed
        {"&amp&lt;", "&<"},                // a second "&" starts the next reference
        {"x&lt;&gt;y&quot;&apos;&#39;", "x<>y\"''"},
        {"&mdash;&ndash;&ldquo;&rdquo;&hellip;", "—–“”…"},
        {"&#x4E2D;&#25991;&#X41;&#+66;", "中文AB"},
        {"a&#xD800;b&#x110000;c&#99999999;d&#;e&#xZZ;f", "abcdef"}, // undecodable numbers vanish
        {"&foo;bar", "&foo;bar"},                                   // unknown names are written back
        {"A & B", "A & B"},                                         // ...without a ";" they never had
        {"&abcdefghijk;", "&abcdefghijk;"},                         // names stop at 10 bytes; the rest is text
        {"&AMP;", "&AMP;"},                                         // names are case-sensitive
        {"line1\r\n\r\nline2", "line1\nline2"},
        {"a \n b", "a \n b"},                       // a line feed ends a space run
        {"  \t a \xC2\xA0\xE3\x80\x80 b  ", "a b"}, // Unicode white space folds to one space
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_html(c.in), c.out) << c.in;
}

// The fallback applies when stripping leaves nothing although the raw text has content, so a name
// made only of tags does not turn blank. White space alone still gives an empty text.
TEST(StripHtml, CleanTextFallsBackToTheTrimmedRawText) {
    EXPECT_EQ(clean_text("  <br/><i></i> "), "<br/><i></i>");
    EXPECT_EQ(clean_text(" <b>x</b> "), "x");
    EXPECT_EQ(clean_text("   "), "");
}

TEST(FieldText, ReadsStringsNumbersAndBooleans) {
    // Null, arrays, objects and missing keys all read as empty text, so callers cannot tell them
    // from an empty string. Strings are trimmed at both ends but keep their inner spaces.
    const json v = json::parse(R"({"s":"  a b  ","i":12,"n":-3,"f":8.5,"t":true,"z":null,"a":[1],"o":{}})");
    struct Case {
        std::string key, out;
    };
    const Case cases[] = {{"s", "a b"}, {"i", "12"}, {"n", "-3"}, {"f", "8.5"},   {"t", "true"},
                          {"z", ""},    {"a", ""},   {"o", ""},   {"missing", ""}};
    for (const auto& c : cases) EXPECT_EQ(field_text(v, c.key), c.out) << c.key;
    // An array has no keys, so "0" is not taken as an index and the result is empty rather than an
    // exception.
    EXPECT_EQ(field_text(json::array({1}), "0"), "");
}

// An item needs both an id and a name that are not blank after trimming. An element that is no
// object is skipped in the same way, without an error.
TEST(ParseVodItem, SkipsElementsWithoutIdOrName) {
    const char* skipped[] = {
        R"({"vod_id":"","vod_name":"x"})",
        R"({"vod_id":"1","vod_name":"   "})",
        R"({"vod_name":"x"})",
        R"({"vod_id":"1"})",
        R"(5)",
        R"({"vod_id":null,"vod_name":"x"})",
    };
    for (const char* s : skipped) EXPECT_FALSE(parse_vod_item(json::parse(s))) << s;

    // The middle element has an empty id. The joined ids "13" show that the other two remain and
    // keep their order.
    auto items = parse_vod_items(json::parse(R"([{"vod_id":1,"vod_name":"a"},{"vod_id":"","vod_name":"b"},
                                                  {"vod_id":3,"vod_name":"c"}])"));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id + items[1].id, "13");
    // Input that is not an array gives an empty list instead of a failure.
    EXPECT_TRUE(parse_vod_items(json::object()).empty());
}

TEST(ParseVodItem, Fields) {
    struct Case {
        const char* element; // merged into {"vod_id":12,"vod_name":"<b>Name</b>"}
        // A pointer to member selects the field that a row checks, so one table serves all the
        // text fields of the item.
        std::string VodItem::*field;
        std::string expected;
    };
    // vod_score comes first, and vod_douban_score stands in when it is zero, negative or no
    // number. The result has one decimal: "7.86" gives "7.9" and 6 gives "6.0". If neither is
    // usable the score is empty, not "0.0". The year keeps only its first number, "2019" from
    // "2019-2020". The play address is trimmed but not cleaned as HTML, since its "$" and "#" are
    // split later.
    const Case cases[] = {
        {"{}", &VodItem::id, "12"},
        {"{}", &VodItem::name, "Name"},
        {R"({"vod_name":"&lt;&gt;"})", &VodItem::name, "<>"},
        {R"({"vod_name":"<br>"})", &VodItem::name, "<br>"},
        {R"({"vod_year":"2023年"})", &VodItem::year, "2023"},
        {R"({"vod_year":"2019-2020"})", &VodItem::year, "2019"},
        {R"({"vod_year":"23"})", &VodItem::year, "23"},
        {R"({"vod_year":2021})", &VodItem::year, "2021"},
        {R"({"vod_score":"0","vod_douban_score":"7.86"})", &VodItem::score, "7.9"},
        {R"({"vod_score":"n/a","vod_douban_score":6})", &VodItem::score, "6.0"},
        {R"({"vod_score":0,"vod_douban_score":"0.0"})", &VodItem::score, ""},
        {R"({"vod_score":9})", &VodItem::score, "9.0"},
        {R"({"vod_score":8.5})", &VodItem::score, "8.5"},
        {R"({"vod_score":" 8.5 "})", &VodItem::score, "8.5"},
        {R"({"vod_score":"+7"})", &VodItem::score, "7.0"},
        {R"({"vod_score":"8 .5"})", &VodItem::score, ""},
        {R"({"vod_score":"-2","vod_douban_score":"inf"})", &VodItem::score, ""},
        {R"({"vod_pic":"","vod_pic_thumb":" /t.jpg "})", &VodItem::pic, "/t.jpg"},
        {R"({"vod_pic":"/p.jpg","vod_pic_thumb":"/t.jpg"})", &VodItem::pic, "/p.jpg"},
        {R"({"type_name":"<i>电影</i>","type_id":6})", &VodItem::type_name, "电影"},
        {R"({"type_id":6})", &VodItem::type_id, "6"},
        {R"({"vod_content":"<p>剧情&hellip;</p>"})", &VodItem::content, "剧情…"},
        {R"({"vod_blurb":"<br>"})", &VodItem::blurb, ""}, // no fallback for the long texts
        {R"({"vod_play_url":"  a$http://x#b$http://y  "})", &VodItem::play_url, "a$http://x#b$http://y"},
        {R"({"vod_remarks":" 更新至<b>10</b>集 "})", &VodItem::remarks, "更新至10集"},
    };
    for (const auto& c : cases) {
        // update overwrites equal keys, so a row names only what it changes, and "{}" checks the
        // base element itself.
        json element = json::parse(R"({"vod_id":12,"vod_name":"<b>Name</b>"})");
        element.update(json::parse(c.element));
        auto item = parse_vod_item(element);
        ASSERT_TRUE(item) << c.element;
        EXPECT_EQ((*item).*c.field, c.expected) << c.element;
    }
}

// Groups rendered as "index:name[index:name@url ...]" joined by " | ".
std::string render(const std::vector<PlayGroup>& groups) {
    // Indexes are printed from the fields and not from the loop position, so wrong numbering in
    // the parser shows in the text.
    std::string out;
    for (const auto& g : groups) {
        if (!out.empty()) out += " | ";
        out += std::to_string(g.index) + ":" + g.name + "[";
        for (std::size_t i = 0; i < g.episodes.size(); ++i) {
            const auto& e = g.episodes[i];
            out += (i ? " " : "") + std::to_string(e.index) + ":" + e.name + "@" + e.url;
        }
        out += "]";
    }
    return out;
}

TEST(PlayGroups, SplitsNamesGroupsAndEpisodes) {
    struct Case {
        std::string from, url, expected;
    };
    const Case cases[] = {
        {"m3u8$$$mp4", "第1集$http://a/1#第2集$http://a/2$$$正片$https://b/1",
         "0:m3u8[1:第1集@http://a/1 2:第2集@http://a/2] | 1:mp4[1:正片@https://b/1]"},
        {"x", "http://a/1#null$http://a/2", "0:x[1:第1集@http://a/1 2:第2集@http://a/2]"},
        {"x", "a$rtmp://s/1#b$HTTP://s/2#c$ http://s/3 ", "0:x[1:c@http://s/3]"},
        {"x", "##a$http://1## #b$http://2", "0:x[1:a@http://1 2:b@http://2]"},
        {"x", " 高清 $ http://a $ b", "0:x[1:高清@http://a $ b]"}, // split at the first "$"
        {"A$$$B", "$$$ep$http://x", "0:B[1:ep@http://x]"},         // names follow raw positions
        {"A$$$B$$$C", "x$http://1$$$y$ftp://2$$$z$http://3", "0:A[1:x@http://1] | 1:C[1:z@http://3]"},
        {"", "x$http://1$$$y$ftp://2$$$z$http://3", "0:线路1[1:x@http://1] | 1:线路2[1:z@http://3]"},
        {"null$$$ $$$", "http://1$$$http://2", "0:线路1[1:第1集@http://1] | 1:线路2[1:第1集@http://2]"},
        {"A", "  ", ""},
        {"A", "no address here", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(render(parse_play_groups(c.from, c.url)), c.expected) << c.url;
}

// A full lower-case http or https address is kept, and "//" gets "https:" whatever the source
// uses. A path starting with "/" is put behind the source's scheme, host and port, without its
// path or query, which needs a source that has a scheme. Other forms give an empty string, so no
// broken address is passed on.
TEST(PosterUrl, MakesPicturesAbsolute) {
    struct Case {
        std::string pic, source_url, expected;
    };
    const Case cases[] = {
        {"https://img.example/x.jpg", "", "https://img.example/x.jpg"},
        {"//img.example/x.jpg", "http://cms.example/", "https://img.example/x.jpg"},
        {"/upload/x.jpg", "http://cms.example:8080/api.php/provide/vod/", "http://cms.example:8080/upload/x.jpg"},
        {"/upload/x.jpg", "https://cms.example", "https://cms.example/upload/x.jpg"},
        {"/upload/x.jpg", "https://cms.example?ac=list", "https://cms.example/upload/x.jpg"},
        {"/upload/x.jpg", "cms.example/api.php", ""},
        {"x.jpg", "http://cms.example/", ""},
        {"HTTP://img.example/x.jpg", "http://cms.example/", ""},
        {"ftp://img.example/x.jpg", "http://cms.example/", ""},
        {"", "http://cms.example/", ""},
    };
    for (const auto& c : cases) {
        VodItem item;
        item.pic = c.pic;
        EXPECT_EQ(poster_url(item, c.source_url), c.expected) << c.pic << " on " << c.source_url;
    }
}

TEST(DetailAndCard, CountGroupsAndEpisodes) {
    const VodSource source{"s1", "站一", "http://cms.example:9/api.php", true, std::nullopt};
    // The two groups hold 2 and 3 episodes, so the first group, the largest group and the sum of 5
    // all differ and a mix-up of the counts would show.
    auto item = parse_vod_item(json::parse(R"({"vod_id":"7","vod_name":"剧","type_id":2,"vod_pic":"/p.jpg",
        "vod_time":"2024-01-02 03:04:05","vod_blurb":"短","vod_content":"<p>长</p>",
        "vod_play_from":"a$$$b","vod_play_url":"1$http://x/1#2$http://x/2$$$1$http://y/1#2$http://y/2#3$http://y/3"})"));
    ASSERT_TRUE(item);

    VodDetail d = build_vod_detail(*item, source);
    EXPECT_EQ(d.source_id, "s1");
    EXPECT_EQ(d.source_name, "站一");
    EXPECT_EQ(d.vod_id, "7");
    EXPECT_EQ(d.kind, "2"); // no type_name: the type id stands in
    // The port of the source is kept, while its path "/api.php" is not.
    EXPECT_EQ(d.poster, "http://cms.example:9/p.jpg");
    EXPECT_EQ(d.updated_at, "2024-01-02 03:04:05");
    EXPECT_EQ(d.content, "长");
    EXPECT_EQ(d.groups.size(), 2u);
    EXPECT_EQ(d.total_episodes, 3u); // the largest group

    VodCard c = build_vod_card(*item, source);
    EXPECT_EQ(c.blurb, "短");
    EXPECT_EQ(c.episodes, 2u); // the first group
    EXPECT_EQ(c.group_count, 2u);
    EXPECT_EQ(c.poster, d.poster);

    // Done last because it changes the item that the checks above rely on. vod_play_from still
    // names two groups, but without addresses none is built, and the card must report 0 episodes
    // although there is no first group to count.
    item->play_url.clear();
    EXPECT_EQ(build_vod_detail(*item, source).total_episodes, 0u);
    EXPECT_TRUE(build_vod_detail(*item, source).groups.empty());
    EXPECT_EQ(build_vod_card(*item, source).episodes, 0u);
    EXPECT_EQ(build_vod_card(*item, source).group_count, 0u);
}

} // namespace
