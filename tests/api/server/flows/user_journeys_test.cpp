// What a user does in one sitting, over real sockets: sources set up, search, detail, playback
// through the proxy, images, caches that last until the sources change, the library and its
// backup, outside sites that fail, and clients that misbehave.
#include "kelvo/core/url.hpp"
#include "kelvo/test/fixture_server.hpp"
#include "kelvo/test/test_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace kelvo::test {
namespace {
using nlohmann::json;

// Builds one item as a collection site sends it. The year is the same for each item, so the film
// offered by both sites agrees on it and can be joined into one work. vod_id is text and type_id a
// number, and CmsSite::answer reads them as exactly those types.
json vod_item(const std::string& id, const std::string& name, int type_id, const std::string& type_name,
              const std::string& play_url, const std::string& pic) {
    return {{"vod_id", id},
            {"vod_name", name},
            {"type_id", type_id},
            {"type_name", type_name},
            {"vod_year", "2014"},
            {"vod_director", "克里斯托弗·诺兰"},
            {"vod_pic", pic},
            {"vod_remarks", "HD"},
            {"vod_play_from", "line"},
            {"vod_play_url", play_url}};
}

// A collection site answering the listing, search, detail and category requests of the program.
struct CmsSite {
    // Filled in SetUp before any request is made and not changed afterwards, so the handlers read
    // items and classes without a lock.
    std::vector<json> items;
    json classes;
    // Atomic because the test switches it while the fixture server may be reading it for a
    // request.
    std::atomic<bool> broken{false};

