// Playlist rewriting, media types and the image-cache helpers of the media proxy.
#include "kelvo/server/media/image_cache.hpp"
#include "kelvo/server/media/playlist_rewrite.hpp"

#include <gtest/gtest.h>

namespace kelvo::server::media {
namespace {

std::string proxied(std::string_view url) { return stream_url(url); }

TEST(RewritePlaylist, Table) {
    const std::string base = "https://cdn.example.com/live/index.m3u8?token=1";
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"relative segment", "#EXTM3U\n#EXTINF:10,\nseg-001.ts\n",
         "#EXTM3U\n#EXTINF:10,\n" + proxied("https://cdn.example.com/live/seg-001.ts") + "\n"},
        {"absolute and path-absolute lines", "http://other.example.com/a.ts\n/root/b.ts\n",
         proxied("http://other.example.com/a.ts") + "\n" + proxied("https://cdn.example.com/root/b.ts") + "\n"},
        {"key keeps method and IV",
         "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\",IV=0x1234\n",
         "#EXT-X-KEY:METHOD=AES-128,URI=\"" + proxied("https://cdn.example.com/live/key.bin") + "\",IV=0x1234\n"},
        {"empty URI is the playlist itself", "#EXT-X-MAP:URI=\"\"\n",
         "#EXT-X-MAP:URI=\"" + proxied("https://cdn.example.com/live/index.m3u8?token=1") + "\"\n"},
        {"two URI attributes on one line", "#EXT-X-X:URI=\"a.m3u8\",B=1,URI=\"b.m3u8\"\n",
         "#EXT-X-X:URI=\"" + proxied("https://cdn.example.com/live/a.m3u8") + "\",B=1,URI=\"" +
             proxied("https://cdn.example.com/live/b.m3u8") + "\"\n"},
        {"no closing quote", "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\n",
         "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\n"},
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
        EXPECT_EQ(rewrite_playlist(c.input, base), c.expected) << c.name;
    }
}

TEST(RewritePlaylist, EncodesEveryByteButLettersAndDigits) {
    std::string out = rewrite_playlist("seg-001.ts\n", "http://h.example/p/list.m3u8");
    EXPECT_EQ(out, "/api/stream?url=http%3A%2F%2Fh%2Eexample%2Fp%2Fseg%2D001%2Ets\n");
}

TEST(RewritePlaylist, UnresolvableLineKept) {
    // A base that is no absolute URL leaves relative lines as they are.
    EXPECT_EQ(rewrite_playlist("seg.ts\n", "not a url"), "seg.ts\n");
}

TEST(MediaTypeForPath, Table) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a/seg.ts", "video/mp2t"},       {"/a/seg.m4s", "video/mp4"},
        {"/a/movie.mp4", "video/mp4"},     {"/a/audio.aac", "audio/aac"},
        {"/a/k.key", "application/octet-stream"}, {"/live.flv", "video/x-flv"},
        {"/a/seg.ts/", "application/octet-stream"}, {"", "application/octet-stream"},
        {"/index.m3u8", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(media_type_for_path(path), type) << path;
}

TEST(ImageCacheKey, KnownValues) {
    EXPECT_EQ(image_cache_key("abc"), "ef09e0f4895a251d");
    EXPECT_EQ(image_cache_key("abc").size(), 16u);
    EXPECT_NE(image_cache_key("https://a.example/x.jpg"), image_cache_key("https://A.example/x.jpg"));
}

TEST(ImageReferer, Table) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://img1.doubanio.com/view/photo/p1.jpg", "https://movie.douban.com/"},
        {"https://img.example.com/a.jpg?from=douban.com", "https://movie.douban.com/"},
        {"http://img.example.com:8080/a.jpg", "http://img.example.com/"},
        {"https://IMG.Example.com/a.jpg", "https://img.example.com/"},
        {"not a url", ""},
    };
    for (const auto& [url, referer] : cases) EXPECT_EQ(image_referer(url), referer) << url;
}

TEST(ImageContentType, Table) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"image/png", "image/png"},
        {"IMAGE/WebP; charset=binary", "image/webp"},
        {"text/html; charset=utf-8", "image/jpeg"},
        {"", "image/jpeg"},
        {"image/png\x01", "image/jpeg"},
        {"image/ png ;q=1", "image/ png"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(image_content_type(in), out) << in;
}

} // namespace
} // namespace kelvo::server::media
