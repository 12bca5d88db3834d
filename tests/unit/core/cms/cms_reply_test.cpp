// Collection-site replies without the network: addresses, reply clean-up, lists, refusals, failure texts.
#include "kelvo/core/cms.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace kelvo::core;
using nlohmann::json;

// "ok:<dump>" for a value, "err:<display text>" for a failure.
template <class T> std::string outcome(const kelvo::Result<T, CmsError>& r, std::string (*show)(const T&)) {
    // Folding success and failure into one string lets a table hold both in a single column. show
    // runs only on success, so value() is not touched on an error.
    return r.ok() ? "ok:" + show(r.value()) : "err:" + r.error().display();
}
std::string show_json(const json& j) { return j.dump(); }
// The count comes first, then the ids in order: items 1 and 2 give "2 1 2" and no items give "0".
// An expected "ok:1 9" therefore means one item whose id is 9.
std::string show_items(const std::vector<VodItem>& items) {
    std::string out = std::to_string(items.size());
    for (const auto& i : items) out += " " + i.id;
    return out;
}
// Two classes give "1=a,2=b". No classes give an empty string, so a bare "ok:" in the tables is a
// success with nothing in it.
std::string show_classes(const std::vector<VodClass>& classes) {
    std::string out;
    for (const auto& c : classes) out += (out.empty() ? "" : ",") + c.type_id + "=" + c.type_name;
    return out;
}

// The joining character depends on how the site address ends: "?" if it has none yet, "&" after an
// existing parameter, and nothing after a trailing "?" or "&". White space around the address is
// trimmed. Parameters already there are kept, with no merging of equal names.
TEST(BuildQueryUrl, JoinsAndEncodesPairs) {
    struct Case {
        std::string site;
        QueryPairs pairs;
        std::string expected;
    };
    // Values are form-encoded by UTF-8 byte with upper-case hex: "流" is the bytes E6 B5 81 and
    // becomes %E6%B5%81. A space becomes "+", the characters * - . _ stay, and "~" and "/" are
    // escaped.
    const Case cases[] = {
        {"http://a.example/api.php", {{"ac", "videolist"}, {"pg", "1"}}, "http://a.example/api.php?ac=videolist&pg=1"},
        {"  http://a.example/api.php/provide/vod/\t",
         {{"ac", "list"}},
         "http://a.example/api.php/provide/vod/?ac=list"},
        {"http://a.example/?key=1", {{"ac", "list"}}, "http://a.example/?key=1&ac=list"},
        {"http://a.example/?", {{"ac", "list"}}, "http://a.example/?ac=list"},
        {"http://a.example/?key=1&", {{"ac", "list"}}, "http://a.example/?key=1&ac=list"},
        {"http://a.example/?ac=detail", {{"ac", "list"}}, "http://a.example/?ac=detail&ac=list"}, // sent twice
        {"", {{"ac", "list"}}, "?ac=list"},
        {"http://a.example/",
         {{"wd", "流浪 地球 2"}, {"pg", "1"}},
         "http://a.example/?wd=%E6%B5%81%E6%B5%AA+%E5%9C%B0%E7%90%83+2&pg=1"},
        {"http://a.example/", {{"wd", "a&b=c*-._~/"}}, "http://a.example/?wd=a%26b%3Dc*-._%7E%2F"},
    };
    for (const auto& c : cases) EXPECT_EQ(build_query_url(c.site, c.pairs), c.expected) << c.site;
}

