// Playlist rewriting, media types and the image-cache helpers of the media proxy.
#include "image/image_cache.hpp"
#include "kelvo/server/stream/playlist_rewrite.hpp"

#include "kelvo/core/url.hpp"

#include <gtest/gtest.h>

namespace kelvo::server {
namespace {

// Builds the expected proxy address with stream_url, so the table below tests which references are
// picked and how they resolve. The encoding itself is fixed by a literal in the test after it.
std::string proxied(std::string_view url) { return stream::stream_url(url); }

TEST(RewritePlaylist, Table) {
    const std::string base = "https://cdn.example.com/live/index.m3u8?token=1";
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // Each output line ends in a single "\n": CRLF is reduced to it, and a last line without one
    // gains it. Empty input holds no line and stays empty. Tag lines change only inside a closed,
    // upper-case URI="..." attribute; other lines that aren't blank are trimmed and resolved as
    // addresses.
    const std::vector<Case> cases = {
        {"relative segment", "#EXTM3U\n#EXTINF:10,\nseg-001.ts\n",
         "#EXTM3U\n#EXTINF:10,\n" + proxied("https://cdn.example.com/live/seg-001.ts") + "\n"},
        {"absolute and path-absolute lines", "http://other.example.com/a.ts\n/root/b.ts\n",
         proxied("http://other.example.com/a.ts") + "\n" + proxied("https://cdn.example.com/root/b.ts") + "\n"},
        {"key keeps method and IV", "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\",IV=0x1234\n",
         "#EXT-X-KEY:METHOD=AES-128,URI=\"" + proxied("https://cdn.example.com/live/key.bin") + "\",IV=0x1234\n"},
        {"empty URI is the playlist itself", "#EXT-X-MAP:URI=\"\"\n",
         "#EXT-X-MAP:URI=\"" + proxied("https://cdn.example.com/live/index.m3u8?token=1") + "\"\n"},
        {"two URI attributes on one line", "#EXT-X-X:URI=\"a.m3u8\",B=1,URI=\"b.m3u8\"\n",
         "#EXT-X-X:URI=\"" + proxied("https://cdn.example.com/live/a.m3u8") + "\",B=1,URI=\"" +
             proxied("https://cdn.example.com/live/b.m3u8") + "\"\n"},
        {"no closing quote", "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\n", "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\n"},
        {"lower-case attribute untouched", "#EXT-X-KEY:METHOD=AES-128,uri=\"key.bin\"\n",
         "#EXT-X-KEY:METHOD=AES-128,uri=\"key.bin\"\n"},
        {"CRLF, trailing spaces, empty lines, no final newline", "#EXTM3U\r\n\r\n  seg.ts  \r\n#END",
         "#EXTM3U\n\n" + proxied("https://cdn.example.com/live/seg.ts") + "\n#END\n"},
        {"empty input", "", ""},
        {"only a newline", "\n", "\n"},
        {"unicode white space trimmed", "\xE3\x80\x80seg.ts\xC2\xA0\n",
         proxied("https://cdn.example.com/live/seg.ts") + "\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stream::rewrite_playlist(c.input, base), c.expected) << c.name;
    }
}

// Dots and hyphens are encoded too, though many URL encoders leave them: "seg-001.ts" becomes
// "seg%2D001%2Ets", with upper-case hex digits.
TEST(RewritePlaylist, EncodesEveryByteButLettersAndDigits) {
    std::string out = stream::rewrite_playlist("seg-001.ts\n", "http://h.example/p/list.m3u8");
    EXPECT_EQ(out, "/api/stream?url=http%3A%2F%2Fh%2Eexample%2Fp%2Fseg%2D001%2Ets\n");
}

// Plain relative names take a shortcut past the URL parser; whatever road a reference takes, the
// line must come out as the general resolver has it, for bases of every shape.
TEST(RewritePlaylist, EveryReferenceMatchesTheGeneralResolver) {
    // The shapes include a base with no path, one with user and password, a default port, dot
    // segments, slashes inside the query, an IPv6 host, and raw spaces with non-ASCII text.
    const std::vector<std::string> bases = {
        "https://cdn.example.com/live/sub/index.m3u8?token=1#frag",
        "http://H.Example.COM:80/a/b",
        "http://h.example",
        "https://u:p@h.example/x/y.m3u8",
        "http://127.0.0.1:9/p/%7Ea/q.m3u8",
        "HTTP://h.example:8080/a/../b/./c.m3u8?x=/y/z",
        "http://[::1]:8080/dir/",
        "http://h.example/a b/视频/list.m3u8",
    };
    // Apart from plain names, the list holds those that only look plain: dots that are or aren't
    // dot segments, a broken percent escape, a colon that could end a scheme, and a backslash.
    const std::vector<std::string> refs = {
        "seg-001.ts",
        "720p/index.m3u8?t=1&x=2",
        "a//b.ts",
        "seg%20x.ts",
        "seg%zz.ts",
        "a.ts?",
        "...",
        "..a/b",
        "a/..",
        "./a.ts",
        "a/./b.ts",
        "../a.ts",
        "v1/~u/$x(1)*+,;=!.ts",
        "seg.ts?x=a/../b",
        "seg.ts?q?r",
        "/root.ts",
        "//other.example/x.ts",
        "?only=query",
        "#frag",
        "seg.ts#t",
        "HTTPS://Other.Example:443/A.ts",
        "seg 1.ts",
        "视频.ts",
        "a:b.ts",
        "a@b.ts",
        "it's.ts",
        "a\\b.ts",
    };
    for (const auto& base : bases) {
        for (const auto& ref : refs) {
            // The general resolver serves as the yardstick. Where it gives no result, the
            // reference is expected to come out unchanged.
            auto resolved = core::resolve_url(base, ref);
            std::string line = resolved ? stream::stream_url(*resolved) : ref;
            // front() needs at least one character, so an empty string must not be added to the
            // references.
            if (ref.front() != '#') { // as a line of its own, "#…" is a comment
                EXPECT_EQ(stream::rewrite_playlist(ref + "\n", base), line + "\n") << base << " + " << ref;
            }
            // Inside the attribute "#frag" is an ordinary reference, so this form is checked for
            // the whole list.
            EXPECT_EQ(stream::rewrite_playlist("#EXT-X-MAP:URI=\"" + ref + "\"\n", base),
                      "#EXT-X-MAP:URI=\"" + line + "\"\n")
                << base << " + " << ref;
        }
    }
}

TEST(RewritePlaylist, UnresolvableLineKept) {
    // A base that is no absolute URL leaves relative lines as they are.
    EXPECT_EQ(stream::rewrite_playlist("seg.ts\n", "not a url"), "seg.ts\n");
}

// The path has to end in the extension: "/a/seg.ts/" with its closing slash gets the general type.
// So does a playlist, which has no media type of its own here.
TEST(MediaTypeForPath, Table) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a/seg.ts", "video/mp2t"},
        {"/a/seg.m4s", "video/mp4"},
        {"/a/movie.mp4", "video/mp4"},
        {"/a/audio.aac", "audio/aac"},
        {"/a/k.key", "application/octet-stream"},
        {"/live.flv", "video/x-flv"},
        {"/a/seg.ts/", "application/octet-stream"},
        {"", "application/octet-stream"},
        {"/index.m3u8", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(stream::media_type_for_path(path), type) << path;
}

// The literal pins the key function, so a change in how keys are computed shows up here. A key has
// 16 characters, and addresses that differ only in the case of the host get different keys, so the
// address isn't normalised first.
TEST(ImageCacheKey, KnownValues) {
    EXPECT_EQ(image::image_cache_key("abc"), "ef09e0f4895a251d");
    EXPECT_EQ(image::image_cache_key("abc").size(), 16u);
    EXPECT_NE(image::image_cache_key("https://a.example/x.jpg"), image::image_cache_key("https://A.example/x.jpg"));
}

// The second row has the douban name only in its query and still gets the douban page, so the
// match isn't limited to the host. Other addresses give their own scheme and host, lower-cased and
// without the port, followed by a slash. Text that doesn't parse gives an empty referer.
TEST(ImageReferer, Table) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://img1.doubanio.com/view/photo/p1.jpg", "https://movie.douban.com/"},
        {"https://img.example.com/a.jpg?from=douban.com", "https://movie.douban.com/"},
        {"http://img.example.com:8080/a.jpg", "http://img.example.com/"},
        {"https://IMG.Example.com/a.jpg", "https://img.example.com/"},
        {"not a url", ""},
    };
    for (const auto& [url, referer] : cases) EXPECT_EQ(image::image_referer(url), referer) << url;
}

// Parameters after ";" are cut off, then the rest is trimmed and lower-cased. In the last row the
// space before ";" goes, but the one inside "image/ png" stays. Types outside image/, and values
// with a control byte, become image/jpeg.
TEST(ImageContentType, Table) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"image/png", "image/png"},
        {"IMAGE/WebP; charset=binary", "image/webp"},
        {"text/html; charset=utf-8", "image/jpeg"},
        {"", "image/jpeg"},
        {"image/png\x01", "image/jpeg"},
        {"image/ png ;q=1", "image/ png"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(image::image_content_type(in), out) << in;
}

} // namespace
} // namespace kelvo::server
