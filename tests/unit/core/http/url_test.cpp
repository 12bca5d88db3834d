// URL normalising and resolving as a browser does it, form encoding, and text decoding by charset.
#include "kelvo/core/http_client.hpp"
#include "kelvo/core/url.hpp"

#include <gtest/gtest.h>

using namespace kelvo;

namespace {

TEST(Url, NormalisesLikeABrowser) {
    struct Case {
        const char* in;
        const char* out; // nullptr: refused
    } cases[] = {
        {"HTTP://Example.COM:80/a/./b/../c", "http://example.com/a/c"},
        {"https://h.com:443", "https://h.com/"},
        {"http://h.com:8080/x?y=1#f", "http://h.com:8080/x?y=1#f"},
        {"http://h/sp ace/é?q=a b&w=你", "http://h/sp%20ace/%C3%A9?q=a%20b&w=%E4%BD%A0"},
        {"http://h/%7Efoo?a=%2F", "http://h/%7Efoo?a=%2F"}, // existing escapes stay as they are
        {"  http://h/x \n", "http://h/x"},
        // Braces and backtick are encoded in the path, the apostrophe in the query, the backtick in
        // the fragment; the query keeps its backtick and braces.
        {"http://h/a{b}`c?x='y'&z=`{}#f `g'", "http://h/a%7Bb%7D%60c?x=%27y%27&z=`{}#f%20%60g'"},
        {"http://h/a\tb\nc\r", "http://h/abc"},         // tabs and line breaks dropped
        {"http:\\\\H\\a\\b?c\\d", "http://h/a/b?c\\d"}, // backslash is "/" before the query
        {"http://例子.COM/x", "http://xn--fsqu00a.com/x"},
        {"http://[FE80::0001]:80/x", "http://[fe80::1]/x"},
        {"http://User:Pa%20ss@Host.COM:80/", "http://User:Pa%20ss@host.com/"},
        {"HTTPS://h?q", "https://h/?q"},
        {"http://h/x?#", "http://h/x?#"}, // empty query and fragment keep their marks
        {"http://h/x?a#", "http://h/x?a#"},
        {"file:///etc/passwd", "file:///etc/passwd"},
        {"example.com/x", nullptr},
        {"http://", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto r = core::normalize_url(c.in);
        if (!c.out) {
            EXPECT_FALSE(r.ok()) << c.in;
            continue;
        }
        ASSERT_TRUE(r.ok()) << c.in << ": " << r.error();
        EXPECT_EQ(*r, c.out) << c.in;
    }
}

TEST(Url, ResolvesReferences) {
    const char* base = "http://a.com/b/c/d.m3u8?q=1#frag";
    struct Case {
        const char* ref;
        const char* out;
    } cases[] = {
        {"seg1.ts", "http://a.com/b/c/seg1.ts"},
        {"./g/h.ts?x=1", "http://a.com/b/c/g/h.ts?x=1"},
        {"../../../g.ts", "http://a.com/g.ts"},
        {"/abs/k.key", "http://a.com/abs/k.key"},
        {"//cdn.b.com/p.ts", "http://cdn.b.com/p.ts"},
        {"https://X.com:443/v.m3u8", "https://x.com/v.m3u8"},
        {"?y=2", "http://a.com/b/c/d.m3u8?y=2"},
        {"#s", "http://a.com/b/c/d.m3u8?q=1#s"},
        {"", "http://a.com/b/c/d.m3u8?q=1"},
        {"a b.ts", "http://a.com/b/c/a%20b.ts"},
        {"..\\x\\y.ts", "http://a.com/b/x/y.ts"},
        {"//HOST:80", "http://host/"},
        {"g?", "http://a.com/b/c/g?"},
        {"?#x", "http://a.com/b/c/d.m3u8?#x"},
        {"//u@[::1]:8080/p", "http://u@[::1]:8080/p"},
    };
    for (const auto& c : cases) {
        auto r = core::resolve_url(base, c.ref);
        ASSERT_TRUE(r.ok()) << c.ref << ": " << r.error();
        EXPECT_EQ(*r, c.out) << c.ref;
    }
    EXPECT_FALSE(core::resolve_url("not a url", "x").ok());
}

TEST(Url, FormEncodingAndDecoding) {
    EXPECT_EQ(core::form_urlencode("a b&c=d/é*-._~"), "a+b%26c%3Dd%2F%C3%A9*-._%7E");
    EXPECT_EQ(core::form_encode({{"ac", "videolist"}, {"wd", "你 好"}, {"pg", "1"}}),
              "ac=videolist&wd=%E4%BD%A0+%E5%A5%BD&pg=1");
    EXPECT_EQ(core::percent_decode("a+b%20c%zz%4", true), "a b c%zz%4");
    EXPECT_EQ(core::percent_decode("a+b%2B"), "a+b+");
    EXPECT_EQ(core::url_scheme("HTTPS://x"), "https");
    EXPECT_EQ(core::url_scheme("127.0.0.1:80/x"), "");
}

TEST(TextDecoding, Utf8WithMaximalSubpartReplacement) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain 中文", "plain 中文"},
        {"\xEF\xBB\xBFkeep", "\xEF\xBB\xBFkeep"},
        {"a\xFF"
         "b",
         "a\uFFFDb"},
        {"\xE4\xBD", "\uFFFD"}, // a cut sequence is one replacement
        {"\xE4\xBD"
         "x",
         "\uFFFDx"},
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},           // surrogates are not UTF-8
        {"\xC0\xAF", "\uFFFD\uFFFD"},                     // overlong form
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(core::utf8_lossy(c.in), c.out) << c.in;
}

TEST(TextDecoding, ByTheCharsetOfTheContentType) {
    struct Case {
        std::string bytes, content_type, out;
    } cases[] = {
        {"\xC4\xE3\xBA\xC3", "text/html; charset=GBK", "你好"},
        {"\xC4\xE3\xBA\xC3", "text/html; Charset=\"gb2312\"", "你好"},
        {"\x95\x32\x82\x36", "text/plain;charset=gb18030", "\xF0\xA0\x80\x80"}, // U+20000, four bytes
        {"caf\xE9", "text/plain; charset=iso-8859-1", "café"},
        {"\xC4\xE3", "text/plain", "\uFFFD\uFFFD"},                  // no charset: UTF-8
        {"ok \xFF", "text/plain; charset=no-such-set", "ok \uFFFD"}, // unknown: UTF-8
        {"\x81\x20", "text/plain; charset=gbk", "\uFFFD "},          // invalid pair replaced
    };
    for (const auto& c : cases) EXPECT_EQ(core::decode_text(c.bytes, c.content_type), c.out) << c.content_type;
}

} // namespace