    // A broken site answers everything with 500. Otherwise ac=list gives the classes, and any
    // other request gives the items that pass the filters present: ids must equal the id, wd must
    // occur in the name, t must equal the class. With a's items, ids=101 leaves one and no filter
    // leaves both. The page number is ignored, so each page holds the same items.
    FixtureReply answer(const FixtureRequest& r) const {
        if (broken) {
            FixtureReply down = FixtureReply::text("down");
            down.status = 500;
            return down;
        }
        const std::string ac = r.query_param("ac").value_or("");
        if (ac == "list")
            return FixtureReply::json(json{{"code", 1}, {"list", json::array()}, {"class", classes}}.dump());
        // Starts as an array so that a search without a match sends [] and not null.
        json list = json::array();
        for (const auto& it : items) {
            if (auto ids = r.query_param("ids"); ids && *ids != it["vod_id"].get<std::string>()) continue;
            if (auto wd = r.query_param("wd"); wd && it["vod_name"].get<std::string>().find(*wd) == std::string::npos)
                continue;
            if (auto t = r.query_param("t"); t && *t != std::to_string(it["type_id"].get<int>())) continue;
            list.push_back(it);
        }
        return FixtureReply::json(json{{"code", 1}, {"msg", "数据列表"}, {"list", list}}.dump());
    }
};

// Counts requests by path and one query value. The value is given as plain text, such as "狂飙", and
// is compared with the decoded parameter. A request without that parameter does not count.
std::size_t count_requests(const FixtureServer& server, const std::string& path, const std::string& key,
                           const std::string& value) {
    std::size_t n = 0;
    for (const auto& r : server.requests())
        if (r.path == path && r.query_param(key) == value) ++n;
    return n;
}

// Needed for addresses inside a query: an unescaped & in them would end the url parameter early.
std::string enc(const std::string& text) { return core::form_urlencode(text); }

// The proxy's own form for addresses in a rewritten playlist: every byte but letters and digits escaped.
std::string proxied(const std::string& url) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "/api/stream?url=";
    // Read as unsigned because isalnum must not be given a negative value, and because a negative
    // byte would index outside the digit table.
    for (unsigned char c : url) {
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high half of the byte comes first: '/' is 0x2F, so it becomes "%2F".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Checks the content type without stopping, then parses; text that is not JSON throws and fails
// the test. The status is not looked at, so an error reply in JSON passes through here, and tests
// that care must check the status themselves.
json parse(const HttpReply& reply) {
    EXPECT_EQ(reply.header("Content-Type"), "application/json") << reply.body;
    return json::parse(reply.body);
}

// Two collection sites, a and b, share one fixture server under different paths; media holds
// playlists, segments and images, and rating stands for the rating site. The server under test
// starts without these sources, so each test saves them first.
class Journeys : public ::testing::Test {
  protected:
    // The members, the server included, are built before this runs. The rating address set here
    // therefore takes effect only because it is read after the server has been constructed.
    void SetUp() override {
        ::setenv("KELVO_RATING_ORIGIN", rating.origin().c_str(), 1);
        const std::string hls = media.url("/hls/index.m3u8");
        // An episode is written as name$address, and # separates episodes, so the series has two.
        // The film's poster is root-relative, to be completed with the site's own host; the series
        // has none.
        a.items = {vod_item("101", "星际穿越", 4, "科幻片", "正片$" + hls, "/img/a.jpg"),
                   vod_item("102", "狂飙", 2, "国产剧", "第1集$" + hls + "#第2集$" + hls, "")};
        a.classes = json::array({{{"type_id", 2}, {"type_name", "国产剧"}}, {{"type_id", 4}, {"type_name", "科幻片"}}});
        // The same film under another id, class number and class name, with a full poster address:
        // the two sites agree on the title but not on how they file it.
        b.items = {vod_item("9001", "星际穿越", 12, "科幻电影", "HD$" + hls, media.url("/img/b.jpg"))};
        b.classes = json::array({{{"type_id", 12}, {"type_name", "科幻电影"}}});
        // The handlers reach the site through this object on each request, so setting broken later
        // takes effect at once.
        cms.on("/a/api.php", [this](const FixtureRequest& r) { return a.answer(r); });
        cms.on("/b/api.php", [this](const FixtureRequest& r) { return b.answer(r); });
        // Accepts a request and never replies. Only the test that adds the "slow" source reaches
        // it.
        FixtureReply hang;
        hang.never_answer = true;
        cms.route("/slow/api.php", hang);
        cms.route("/live.m3u", FixtureReply::text("#EXTM3U\n#EXTINF:-1 group-title=\"央视\",CCTV-1\n" + hls +
                                                  "\n#EXTINF:-1,湖南卫视\n" + media.url("/hls/hn.m3u8") + "\n"));
        FixtureReply gone = FixtureReply::text("gone");
        gone.status = 404;
        cms.route("/gone.m3u", gone);

        // Holds three forms of address that the proxy has to resolve: a key inside a quoted
        // attribute, a segment relative to the playlist folder, and a root-relative segment with
        // its own query.
        media.route("/hls/index.m3u8",
                    FixtureReply::text("#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n#EXTINF:4,\nseg0.ts\n"
                                       "#EXTINF:4,\n/hls/seg1.ts?x=1&y=2\n#EXT-X-ENDLIST\n",
                                       "application/vnd.apple.mpegurl"));
        FixtureReply segment;
        segment.headers = {{"Content-Type", "video/mp2t"}};
        // The body is generated, 100,000 bytes long, and can be fetched in ranges, which the
        // playback test does.
        segment.generated_bytes = 100000;
        segment.honour_range = true;
        media.route("/hls/seg0.ts", segment);
        // A copy of the segment enlarged to 2^40 bytes and sent in 64 KiB pieces with a pause
        // between them. It cannot finish during a test, so its connection ends only when someone
        // closes it.
        FixtureReply endless = segment;
        endless.generated_bytes = std::uint64_t{1} << 40;
        endless.honour_range = false;
        endless.chunk_size = 64 * 1024;
        endless.chunk_delay = std::chrono::milliseconds(2);
        media.route("/hls/endless.ts", endless);
        media.route("/img/a.jpg", FixtureReply::text("poster-a", "image/jpeg"));
        // The parameter after the type is there to be dropped: the image route is expected to
        // answer with plain image/png.
        media.route("/img/b.jpg", FixtureReply::text("poster-b", "image/png; q=1"));

        // Reads rating_down on each request, so a test can take the site down and bring it back.
        // The id contains the tag, which keeps the items of different tags apart.
        rating.on("/j/search_subjects", [this](const FixtureRequest& r) {
            if (rating_down) {
                FixtureReply down = FixtureReply::text("busy");
                down.status = 503;
                return down;
            }
            const std::string tag = r.query_param("tag").value_or("");
            return FixtureReply::json(
                json{{"subjects", json::array({{{"id", "s-" + tag}, {"title", "星际穿越"}, {"rate", "9.4"}}})}}.dump());
        });
        rating.route("/j/subject_suggest", FixtureReply::json("[]"));
        rating.route("/rexxar/api/v2/search/movie", FixtureReply::json(R"({"items":[],"total":0})"));
    }
    // The environment belongs to the whole process. Left set, the variable would point later tests
    // at a fixture server that has already stopped.
    void TearDown() override { ::unsetenv("KELVO_RATING_ORIGIN"); }

    // Used for live entries too, since both kinds have the same four members.
    json vod_source(const std::string& id, const std::string& name, const std::string& path, bool enabled = true) {
        return {{"id", id}, {"name", name}, {"url", cms.url(path)}, {"enabled", enabled}};
    }
    // Written out in the form in which the store returns it, with enabled included, so a test can
    // compare the stored sources with this document directly.
    json sources_doc() {
        return {
            {"vod", json::array({vod_source("a", "甲站", "/a/api.php"), vod_source("b", "乙站", "/b/api.php")})},
            {"live", json::array({vod_source("tv", "直播", "/live.m3u"), vod_source("gone", "失效", "/gone.m3u")})}};
    }
    HttpReply put_sources(const json& doc) { return server.send_json("PUT", "/api/sources", doc.dump()); }

    // Members are destroyed in reverse order, so the sites and the rating switch outlive the
    // fixture servers whose handlers use them. Keep them declared first.
    CmsSite a, b;
    std::atomic<bool> rating_down{false};
    FixtureServer cms, media, rating;
    TestServer server; // after the fixtures: stopped before them
};

TEST_F(Journeys, SearchOpenAndPlayThroughTheProxy) {
    ASSERT_EQ(put_sources(sources_doc()).status, 200);

    json probes = parse(server.request("POST", "/api/sources/probe-all"));
    // The results follow the saved document, vod sources first and then live ones, whatever order
    // the sites answer in.
    std::vector<std::string> order;
    for (const auto& item : probes["items"]) order.push_back(item["id"]);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "tv", "gone"}));
    EXPECT_EQ(probes["items"][0]["result"]["message"], "可用 · 返回 2 条影片");
    // The dead list is reported inside its own item; the request as a whole still succeeds.
    EXPECT_EQ(probes["items"][3]["result"]["ok"], false);

    // One work offered by both sites.
    json found = parse(server.get("/api/search?wd=" + enc("星际")));
    ASSERT_EQ(found["results"].size(), 1u) << found.dump();
    EXPECT_EQ(found["sourceCount"], 2);
    EXPECT_EQ(found["failures"], json::array());
    ASSERT_EQ(found["results"][0]["sources"].size(), 2u);
    // The offer of b is looked up by its id, as the order of the offers within a work is not part
    // of this test.
    std::string poster_b;
    for (const auto& offer : found["results"][0]["sources"])
        if (offer["sourceId"] == "b") poster_b = offer["poster"].get<std::string>();
    EXPECT_EQ(poster_b, media.url("/img/b.jpg"));

    json detail = parse(server.get("/api/detail?source=a&id=101"));
    ASSERT_EQ(detail["groups"].size(), 1u) << detail.dump();
    // The detail gives the site's own address. Passing it through the proxy is left to the client,
    // as the next request does.
    const std::string episode = detail["groups"][0]["episodes"][0]["url"];
    EXPECT_EQ(episode, media.url("/hls/index.m3u8"));

    // The playlist comes back with every address pointing at the proxy, and a segment plays by range.
    HttpReply playlist = server.get("/api/stream?url=" + enc(episode));
    ASSERT_EQ(playlist.status, 200) << playlist.body;
    EXPECT_EQ(playlist.header("Content-Type"), "application/vnd.apple.mpegurl; charset=utf-8");
    EXPECT_EQ(playlist.header("Cache-Control"), "no-store");
    const std::string seg0 = proxied(media.url("/hls/seg0.ts"));
    // "key.bin" is resolved against the folder of the playlist, /hls/, before it is wrapped.
    EXPECT_NE(playlist.body.find("URI=\"" + proxied(media.url("/hls/key.bin")) + "\""), std::string::npos)
        << playlist.body;
    // The ? and & of the segment's own query must be escaped, or "y=2" would be read as a
    // parameter of the proxy. The line breaks on both sides show that the address fills the whole
    // line.
    EXPECT_NE(playlist.body.find("\n" + proxied(media.url("/hls/seg1.ts?x=1&y=2")) + "\n"), std::string::npos);
    EXPECT_NE(playlist.body.find("\n" + seg0 + "\n"), std::string::npos) << playlist.body;
    // The rewritten line is itself a path on the server and is requested as it stands. Both ends
    // of a range are included, so bytes 100-199 are 100 bytes.
    HttpReply part = server.get(seg0, {{"Range", "bytes=100-199"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.header("Content-Range"), "bytes 100-199/100000");
    EXPECT_EQ(part.header("Content-Type"), "video/mp2t");
    EXPECT_EQ(part.body, fixture_pattern(100, 100));

    // Posters: fetched once, then from the disk cache; the cache folder counts and clears them.
    EXPECT_EQ(detail["poster"], cms.origin() + "/img/a.jpg"); // root-relative picture: the site's own host
    // The second round has to give the same reply, type included, without asking the media site;
    // the count below finds a single fetch.
    for (int round = 0; round < 2; ++round) {
        HttpReply img = server.get("/api/img?url=" + enc(poster_b));
        EXPECT_EQ(img.status, 200);
        EXPECT_EQ(img.body, "poster-b");
        EXPECT_EQ(img.header("Content-Type"), "image/png");
        EXPECT_EQ(img.header("Cache-Control"), "public, max-age=604800, immutable");
    }
    std::size_t image_fetches = 0;
    for (const auto& r : media.requests()) image_fetches += r.path == "/img/b.jpg";
    EXPECT_EQ(image_fetches, 1u);
    // One cached image takes two files in the folder, so a single poster is counted, and later
    // removed, as 2.
    EXPECT_EQ(parse(server.get("/api/cache"))["files"], 2);
    EXPECT_EQ(parse(server.request("POST", "/api/cache/clear"))["removed"], 2);

    // Browsing a section and the home page.
    json scifi = parse(server.get("/api/category?section=sci-fi"));
    // Each site files the film under a class name of its own. Both names fit the section, and the
    // two offers are joined into one result.
    EXPECT_EQ(scifi["providers"],
              json::parse(
                  R"([{"id":"a","name":"甲站","typeName":"科幻片"},{"id":"b","name":"乙站","typeName":"科幻电影"}])"));
    ASSERT_EQ(scifi["results"].size(), 1u);
    EXPECT_EQ(scifi["results"][0]["title"], "星际穿越");
    json drama = parse(server.get("/api/category?section=cn-drama"));
    ASSERT_EQ(drama["results"].size(), 1u);
    // Only a has a class for this section. The count of 2 comes from the two episodes joined by #
    // in its play address.
    EXPECT_EQ(drama["results"][0]["sources"][0]["episodes"], 2);
    // Kept as a raw reply first because the header is checked before the body is parsed.
    HttpReply home = server.get("/api/home");
    EXPECT_EQ(home.header("Cache-Control"), "no-store");
    json feed = parse(home);
    EXPECT_EQ(feed["sections"].size(), 10u);
    EXPECT_EQ(feed["degraded"], false);
}

TEST_F(Journeys, CachedRepliesLastUntilTheSourcesChange) {
    ASSERT_EQ(put_sources(sources_doc()).status, 200);
    const std::string search = "/api/search?wd=" + enc("狂飙");
    const std::string detail = "/api/detail?source=a&id=102";
    const std::string category = "/api/category?section=cn-drama";
    struct Counted {
        std::string key, value;
    };
    // One query value for each kind of page asked of site a: the search word, the item id for the
    // detail, and class 2, which is the one that fits cn-drama.
    const std::vector<Counted> site_requests{{"wd", "狂飙"}, {"ids", "102"}, {"t", "2"}};
    // Returns the number of requests for search, detail, category and live list, in that order.
    // The live list has no parameter to count by, so it is matched by path and added last, where
    // back() finds it.
    auto counts = [&] {
        std::vector<std::size_t> n;
        for (const auto& c : site_requests) n.push_back(count_requests(cms, "/a/api.php", c.key, c.value));
        std::size_t live = 0;
        for (const auto& r : cms.requests()) live += r.path == "/live.m3u";
        n.push_back(live);
        return n;
    };
    auto visit_all = [&] {
        EXPECT_EQ(server.get(search).status, 200);
        EXPECT_EQ(server.get(detail).status, 200);
        EXPECT_EQ(server.get(category).status, 200);
        EXPECT_EQ(server.get("/api/live/channels").status, 200);
    };

    visit_all();
    const std::string first_detail = server.get(detail).body;
    // The detail was asked twice and still counts once: the second reply came from the cache.
    EXPECT_EQ(counts(), (std::vector<std::size_t>{1, 1, 1, 1}));

    // Again, with the site now failing: every reply still comes from the caches.
    a.broken = true;
    visit_all();
    EXPECT_EQ(server.get(detail).body, first_detail);
    // Unchanged counts show that the failing site was not even tried. Equal replies alone could
    // also come from a fallback after a failed request.
    EXPECT_EQ(counts(), (std::vector<std::size_t>{1, 1, 1, 1}));
    // Repaired before the save below, because the emptied caches will need real answers again.
    a.broken = false;

    // Saving the same lists empties the caches: everything is asked again.
    ASSERT_EQ(put_sources(sources_doc()).status, 200);
    visit_all();
    EXPECT_EQ(counts(), (std::vector<std::size_t>{2, 2, 2, 2}));

    // A forced live refresh fetches; a refresh value the route does not know does not.
    EXPECT_EQ(server.get("/api/live/channels?refresh=yes").status, 200);
    // The value "yes" is accepted and has no effect: the kept list is sent. Only the refresh=1
    // below raises the count to 3.
    EXPECT_EQ(counts().back(), 2u);
    json live = parse(server.get("/api/live/channels?refresh=1"));
    EXPECT_EQ(counts().back(), 3u);
    // The list that answers 404 stays in the reply with zero channels and its error, next to the
    // one that works.
    EXPECT_EQ(live["sources"], json::parse(R"([{"id":"tv","name":"直播","channels":2,"ok":true},
        {"id":"gone","name":"失效","channels":0,"ok":false,"error":"上游返回 HTTP 404"}])"));
}

TEST_F(Journeys, LibraryAndBackupRoundTrip) {
    ASSERT_EQ(put_sources(sources_doc()).status, 200);
    // The key is stored on purpose, so that its absence from the export below means something.
    ASSERT_EQ(server.send_json("PUT", "/api/settings", R"({"theme":"ivory","tmdbKey":"k-123"})").status, 200);

    // Watching one title twice keeps one history entry with the later position.
    for (const char* pos : {"12.5", "80"})
        ASSERT_EQ(
            server
                .send_json("POST", "/api/history",
                           std::string(R"({"sourceId":"a","vodId":"101","title":"星际穿越","position":)") + pos + "}")
                .status,
            200);
    json history = parse(server.get("/api/history"));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["id"], "a:101");
    EXPECT_EQ(history[0]["position"], 80.0);

    // A favourite toggled twice is gone; a third toggle brings it back.
    const std::string fav = R"({"sourceId":"b","vodId":"9001","title":"星际穿越"})";
    // The three replies should read true, false, true. The odd number of toggles leaves the
    // favorite in place, so the backup has one to restore.
    std::vector<bool> added;
    for (int i = 0; i < 3; ++i)
        added.push_back(parse(server.send_json("POST", "/api/favorites/toggle", fav))["added"].get<bool>());
    EXPECT_EQ(added, (std::vector<bool>{true, false, true}));

    json backup = parse(server.get("/api/export"));
    EXPECT_FALSE(backup["settings"].contains("tmdbKey"));
    // Read before the wipe, as the state that the restored library is compared with.
    const json library_before = parse(server.get("/api/library"));

    // Everything wiped, then restored from the backup.
    server.request("DELETE", "/api/history");
    server.request("DELETE", "/api/favorites");
    // An empty document is a valid save and leaves no sources at all; the status check below
    // confirms it. Whatever appears after the import can then come only from the backup.
    ASSERT_EQ(put_sources(json::object()).status, 200);
    ASSERT_EQ(server.send_json("PUT", "/api/settings", "{}").status, 200);
    EXPECT_EQ(parse(server.get("/api/status"))["vodSources"], 0);

    json restored = parse(server.send_json("POST", "/api/import", backup.dump()));
    EXPECT_EQ(restored["settings"]["theme"], "ivory");
    // The key was wiped and the export had left it out, so a restore does not bring it back.
    EXPECT_FALSE(restored["settings"].contains("tmdbKey"));
    EXPECT_EQ(parse(server.get("/api/sources")), sources_doc());
    json library_after = parse(server.get("/api/library"));
    // Takes a copy, so the originals stay as they are. The import sets new time stamps, which
    // would make two otherwise equal libraries differ.
    auto without_stamps = [](json lib) {
        for (auto& h : lib["history"]) h.erase("updatedAt");
        for (auto& f : lib["favorites"]) f.erase("addedAt");
        return lib;
    };
    EXPECT_EQ(without_stamps(library_after), without_stamps(library_before));
    json status = parse(server.get("/api/status"));
    EXPECT_EQ(status["vodSources"], 2);
    EXPECT_EQ(status["liveSources"], 2);

    // The restored sources serve at once (the detail cache was emptied by the import).
    EXPECT_EQ(server.get("/api/detail?source=b&id=9001").status, 200);
}

