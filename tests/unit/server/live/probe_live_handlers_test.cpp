// The single probe, probe-all and the live channel list called directly against fixture sites.
#include "../http/handler_harness.hpp"

#include "http/reply.hpp"
#include "http/reply_bodies.hpp"
#include "kelvo/core/http_client.hpp"
#include "kelvo/core/m3u.hpp"
#include "kelvo/test/fixture_server.hpp"

#include <functional>
#include <future>
#include <regex>
#include <string>
#include <vector>

namespace {
using namespace kelvo;
using namespace std::chrono_literals;
using server::Response;
using test::FixtureReply;

// Only the first entry names a group and only the third has a tvg-id, so the expected replies also
// show the defaults: group "其他" and an empty tvgId.
const char* kPlaylist =
    "#EXTM3U\n#EXTINF:-1 group-title=\"News\",CCTV-1\nhttp://tv.test/1.m3u8\n"
    "#EXTINF:-1,CCTV-2\nhttp://tv.test/2.m3u8\n#EXTINF:-1 tvg-id=\"c3\",CCTV-3\nhttp://tv.test/3.m3u8\n";

// Latencies and channel ids vary from run to run; everything else is compared exactly.
std::string steady(std::string_view text) {
    std::string body(text);
    // The raw string needs its own delimiter, re, because the pattern contains a parenthesis
    // followed by a quote, which would end a plain one.
    body = std::regex_replace(body, std::regex(R"re("(latencyMs|tookMs)":\d+)re"), "\"$1\":0");
    // For example "id":"a:0123456789abcdef" becomes "id":"a:#". Plain source ids such as "id":"a"
    // have no colon and 16 hex digits, so they stay and are compared as they are.
    return std::regex_replace(body, std::regex(R"re("id":"([^":]+):[0-9a-f]{16}")re"), "\"id\":\"$1:#\"");
}

class ProbeAndLive : public ::testing::Test {
  protected:
    void SetUp() override {
        // The tests configure just /vod.php; the query in this route is what the probe appends to
        // the address.
        site.route("/vod.php?ac=videolist&pg=1",
                   FixtureReply::json(R"({"list":[{"vod_id":1,"vod_name":"Alpha"},{"vod_id":2,"vod_name":"Beta"}]})"));
        site.route("/empty.php", FixtureReply::json(R"({"list":[]})"));
        site.route("/a.m3u", FixtureReply::text(kPlaylist));
        site.route("/page.html", FixtureReply::text("<html><body>no playlist</body></html>", "text/html"));
        FixtureReply missing = FixtureReply::text("gone");
        missing.status = 404;
        site.route("/missing.m3u", missing);
        FixtureReply slow = FixtureReply::json(R"({"list":[{"vod_id":1,"vod_name":"Slow"}]})");
        // Long enough for a source listed first to finish after the others, so a reply ordered by
        // completion would show up as wrong.
        slow.delay = 300ms;
        site.route("/slow.php", slow);
    }

    Response probe(const std::string& body) { return h.json(server::probe_handler, "POST", body); }
    Response live(const std::string& query = {}) {
        auto request = test::HandlerHarness::make_request("GET");
        // The text goes in without a leading "?", as the handler expects the raw query.
        request.query_string = query;
        return h.call(server::live_channels_handler, std::move(request));
    }
    // Replaces the whole configuration, so passing {} removes all sources.
    void use_sources(core::SourcesConfig sources) { (void)h.store().replace_sources(std::move(sources)); }

    // Declared before the harness and so destroyed after it: the site is still there while the
    // harness shuts down.
    test::FixtureServer site;
    test::HandlerHarness h;
};

TEST_F(ProbeAndLive, ProbeReportsWhatTheSourceGave) {
    struct Row {
        std::string body;
        std::string reply;
    };
    // A probe that fails still answers 200; the outcome is in "ok", and "sample" is left out when
    // there is nothing to show. The first row's address has spaces around it that must be trimmed,
    // and the third gives the fields by position in an array instead of by name.
    const std::vector<Row> rows = {
        {R"({"kind":"vod","url":"  )" + site.url("/vod.php") + R"(  "})",
         R"({"ok":true,"latencyMs":0,"message":"可用 · 返回 2 条影片","sample":"Alpha"})"},
        {R"({"kind":"vod","url":")" + site.url("/empty.php") + R"(","name":""})",
         R"({"ok":false,"latencyMs":0,"message":"接口正常但没有返回任何影片"})"},
        {R"(["live",")" + site.url("/a.m3u") + R"(",null,null])",
         R"({"ok":true,"latencyMs":0,"message":"可用 · 解析到 3 个频道","sample":"CCTV-1"})"},
        {R"({"kind":"live","url":")" + site.url("/page.html") + R"("})",
         R"({"ok":false,"latencyMs":0,"message":"返回内容不是有效的 M3U 直播源（未解析到频道）"})"},
        {R"({"kind":"live","url":")" + site.url("/missing.m3u") + R"("})",
         R"({"ok":false,"latencyMs":0,"message":"上游返回 HTTP 404"})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        auto reply = probe(row.body);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(steady(reply.body), row.reply);
    }
    auto sent = site.requests();
    ASSERT_FALSE(sent.empty());
    // The first row's request shows the trimmed address with the probe's own query added.
    EXPECT_EQ(sent[0].target, "/vod.php?ac=videolist&pg=1");
}

TEST_F(ProbeAndLive, ProbeRefusals) {
    struct Row {
        std::string body;
        int status;
        std::string reply;
    };
    const std::string address = R"({"error":"请输入以 http:// 或 https:// 开头的地址"})";
    // The first row has both a wrong kind and a wrong address and gets the address error, so the
    // address is checked first. The scheme is matched in lower case only, and an address of spaces
    // is refused like any other without a scheme.
    const std::vector<Row> rows = {
        {R"({"kind":"tv","url":"ftp://x.test/"})", 400, address},
        {R"({"kind":"vod","url":"HTTP://x.test/"})", 400, address},
        {R"({"kind":"vod","url":"   "})", 400, address},
        {R"({"kind":"VOD","url":"http://x.test/"})", 400, R"({"error":"kind 仅支持 vod 或 live"})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        auto reply = probe(row.body);
        EXPECT_EQ(reply.status, row.status);
        EXPECT_EQ(reply.body, row.reply);
    }
    // A missing url, whether in the object or the array form, is refused by the body reader before
    // the handler's own 400 checks.
    EXPECT_EQ(probe(R"({"kind":"vod"})").status, 422);
    EXPECT_EQ(probe(R"(["vod"])").status, 422);
    EXPECT_TRUE(site.requests().empty());
}

TEST_F(ProbeAndLive, ProbeAllListsEverySourceInStoredOrderWithSortedKeys) {
    core::SourcesConfig sources;
    sources.vod.push_back({"v-slow", "Slow", site.url("/slow.php"), true, std::nullopt});
    // Probe-all includes disabled sources too, so this one must appear in the reply with a real
    // result.
    sources.vod.push_back({"v-off", "Off", site.url("/vod.php"), false, std::nullopt});
    // Relies on nothing listening on port 1 of the loopback address, so that the connection fails.
    sources.vod.push_back({"v-down", "Down", "http://127.0.0.1:1/x", true, std::nullopt});
    sources.live.push_back({"l-a", "A", site.url("/a.m3u"), true, std::nullopt});
    use_sources(sources);

    auto reply = h.call(server::probe_all_handler, test::HandlerHarness::make_request("POST"));
    EXPECT_EQ(reply.status, 200);
    const auto body = steady(reply.body);
    const std::string down = "\"message\":\"网络请求失败: ";
    // The text after this prefix is the network layer's own and may differ between systems. The
    // body is therefore compared in two parts, up to the end of the prefix and from the closing
    // quote of the message onward.
    const auto cut = body.find(down);
    ASSERT_NE(cut, std::string::npos) << body;
    // Finds the quote that closes the message; the search starts past the prefix because the
    // prefix has quotes of its own.
    const auto rest = body.find('"', cut + down.size());
    EXPECT_EQ(body.substr(0, cut + down.size()),
              R"({"items":[{"id":"v-slow","name":"Slow","result":{"latencyMs":0,"message":"可用 · 返回 1 条影片",)"
              R"("ok":true,"sample":"Slow"}},{"id":"v-off","name":"Off","result":{"latencyMs":0,)"
              R"("message":"可用 · 返回 2 条影片","ok":true,"sample":"Alpha"}},{"id":"v-down","name":"Down",)"
              R"("result":{"latencyMs":0,)" +
                  down);
    EXPECT_EQ(body.substr(rest),
              R"(","ok":false}},{"id":"l-a","name":"A","result":{"latencyMs":0,"message":"可用 · 解析到 3 个频道",)"
              R"("ok":true,"sample":"CCTV-1"}}],"tookMs":0})");

    use_sources({});
    EXPECT_EQ(steady(h.call(server::probe_all_handler, test::HandlerHarness::make_request("POST")).body),
              R"({"items":[],"tookMs":0})");
}

TEST_F(ProbeAndLive, LiveChannelsJoinEnabledSourcesAndAreCached) {
    core::SourcesConfig sources;
    sources.live.push_back({"a", "A", site.url("/a.m3u"), true, std::nullopt});
    sources.live.push_back({"b", "B", "http://127.0.0.1:1/b.m3u", true, std::nullopt});
    // Shares its address with "a", so fetching it by mistake would raise the request count to
    // four.
    sources.live.push_back({"c", "C", site.url("/a.m3u"), false, std::nullopt});
    sources.live.push_back({"d", "D", site.url("/missing.m3u"), true, std::nullopt});
    sources.live.push_back({"e", "E", site.url("/page.html"), true, std::nullopt});
    use_sources(sources);

    auto reply = live();
    EXPECT_EQ(reply.status, 200);
    // body_bytes() is used because a live reply may hold its text in shared_body and leave body
    // empty.
    const auto body = steady(reply.body_bytes());
    const std::string b_error = R"({"id":"b","name":"B","channels":0,"ok":false,"error":"请求失败: )";
    // Source b's error ends in system-dependent words, so the text is checked up to it and again
    // after it.
    const auto cut = body.find(b_error);
    ASSERT_NE(cut, std::string::npos) << body;
    EXPECT_EQ(
        body.substr(0, cut),
        R"({"channels":[{"id":"a:#","sourceId":"a","sourceName":"A","name":"CCTV-1","group":"News","logo":"",)"
        R"("url":"http://tv.test/1.m3u8","tvgId":""},{"id":"a:#","sourceId":"a","sourceName":"A","name":"CCTV-2",)"
        R"("group":"其他","logo":"","url":"http://tv.test/2.m3u8","tvgId":""},{"id":"a:#","sourceId":"a",)"
        R"("sourceName":"A","name":"CCTV-3","group":"其他","logo":"","url":"http://tv.test/3.m3u8","tvgId":"c3"}],)"
        R"("sources":[{"id":"a","name":"A","channels":3,"ok":true},)");
    // Sources that failed keep their place in the status list with zero channels, while the
    // disabled c is not listed at all.
    EXPECT_TRUE(body.ends_with(
        R"("},{"id":"d","name":"D","channels":0,"ok":false,"error":"上游返回 HTTP 404"},)"
        R"({"id":"e","name":"E","channels":0,"ok":false,"error":"未解析到频道，可能不是有效的 M3U 文件"}]})"))
        << body;
    const auto fetched = site.requests().size();
    EXPECT_EQ(fetched, 3u); // a, d and e; c is disabled

    struct Row {
        std::string query;
        bool fetches;
    };
    // Only the exact values "1" and "true" force a new fetch; "yes" and "TRUE" are answered from
    // the cache like an empty query.
    for (const auto& row : {Row{"", false}, Row{"refresh=yes", false}, Row{"refresh=TRUE", false},
                            Row{"refresh=1", true}, Row{"refresh=true", true}}) {
        SCOPED_TRACE(row.query);
        const auto before = site.requests().size();
        EXPECT_EQ(steady(live(row.query).body_bytes()), body);
        // A refresh costs three requests here, for a, d and e; b's address does not lead to this
        // site.
        EXPECT_EQ(site.requests().size(), before + (row.fetches ? 3 : 0));
    }

    // Moves the state's clock without waiting. The last refresh stored its reply at the unmoved
    // time, so that entry is now 300 seconds old and must be gathered again.
    h.state().clock.advance(300s);
    (void)live();
    // Three requests each for the first call, the two refreshes and the call after the clock
    // moved: 12 = 3 * 4.
    EXPECT_EQ(site.requests().size(), fetched * 4);
}

TEST_F(ProbeAndLive, CachedLiveChannelsAreSharedNotCopied) {
    core::SourcesConfig sources;
    sources.live.push_back({"a", "A", site.url("/a.m3u"), true, std::nullopt});
    use_sources(sources);
    const auto gathered = live();
    const auto first = live();
    const auto second = live();
    ASSERT_TRUE(gathered.shared_body && first.shared_body);
    // shared_body is tested and compared as a pointer, so equality means the same object and not
    // just equal text. Even the reply that did the gathering hands out the object that the cache
    // then serves.
    EXPECT_EQ(first.shared_body, gathered.shared_body);
    EXPECT_EQ(second.shared_body, gathered.shared_body);
    EXPECT_EQ(first.headers.get("Content-Type"), "application/json");
    // The bytes are in shared_body, so a filled body would mean a second copy.
    EXPECT_TRUE(first.body.empty());
}

// Requests that miss the cache or ask for a refresh while a gathering runs get its reply: the
// playlists are fetched once.
TEST_F(ProbeAndLive, LiveRequestsAtOnceShareOneGathering) {
    core::SourcesConfig sources;
    sources.live.push_back({"a", "A", site.url("/a.m3u"), true, std::nullopt});
    sources.live.push_back({"d", "D", site.url("/missing.m3u"), true, std::nullopt});
    use_sources(sources);

    std::vector<server::Request> requests;
    // Plain and refreshing queries are mixed on purpose: both kinds must join the gathering that
    // is under way, whichever of them began it.
    for (const char* query : {"refresh=1", "", "refresh=true", "", "refresh=1", "refresh=1", "", "refresh=1"}) {
        requests.push_back(test::HandlerHarness::make_request("GET"));
        requests.back().query_string = query;
    }
    std::vector<std::function<boost::asio::awaitable<Response>()>> calls;
    // Each call keeps a reference to an element of requests, so the vector must be complete before
    // this loop and must not grow until the calls are done.
    for (auto& request : requests)
        calls.push_back([this, &request] { return server::live_channels_handler(h.state(), request); });
    const auto replies = h.call_together(calls);
    ASSERT_EQ(replies.size(), requests.size());
    const auto body = steady(replies[0].body_bytes());
    EXPECT_TRUE(body.starts_with(R"({"channels":[{"id":"a:#","sourceId":"a")")) << body;
    for (const auto& reply : replies) {
        EXPECT_EQ(reply.status, 200);
        // All eight replies carry one shared body, so the late ones did not build an equal text of
        // their own.
        EXPECT_EQ(reply.shared_body, replies[0].shared_body);
    }
    EXPECT_EQ(site.requests().size(), 2u); // a and d, once each

    // Once it is over, a refresh gathers again.
    EXPECT_EQ(steady(live("refresh=1").body_bytes()), body);
    // Two earlier requests plus two from this refresh: joining applies only while a gathering
    // runs.
    EXPECT_EQ(site.requests().size(), 4u);
}

// A source list saved while a gathering runs: the next request does not wait for the old list's
// channels, and they do not end up in the cache when they arrive after the new ones.
TEST_F(ProbeAndLive, LiveGatheringOfAnOldSourceListIsNeitherJoinedNorCached) {
    // A server of its own holds back the old list's playlist, so that its requests are counted
    // apart from those for the new list.
    test::FixtureServer held;
    std::promise<void> release;
    // The handler lambda captures this by value; a shared_future can be copied, which a plain
    // future cannot.
    auto released = release.get_future().share();
    held.on("/old.m3u", [released](const test::FixtureRequest&) {
        // The limit keeps a failure from hanging the test: if the third call joined the old
        // gathering, it would wait for a release that it alone can give.
        released.wait_for(20s);
        return FixtureReply::text(kPlaylist);
    });
    core::SourcesConfig old_list;
    old_list.live.push_back({"old", "Old", held.url("/old.m3u"), true, std::nullopt});
    core::SourcesConfig new_list;
    new_list.live.push_back({"new", "New", site.url("/a.m3u"), true, std::nullopt});
    use_sources(old_list);

    auto before = test::HandlerHarness::make_request("GET");
    before.query_string = "refresh=1";
    auto after = before;
    // The sequence matters: the first call starts on the old list and is held, the second saves
    // the new list, and the third has to finish by itself before it lets the first go on.
    const auto replies = h.call_together({
        [&] { return server::live_channels_handler(h.state(), before); },
        [&]() -> boost::asio::awaitable<Response> {
            use_sources(new_list);
            // Runs after the new list is stored, so that the next request reads the new sources
            // and finds neither the old cache nor the old gathering.
            server::clear_caches_after_sources_saved(h.state());
            co_return Response{};
        },
        [&]() -> boost::asio::awaitable<Response> {
            auto reply = co_await server::live_channels_handler(h.state(), after);
            // Released only once the new reply exists, which makes the old channels arrive last,
            // when they could overwrite the cache.
            release.set_value();
            co_return reply;
        },
    });
    ASSERT_EQ(replies.size(), 3u);
    // The held request still gets the channels of the list it started with.
    EXPECT_NE(replies[0].body_bytes().find(R"("sourceId":"old")"), std::string_view::npos);
    const auto fresh = steady(replies[2].body_bytes());
    EXPECT_NE(fresh.find(R"("sourceId":"new")"), std::string::npos) << fresh;
    EXPECT_EQ(fresh.find(R"("sourceId":"old")"), std::string::npos) << fresh;

    // Served from the cache, as the single request to the site confirms below: the late old result
    // did not replace the new one.
    EXPECT_EQ(steady(live().body_bytes()), fresh);
    EXPECT_EQ(site.requests().size(), 1u);
    EXPECT_EQ(held.requests().size(), 1u);
}

// A playlist of `channels` entries whose lines and characters the pieces of a body cut anywhere.
std::string long_playlist(int channels, const std::string& tag) {
    // The text opens with a byte order mark and mixes CRLF with plain LF line ends, so the reader
    // has to cope with both, even where a piece ends between CR and LF.
    std::string text = "\xEF\xBB\xBF#EXTM3U\r\n";
    for (int i = 0; i < channels; ++i) {
        const std::string n = std::to_string(i);
        text += "#EXTINF:-1 tvg-id=\"" + tag + n + "\" group-title=\"组 " + n + "\",频道「" + n + "」";
        // 0xFF never occurs in UTF-8, and E6 97 is the start of a three-byte character cut short
        // by the CR after it, so both kinds of damage are present. Entries such as 0 and 35 also
        // get the group line below.
        if (i % 5 == 0) text += "\xFF\xE6\x97"; // ill-formed, repaired as the whole text would be
        text += "\r\n";
        if (i % 7 == 0) text += "#EXTGRP:分组\n";
        text += "http://tv.test/" + tag + "/" + n + ".m3u8\n";
    }
    return text;
}

// Playlists parsed as their bodies arrive, each source at its own pace, give the bytes of their
// whole texts parsed and joined in source order; a body that breaks off loses its channels.
TEST_F(ProbeAndLive, LiveChannelsReadAsTheyArriveAreThoseOfTheWholeTexts) {
    const std::string slow_text = long_playlist(400, "slow");
    const std::string cut_text = long_playlist(400, "cut");
    const std::string fast_text = long_playlist(300, "fast");
    FixtureReply slow = FixtureReply::text(slow_text);
    // The piece sizes 1001, 777 and 333 have no relation to line lengths, so cuts fall inside
    // lines and multi-byte characters.
    slow.chunk_size = 1001;
    slow.chunk_delay = 5ms;
    site.route("/slow.m3u", slow);
    FixtureReply cut = FixtureReply::text(cut_text);
    cut.chunk_size = 777;
    // Half the playlist arrives before the break, so channels have already been read by then and
    // must be taken out of the reply again.
    cut.truncate_after = cut_text.size() / 2;
    site.route("/cut.m3u", cut);
    FixtureReply fast = FixtureReply::text(fast_text);
    fast.chunked = true;
    fast.chunk_size = 333;
    site.route("/fast.m3u", fast);

    const std::string cut_error = "读取失败: request or response body error for url (" + site.url("/cut.m3u") + ")";
    // The reference result: the whole text is repaired first and then parsed in one go, with no
    // pieces involved.
    auto parsed = [](const std::string& text, const std::string& id, const std::string& name) {
        return core::parse_m3u(core::utf8_lossy(text), id, name);
    };
    struct Row {
        std::vector<std::string> order; // sources by path, in the stored order
    };
    // The broken source stands first, in the middle and last, and once twice, so dropping its
    // channels is tried at different places in the joined list.
    for (const Row& row :
         {Row{{"cut", "slow", "fast"}}, Row{{"slow", "cut", "fast", "cut"}}, Row{{"fast", "slow", "cut"}}}) {
        core::SourcesConfig sources;
        core::LiveChannelList expected;
        for (std::size_t k = 0; k < row.order.size(); ++k) {
            const auto& path = row.order[k];
            // The index keeps ids distinct when a path is repeated: the second row has "cut1" and
            // "cut3".
            const std::string id = path + std::to_string(k), name = "源 " + path;
            sources.live.push_back({id, name, site.url("/" + path + ".m3u"), true, std::nullopt});
            if (path == "cut") {
                expected.sources.push_back({id, name, 0, false, cut_error});
                continue;
            }
            auto channels = parsed(path == "slow" ? slow_text : fast_text, id, name);
            expected.sources.push_back({id, name, channels.size(), true, std::nullopt});
            expected.channels.insert(expected.channels.end(), channels.begin(), channels.end());
        }
        use_sources(sources);
        SCOPED_TRACE(row.order.front());
        // The refresh keeps a reply cached for the previous row from being used. Both sides are
        // written with kReplyForm, so the comparison is byte for byte.
        EXPECT_EQ(live("refresh=1").body_bytes(), core::json_text(expected, server::kReplyForm));
    }
}

TEST_F(ProbeAndLive, LiveChannelsWithoutAGoodSourceAreNotCached) {
    core::SourcesConfig sources;
    sources.live.push_back({"d", "D", site.url("/missing.m3u"), true, std::nullopt});
    use_sources(sources);
    EXPECT_EQ(
        live().body_bytes(),
        R"({"channels":[],"sources":[{"id":"d","name":"D","channels":0,"ok":false,"error":"上游返回 HTTP 404"}]})");
    (void)live();
    // One request for each of the two calls: a reply in which no source succeeded is not stored,
    // so the next call tries again.
    EXPECT_EQ(site.requests().size(), 2u);

    use_sources({});
    EXPECT_EQ(live().body_bytes(), R"({"channels":[],"sources":[]})");
    // The cache is still empty, so the reply for an empty source list was not stored either.
    EXPECT_EQ(h.state().live_cache.size(), 0u);
}

} // namespace