// The expected results fit a cut from the first "{" to the last "}" before parsing, which removes
// callback names, byte order marks and trailing text. Text without braces is read whole, so plain
// arrays and numbers pass. The error texts are compared in full, line and column included, so a
// change in the parser's positions shows up here.
TEST(ReadJsonReply, CleansAndParses) {
    struct Case {
        std::string body, expected;
    };
    // The array of two objects is cut to {"a":1},{"b":2}: the first object ends at column 7, so
    // the comma at column 8 is the trailing character. The explicit length 15 keeps the NUL and
    // what follows it in the string, 7 + 1 + 7 bytes. In the depth rows {"a": fills five columns,
    // so column 133 is the 128th bracket, while 100 brackets still pass.
    const Case cases[] = {
        {R"({"a":1})", R"(ok:{"a":1})"},
        {R"(jQuery123({"a":1});)", R"(ok:{"a":1})"},                      // callback wrapper
        {"\xEF\xBB\xBF\n\n  {\"a\":1}\n<!-- stray -->", R"(ok:{"a":1})"}, // mark, blank lines, trailer
        {" \xEF\xBB\xBF\xEF\xBB\xBF {\"a\":[]} ", R"(ok:{"a":[]})"},
        {"[1,2]", "ok:[1,2]"}, // no braces: read whole
        {"42", "ok:42"},
        {"<html><body>502 Bad Gateway</body></html>",
         "err:接口返回异常: 响应解析失败: expected value at line 1 column 1"},
        {R"([{"a":1},{"b":2}])", "err:接口返回异常: 响应解析失败: trailing characters at line 1 column 8"},
        {"", "err:接口返回异常: 响应解析失败: EOF while parsing a value at line 1 column 0"},
        {"{\"a\":\"\xFF\"}", "ok:{\"a\":\"\xEF\xBF\xBD\"}"}, // invalid UTF-8 replaced
        // No JSON, though a lenient reader would stop at the NUL or take any depth.
        {std::string("{\"a\":1}\0{\"b\":2}", 15),
         "err:接口返回异常: 响应解析失败: trailing characters at line 1 column 8"},
        {"{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}",
         "err:接口返回异常: 响应解析失败: recursion limit exceeded at line 1 column 133"},
        {"{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}",
         "ok:{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(read_json_reply(c.body), show_json), c.expected) << c.body;
}

// A top-level "list" array is taken first, then the one inside "data". With neither, the reply's
// msg becomes the error text, or a stock text if msg is empty or no string. An empty array is a
// success, and the item without a name in the first row is dropped, not reported.
TEST(ParseVodList, FindsTheItemArray) {
    struct Case {
        std::string reply, expected;
    };
    const Case cases[] = {
        {R"({"list":[{"vod_id":1,"vod_name":"a"},{"vod_id":2}]})", "ok:1 1"},
        {R"({"list":[]})", "ok:0"},
        {R"({"code":0,"msg":"no","list":[{"vod_id":1,"vod_name":"a"}]})", "ok:1 1"}, // code is not read here
        {R"({"data":{"list":[{"vod_id":5,"vod_name":"a"}]}})", "ok:1 5"},
        {R"({"list":"x","data":{"list":[{"vod_id":6,"vod_name":"a"}]}})", "ok:1 6"}, // a non-array list is absent
        {R"({"data":[{"list":[]}],"msg":"坏了"})", "err:接口返回异常: 坏了"},
        {R"({"code":0,"msg":"该站维护中"})", "err:接口返回异常: 该站维护中"},
        {R"({"msg":""})", "err:接口返回异常: 接口未返回 list 字段"},
        {R"({"msg":7})", "err:接口返回异常: 接口未返回 list 字段"},
        {R"([{"list":[]}])", "err:接口返回异常: 接口未返回 list 字段"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(parse_vod_list(json::parse(c.reply)), show_items), c.expected) << c.reply;
}

// The code is judged before the list: an integer other than 1 refuses the reply even when items
// come with it, as the -7 row shows. A refusal whose msg says that nothing was found becomes an
// empty success, "ok:0", while others keep both code and msg in the error.
TEST(ReadSearchReply, RefusalsAndEmptyResults) {
    // A fragment without outer braces, so that each row can put its own code in front of it. Its
    // single item reads as "ok:1 9".
    const std::string list = R"("list":[{"vod_id":9,"vod_name":"a"}])";
    struct Case {
        std::string reply, expected;
    };
    // A missing or null msg gets the stock refusal text, but an empty one stays empty, so that
    // error ends right after "code=0: ". Strings are read as integers too, and "+3" is shown as 3.
    // The limit is 64 bits: -9223372036854775808 still counts as a code, while 9223372036854775808
    // is one past the maximum and leaves the decision to the item array.
    const Case cases[] = {
        {R"({"code":0,"msg":"暂无数据"})", "ok:0"},
        {R"({"code":"0","msg":"没有找到"})", "ok:0"},
        {R"({"code":-2,"msg":"查询无数据"})", "ok:0"},
        {R"({"code":0,"msg":"请求过快"})", "err:接口返回异常: code=0: 请求过快"},
        {R"({"code":-7,"msg":"x",)" + list + "}", "err:接口返回异常: code=-7: x"},
        {R"({"code":0})", "err:接口返回异常: code=0: 接口拒绝请求"},
        {R"({"code":0,"msg":null})", "err:接口返回异常: code=0: 接口拒绝请求"},
        {R"({"code":0,"msg":""})", "err:接口返回异常: code=0: "},
        {R"({"code":"+3","msg":"m"})", "err:接口返回异常: code=3: m"},
        {R"({"code":-9223372036854775808,"msg":"m"})", "err:接口返回异常: code=-9223372036854775808: m"},
        {R"({"code":"-9223372036854775808","msg":"m"})", "err:接口返回异常: code=-9223372036854775808: m"},
        // Codes that are 1 or do not read as an integer: the item array decides.
        {R"({"code":1,)" + list + "}", "ok:1 9"},
        {R"({"code":"1",)" + list + "}", "ok:1 9"},
        {R"({"code":1.0,)" + list + "}", "ok:1 9"},
        {R"({"code":0.0,)" + list + "}", "ok:1 9"},
        {R"({"code":9223372036854775808,)" + list + "}", "ok:1 9"},
        {R"({"code":"9223372036854775808",)" + list + "}", "ok:1 9"},
        {R"({"code":" 0",)" + list + "}", "ok:1 9"},
        {R"({"code":"",)" + list + "}", "ok:1 9"},
        {R"({"code":"-",)" + list + "}", "ok:1 9"},
        {R"({"code":true,)" + list + "}", "ok:1 9"},
        {R"({"code":null,"msg":"维护"})", "err:接口返回异常: 维护"},
        {"{" + list + "}", "ok:1 9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(read_search_reply(json::parse(c.reply)), show_items), c.expected) << c.reply;
    }
}

// Of two classes with the same id the first is kept, and the number 1 and the string "1" are the
// same id. Names are trimmed and a blank one drops its class, as does a missing id. As with items,
// a top-level array comes before the one in "data".
TEST(ParseClassList, ReadsClasses) {
    struct Case {
        std::string reply, expected;
    };
    // An empty msg is passed on as an empty error text here, whereas parse_vod_list puts its stock
    // text in that place.
    const Case cases[] = {
        {R"({"class":[{"type_id":1,"type_name":"电影"},{"type_id":"1","type_name":"重复"},{"type_id":2,"type_name":"  "}]})",
         "ok:1=电影"},
        {R"({"data":{"class":[{"type_id":3,"type_name":" 动漫 "}]}})", "ok:3=动漫"},
        {R"({"class":[],"msg":"x"})", "ok:"},
        {R"({"class":[5,{"type_name":"无编号"},{"type_id":true,"type_name":7}]})", "ok:true=7"},
        {R"({"code":0,"msg":""})", "err:接口返回异常: "},
        {R"({"msg":"关闭"})", "err:接口返回异常: 关闭"},
        {R"({"class":{}})", "err:接口返回异常: 接口未返回 class 字段"},
        {R"("text")", "err:接口返回异常: 接口未返回 class 字段"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(parse_class_list(json::parse(c.reply)), show_classes), c.expected) << c.reply;
    }
}

// The lean reading keeps only what the readers look at; every reader must come to the same result
// on it as on the whole reply, failures included.
TEST(ReadSiteReply, ReadersSeeWhatTheWholeReplyGives) {
    // The two raw literals join into one object, which is used both in a plain body and in one
    // wrapped in a callback.
    const std::string item =
        R"({"vod_id":1,"vod_name":"<b>甲</b>","vod_score":8,"vod_year":"2020年","vod_pic":"/p.jpg",)"
        R"("vod_play_from":"a","vod_play_url":"1$http://x/1.m3u8","vod_content":"<p>c</p>"})";
    // Many rows repeat a key, often with a value of another type the second time, because a
    // reading that drops fields must still settle on the same occurrence as the whole tree. In one
    // of the deep rows the nesting sits under "x", a key no reader takes: a skipped value must
    // pass or fail just as a stored one does. The explicit length carries the text behind the NUL
    // into the string.
    const std::string bodies[] = {
        "{\"code\":1,\"list\":[" + item + "]}",
        R"({"list":[{},{},[],7,null,{"vod_id":2},{"vod_name":"乙"},{"vod_id":null,"vod_name":"丙"}]})",
        R"({"list":[{"vod_id":3,"vod_name":"丁","vod_id":4,"extra":{"vod_id":9},"vod_actor":["x"],"vod_area":{"a":1}}]})",
        R"({"list":[{"vod_id":5,"vod_name":{"x":1}},{"vod_id":6,"vod_name":"戊","vod_name":[1]}]})",
        R"({"list":[{"vod_id":7,"vod_name":"己","vod_pic":null,"vod_pic_thumb":"//t.jpg","vod_douban_score":7.86}]})",
        R"({"list":[{"vod_id":1.5e3,"vod_name":true,"vod_year":2021,"vod_score":-1,"vod_douban_score":"9"}]})",
        R"({"list":"x","data":{"list":[{"vod_id":8,"vod_name":"庚"}],"class":[{"type_id":1,"type_name":"a"}]}})",
        R"({"list":[{"vod_id":1,"vod_name":"a"}],"list":{"vod_id":2}})",
        R"({"data":{"list":[]},"data":5,"msg":"坏了"})",
        R"({"data":[{"list":[]}],"msg":"坏了","msg":["x"]})",
        R"({"code":0,"msg":"暂无数据","list":[{"vod_id":1,"vod_name":"a"}]})",
        R"({"code":"-3","code":[1],"msg":"m","list":[]})",
        R"({"code":{"a":1},"msg":"m"})",
        R"({"code":0,"msg":"请求过快","msg":"暂无"})",
        R"({"class":[{"type_id":1,"type_name":"电影"},{"type_id":"1","type_name":"重复"},{"type_id":2,"type_name":"  "}]})",
        R"({"class":[5,{"type_name":"无编号"},{"type_id":true,"type_name":7},{"type_id":[1],"type_name":"x"}]})",
        R"({"class":{},"data":{"class":[{"type_id":3,"type_name":" 动漫 "}]}})",
        R"({"other":{"list":[{"vod_id":1,"vod_name":"a"}]},"deep":[[[[{"code":0}]]]]})",
        R"([{"list":[{"vod_id":1,"vod_name":"a"}]}])",
        R"("text")",
        "42",
        "callback({\"list\":[" + item + "]});",
        "\xEF\xBB\xBF {\"list\":[{\"vod_id\":1,\"vod_name\":\"\xFF\"}]}",
        R"({"list":[{"vod_id":1,"vod_name":"a"}]} trailing)",
        std::string("{\"list\":[{\"vod_id\":1,\"vod_name\":\"a\"}]}\0{}", 42),
        "{\"list\":" + std::string(120, '[') + std::string(120, ']') + "}",
        "{\"list\":[{\"vod_id\":1,\"vod_name\":\"a\",\"x\":" + std::string(99, '[') + std::string(99, ']') + "}]}",
        "<html>502</html>",
        "",
    };
    // Shows only the count, since the items themselves are compared field by field through VodItem
    // equality below.
    auto full_items = [](const kelvo::Result<std::vector<VodItem>, CmsError>& r) {
        return r.ok() ? "ok:" + std::to_string(r.value().size()) : "err:" + r.error().display();
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body);
        auto whole = read_json_reply(body);
        auto kept = read_site_reply(body);
        // Both results must agree before either is dereferenced. A mismatch ends the whole test,
        // so the bodies after it are not tried.
        ASSERT_EQ(whole.ok(), kept.ok());
        if (!whole.ok()) {
            EXPECT_EQ(kept.error().display(), whole.error().display());
            continue;
        }
        // All three readers run on each parsed body, whatever it was meant for, so a class reply
        // read as an item list must also fail with the same text on both sides.
        auto list_whole = parse_vod_list(*whole), list_kept = parse_vod_list(*kept);
        EXPECT_EQ(full_items(list_kept), full_items(list_whole));
        // The values may be read only when both sides succeeded; a difference between success and
        // failure has already been reported by the line before.
        if (list_whole.ok() && list_kept.ok()) EXPECT_EQ(list_kept.value(), list_whole.value());
        auto search_whole = read_search_reply(*whole), search_kept = read_search_reply(*kept);
        EXPECT_EQ(full_items(search_kept), full_items(search_whole));
        if (search_whole.ok() && search_kept.ok()) EXPECT_EQ(search_kept.value(), search_whole.value());
        EXPECT_EQ(outcome(parse_class_list(*kept), show_classes), outcome(parse_class_list(*whole), show_classes));
    }
}

// A reply of a million empty items holds nothing of use: none of them is kept while it is read.
TEST(ReadSiteReply, DropsWhatNoReaderTakes) {
    // Builds a million empty objects followed by one usable item. The comma goes before each
    // element but the first, and the appended tail brings its own.
    std::string body = R"({"code":1,"list":[)";
    for (int i = 0; i < 1'000'000; ++i) body += i ? ",{}" : "{}";
    body += R"(,{"vod_id":1,"vod_name":"a","vod_x":"y"}],"page":{"n":[1,2,3]}})";
    auto kept = read_site_reply(body);
    ASSERT_TRUE(kept);
    // The tree itself is compared, because parse_vod_list would skip empty items anyway and hide
    // that they had been stored. "vod_x" and "page" must be gone too.
    EXPECT_EQ(kept->dump(), R"({"code":1,"list":[{"vod_id":1,"vod_name":"a"}]})");
}

// Network failures put a prefix before HttpError::describe(), reply failures put another before
// the given text, and not_found has a fixed text. The expectation calls describe() itself, so its
// wording is not pinned here.
TEST(CmsError, DisplayTexts) {
    HttpError http;
    http.kind = HttpErrorKind::send;
    http.url = "http://127.0.0.1:9/api.php?ac=list";
    EXPECT_EQ(CmsError::network(http).display(), "网络请求失败: " + http.describe());
    EXPECT_EQ(CmsError::reply("HTTP 503").display(), "接口返回异常: HTTP 503");
    EXPECT_EQ(CmsError::not_found().display(), "未找到该影片");
}

} // namespace