TEST_F(Journeys, FailingOutsideSitesNeverFailTheRequest) {
    server.state().time_scale = 0.1;
    json doc = sources_doc();
    // Added to this copy only; the later save uses the plain document again and so removes the
    // slow site.
    doc["vod"].push_back(vod_source("slow", "慢站", "/slow/api.php"));
    ASSERT_EQ(put_sources(doc).status, 200);

    json first = parse(server.get("/api/search?wd=" + enc("星际")));
    EXPECT_EQ(first["results"].size(), 1u);
    // The count includes the site that failed: three were asked, and the two that answered still
    // produce the joined result.
    EXPECT_EQ(first["sourceCount"], 3);
    EXPECT_EQ(first["failures"],
              json::parse(R"([{"sourceId":"slow","sourceName":"慢站","error":"接口返回异常: 请求超时"}])"));
    // The site that timed out is left out of the next search.
    json next = parse(server.get("/api/search?wd=" + enc("狂飙")));
    EXPECT_EQ(next["sourceCount"], 2);
    EXPECT_EQ(next["failures"], json::array());

    // With the rating site down, the home page falls back to the sites' newest items, and such an
    // item opens like any other.
    rating_down = true;
    ASSERT_EQ(put_sources(sources_doc()).status, 200); // also empties the home sections
    json home = parse(server.get("/api/home"));
    EXPECT_EQ(home["degraded"], true);
    // In place of the ten rating sections there is one for each collection site, with an id such
    // as "cms-a".
    ASSERT_EQ(home["sections"].size(), 2u) << home.dump();
    EXPECT_EQ(home["sections"][0]["id"], "cms-a");
    const json item = home["sections"][0]["items"][0];
    // The item id joins the source and the video, "a" and "101". The request below uses the two
    // separate members, so nothing has to take the joined id apart.
    EXPECT_EQ(item["id"], "a-101");
    json opened = parse(server.get("/api/detail?source=" + enc(item["sourceId"].get<std::string>()) +
                                   "&id=" + enc(item["vodId"].get<std::string>())));
    EXPECT_EQ(opened["title"], item["title"]);

    // The rating site back: a forced refresh brings its sections again.
    rating_down = false;
    // The forced refresh makes the server ask the rating site again, so the reply does not depend
    // on how long the fallback page is kept.
    json back = parse(server.get("/api/home?refresh=1"));
    EXPECT_EQ(back["sections"].size(), 10u);
    EXPECT_EQ(back["degraded"], false);
}

