// M3U playlists: line grammar, attributes, names, groups, logos and channel ids.
#include "kelvo/core/m3u.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace kelvo::core;

// Channels rendered as "name|group|logo|url|tvgId", one a line.
std::string render(const std::vector<LiveChannel>& channels) {
    std::string out;
    for (const auto& c : channels) {
        out += c.name + "|" + c.group + "|" + c.logo + "|" + c.url + "|" + c.tvg_id + "\n";
    }
    return out;
}

TEST(ParseM3u, Grammar) {
    const std::string full =
        R"(#EXTINF:-1 tvg-id="cctv1" tvg-name="CCTV1" tvg-logo="//logo.example/1.png" group-title="央视, 频道",CCTV-1 综合)";
    struct Case {
        std::string name, text, expected;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"header only", "#EXTM3U\n", ""},
        {"all attributes", "#EXTM3U\n" + full + "\nhttp://a/1.m3u8\n",
         "CCTV-1 综合|央视, 频道|https://logo.example/1.png|http://a/1.m3u8|cctv1\n"},
        {"no header, CRLF, BOM, no final line feed", "\xEF\xBB\xBF" + full + "\r\n  http://a/1.m3u8  ",
         "CCTV-1 综合|央视, 频道|https://logo.example/1.png|http://a/1.m3u8|cctv1\n"},
        {"empty title takes tvg-name", "#EXTINF:-1 tvg-name=\"备用名\",\nhttps://a/2\n", "备用名|其他||https://a/2|\n"},
        {"no name: the address line is used up", "#EXTINF:-1 group-title=\"g\",\nhttp://a/1\nhttp://a/2\n", ""},
        {"unquoted value ends at a blank", "#EXTINF:-1 group-title=Two Words,T\nhttp://a\n", "T|Two||http://a|\n"},
        {"single quotes", "#EXTINF:-1 group-title='a,b' tvg-id='x',T\nhttp://a\n", "T|a,b||http://a|x\n"},
        {"no comma: no attributes, no title", "#EXTINF:-1 tvg-name=\"N\"\nhttp://a\n", ""},
        {"unclosed quote hides the comma", "#EXTINF:-1 tvg-name=\"N,T\nhttp://a\n", ""},
        {"the other quote inside a quoted stretch", "#EXTINF:-1 tvg-id='a\",b' x=\"c,d\",T\nhttp://a\n",
         "T|其他||http://a|a\",b\n"},
        {"address without an entry", "http://a/1\n", ""},
        {"other schemes keep the entry pending", "#EXTINF:-1,T\nrtmp://s/live\nudp://1.2.3.4\nhttp://a/1\n",
         "T|其他||http://a/1|\n"},
        {"the later of two entries wins", "#EXTINF:-1,First\n#EXTINF:-1,Second\nhttp://a\n",
         "Second|其他||http://a|\n"},
        {"EXTGRP before EXTINF is cleared", "#EXTGRP:Early\n#EXTINF:-1 group-title=\"G\",T\nhttp://a\n",
         "T|G||http://a|\n"},
        {"EXTGRP between wins", "#EXTINF:-1 group-title=\"G\",T\n#EXTGRP: Late \nhttp://a\n", "T|Late||http://a|\n"},
        {"empty EXTGRP leaves group-title", "#EXTINF:-1 group-title=\"G\",T\n#EXTGRP:\nhttp://a\n", "T|G||http://a|\n"},
        {"relative and other-scheme logos",
         "#EXTINF:-1 tvg-logo=\"logo.png\",A\nhttp://a\n#EXTINF:-1 tvg-logo=\"ftp://l/x\",B\nhttp://b\n",
         "A|其他||http://a|\nB|其他||http://b|\n"},
        {"upper-case scheme is no address", "#EXTINF:-1,T\nHTTP://a\n", ""},
        {"BOM then blank is not trimmed again", "#EXTINF:-1,T\n\xEF\xBB\xBF http://a\n", ""},
        {"short lines are skipped", "#EXTINF:-1,T\nhttp:/\nhttp://a\n", "T|其他||http://a|\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(parse_m3u(c.text, "src", "Source")), c.expected) << c.name;
}

TEST(ParseM3u, ChannelIdsAreStableFingerprints) {
    const std::string text = "#EXTINF:-1,CCTV-1 综合\nhttp://live.example/cctv1.m3u8\n"
                             "#EXTINF:-1,CCTV-1 综合\nhttp://live.example/cctv1.m3u8\n";
    auto a = parse_m3u(text, "live-a", "A");
    auto b = parse_m3u(text, "live-b", "B");
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    // SipHash-1-3, zero keys, over "CCTV-1 综合" 0xFF "http://live.example/cctv1.m3u8" 0xFF.
    EXPECT_EQ(a[0].id, "live-a:c9cf8d9435bd3b94");
    EXPECT_EQ(a[1].id, a[0].id);                   // the same channel twice: the same id
    EXPECT_EQ(b[0].id, "live-b:c9cf8d9435bd3b94"); // another source: its own prefix
    EXPECT_EQ(a[0].source_id, "live-a");
    EXPECT_EQ(b[0].source_name, "B");
    EXPECT_NE(channel_fingerprint("ab", "c"), channel_fingerprint("a", "bc")); // the separator counts
}

TEST(M3uAttr, FindsValues) {
    struct Case {
        std::string attrs, key, expected;
    };
    const Case cases[] = {
        {R"(-1 tvg-name="A B")", "tvg-name", "A B"},
        {R"(-1 TVG-NAME="Caps")", "tvg-name", "Caps"},
        {R"(-1 tvg-name="asked in capitals")", "TVG-Name", "asked in capitals"},
        {R"(-1 xtvg-name="glued" tvg-name="real")", "tvg-name", "real"},
        {R"(-1 tvg-name="open tvg-name="second")", "tvg-name", "open tvg-name="}, // the next same quote closes
        {R"(-1 tvg-name='open tvg-name="second")", "tvg-name", "second"}, // an unclosed quote gives up the match
        {R"(-1 tvg-name=  "  padded  ")", "tvg-name", "padded"},
        {"-1\ttvg-name=bare rest", "tvg-name", "bare"},
        {"-1\vtvg-name=x", "tvg-name", ""}, // vertical tab does not separate
        {"tvg-name=first", "tvg-name", "first"},
        {"-1 tvg-name=", "tvg-name", ""},
        {"-1 tvg-name", "tvg-name", ""},
        {"-1 group-title=\"\"", "group-title", ""},
        {R"(-1 tvg-id="a\"b")", "tvg-id", "a\\"}, // no unescaping
    };
    for (const auto& c : cases) EXPECT_EQ(m3u_attr(c.attrs, c.key), c.expected) << c.attrs;
}

} // namespace