TEST_F(Journeys, MisbehavingClientsLeaveTheServerServing) {
    ASSERT_EQ(put_sources(sources_doc()).status, 200);
    struct Raw {
        std::string bytes;
        int status;
    };
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    // In the third case the body is exactly the 5 bytes announced, so the refusal is about its
    // content. The last two send no body at all: 60,000,000 bytes exceed the 48 MiB allowed for an
    // import and 3,000,000 the 2 MiB of other bodies, and the announced length alone must bring
    // the 413.
    const std::vector<Raw> raws{
        {"GARBAGE\r\n\r\n", 400},
        {"GET /api/status HTTP/1.1\r\n" + host + "X-Big: " + std::string(100000, 'a') + "\r\n\r\n", 431},
        {"PUT /api/sources HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nContent-Length: 5\r\n\r\n{bad}",
         400},
        {"POST /api/import HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nContent-Length: 60000000\r\n\r\n",
         413},
        {"PUT /api/sources HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nContent-Length: 3000000\r\n\r\n",
         413},
    };
    // Each case opens its own connection, so a server that closes after a refusal does not disturb
    // the next one.
    for (const auto& raw : raws) {
        HttpConnection conn(server.port());
        conn.send_raw(raw.bytes);
        EXPECT_EQ(conn.read_reply().status, raw.status) << raw.bytes.substr(0, 40);
    }

    // A viewer who closes the player mid-stream: the upstream transfer ends with it.
    const std::size_t closed_before = media.connections_closed();
    {
        // The connection closes when it goes out of scope at the end of this block. The block is
        // therefore what plays the viewer leaving, and the wait must stay outside it.
        HttpConnection conn(server.port());
        conn.send_raw("GET /api/stream?url=" + enc(media.url("/hls/endless.ts")) + " HTTP/1.1\r\n" + host + "\r\n");
        // Reading 256 KiB, four pieces of the endless segment, makes sure the transfer is really
        // running before it is cut off.
        EXPECT_GE(conn.read_bytes(256 * 1024).size(), 256u * 1024u);
    }
    // The count was taken before the stream began, so one more closed connection is the upstream
    // one ending. Nothing else would end it, given the size of the body.
    EXPECT_TRUE(media.wait_for_closed(closed_before + 1));

    // One kept-alive connection serves a whole page visit.
    HttpConnection conn(server.port());
    for (const char* target : {"/", "/api/settings", "/api/sources", "/api/library", "/api/status"})
        EXPECT_EQ(conn.request("GET", target).status, 200) << target;
    // A request with a body goes over the same connection, and the GET after it shows that the
    // body was read to its end and the entry stored.
    EXPECT_EQ(conn.request("POST", "/api/history", {{"Content-Type", "application/json"}}, R"({"id":"x"})").status,
              200);
    EXPECT_NE(conn.request("GET", "/api/history").body.find(R"("id":"x")"), std::string::npos);
}

} // namespace
} // namespace kelvo::test
