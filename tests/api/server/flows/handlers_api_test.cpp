// The handlers over real sockets: the store-backed routes end to end with the files they
// write, the body refusals of their routes, and the outbound routes against fixture sites.
#include "kelvo/test/fixture_server.hpp"
#include "kelvo/test/test_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace kelvo::test {
namespace {
namespace fs = std::filesystem;

// Reads in binary mode so the bytes compare exactly. A file that cannot be opened gives an empty
// string and no error, so a missing file shows up as a failed comparison in the caller.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
// Creates the parent folders first, since opening a file does not. The stream is a temporary that
// closes at the end of the statement, so the text is on disk before the next request is sent.
void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The steps share one server and build on each other: the status counts the source saved earlier,
// and the import is compared with the sources reply. Moving or removing a step changes what later
// ones expect.
TEST(HandlersApi, StoreRoutesEndToEnd) {
    TestServer server;
    const auto data = server.data_dir();

    // Settings: the quoted absolute folder is stored bare and the cached image moves into it.
    write_file(data / "imgcache" / "0123456789abcdef", "img");
    // Lies under the data folder, which makes it absolute, as the route demands; the relative
    // "rel" is refused further down.
    const auto custom = data / "custom-cache";
    auto saved =
        server.send_json("PUT", "/api/settings", R"({"accent":"jade","cacheDir":" \")" + custom.string() + R"(\" "})");
    EXPECT_EQ(saved.status, 200);
    EXPECT_EQ(saved.header("Content-Type"), "application/json");
    EXPECT_NE(saved.body.find(R"("accent":"jade")"), std::string::npos);
    // cacheDir is the last member written, so checking the end of the body proves that the blanks
    // and quotes around the path are gone.
    EXPECT_TRUE(saved.body.ends_with(R"("cacheDir":")" + custom.string() + R"("})")) << saved.body;
    EXPECT_EQ(read_file(custom / "0123456789abcdef"), "img");
    EXPECT_EQ(server.get("/api/settings").body, saved.body);
    // The refusal comes in the reply body as an error text for the user.
    EXPECT_EQ(server.send_json("PUT", "/api/settings", R"({"cacheDir":"rel"})").body,
              R"({"error":"缓存目录必须是绝对路径"})");

    // Sources: cleaned, stored, written.
    auto sources = server.send_json("PUT", "/api/sources",
                                    R"({"vod":[{"id":" v1 ","name":"V","url":"https://v.test/api","note":"n"}]})");
    EXPECT_EQ(sources.status, 200);
    // The exact text shows the cleaning: the id " v1 " is trimmed, a missing enabled becomes true,
    // the note is kept, and the absent live list is written as [].
    EXPECT_EQ(sources.body,
              R"({"vod":[{"id":"v1","name":"V","url":"https://v.test/api","enabled":true,"note":"n"}],"live":[]})");
    // Both sides are parsed, so the file may differ from the reply in spacing or member order but
    // not in content.
    EXPECT_EQ(nlohmann::json::parse(read_file(data / "sources.json")), nlohmann::json::parse(sources.body));

    // Library: save, remove by a percent-encoded id, toggle.
    EXPECT_EQ(server.send_json("POST", "/api/history", R"({"sourceId":"s1","vodId":"42"})").status, 200);
    EXPECT_EQ(server.send_json("POST", "/api/history", R"({"id":"keep"})").status, 200);
    // The colon of "s1:42" travels as %3A; the entry is found only if the path is decoded before
    // the lookup.
    auto removed = server.request("DELETE", "/api/history/s1%3A42");
    EXPECT_EQ(removed.status, 200);
    // Must stop the test on failure, because the next line reads entry 0.
    ASSERT_EQ(nlohmann::json::parse(removed.body)["history"].size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(removed.body)["history"][0]["id"], "keep");
    auto toggled = server.send_json("POST", "/api/favorites/toggle", R"({"id":"f1","title":"T"})");
    // Only the start is compared, since the digits of addedAt that follow depend on the time of
    // the run.
    EXPECT_TRUE(toggled.body.starts_with(R"({"added":true,"library":{"favorites":[{"addedAt":)")) << toggled.body;
    EXPECT_EQ(nlohmann::json::parse(read_file(data / "library.json"))["favorites"][0]["id"], "f1");

    // Status.
    auto status = server.get("/api/status");
    EXPECT_EQ(status.status, 200);
    // The pattern fixes the member order and the values that do not vary, and leaves the engine,
    // the data folder and the uptime open. The one vod source is the one saved above. The platform
    // is fixed to linux, so the check holds only there.
    EXPECT_TRUE(
        std::regex_match(status.body, std::regex(R"re(\{"app":"Kelvora","version":"1\.1\.0","engine":"[^"]+",)re"
                                                 R"re("platform":"linux","mode":"desktop","dataDir":"[^"]+",)re"
                                                 R"re("vodSources":1,"liveSources":0,"uptimeSecs":\d+\})re")))
        << status.body;
    // The data folder is searched for as plain text, because characters such as dots have a
    // special meaning in a pattern.
    EXPECT_NE(status.body.find(R"("dataDir":")" + data.string() + "\""), std::string::npos) << status.body;

    // Export without the key; import of a changed backup with the mends.
    EXPECT_EQ(server.send_json("PUT", "/api/settings", R"({"tmdbKey":"secret"})").status, 200);
    auto exported = server.get("/api/export");
    EXPECT_EQ(exported.status, 200);
    // Searches the whole text, so the member name may not appear at any depth of the export.
    EXPECT_EQ(exported.body.find("tmdbKey"), std::string::npos);
    auto backup = nlohmann::json::parse(exported.body);
    // Three changes to mend or take over: a folder that is not absolute, a new theme, and two
    // favorites with the same id.
    backup["settings"]["cacheDir"] = "not/absolute";
    backup["settings"]["theme"] = "ivory";
    backup["library"]["favorites"] =
        nlohmann::json::array({{{"id", "d"}, {"title", "one"}}, {{"id", "d"}, {"title", "two"}}});
    auto imported = server.send_json("POST", "/api/import", backup.dump());
    EXPECT_EQ(imported.status, 200);
    const auto reply = nlohmann::json::parse(imported.body);
    EXPECT_TRUE(imported.body.starts_with(R"({"library":{"favorites":[{"addedAt":)")) << imported.body;
    EXPECT_EQ(reply["settings"]["theme"], "ivory");
    // A key was stored just before the export, and still the import reply does not show one.
    EXPECT_FALSE(reply["settings"].contains("tmdbKey"));
    EXPECT_EQ(reply["settings"]["cacheDir"], ""); // the stored folder (the default) stays
    // Of two favorites with the same id the first is kept, so "one" stays and "two" is dropped.
    ASSERT_EQ(reply["library"]["favorites"].size(), 1u);
    EXPECT_EQ(reply["library"]["favorites"][0]["title"], "one");
    EXPECT_EQ(reply["sources"], nlohmann::json::parse(sources.body));
    // The file is read as well, to show that the mended list was stored and not only sent back.
    EXPECT_EQ(nlohmann::json::parse(read_file(data / "library.json"))["favorites"].size(), 1u);
}

TEST(HandlersApi, BodyRefusalsOfTheirRoutes) {
    TestServer server;
    // The json flag decides whether the body is sent with the JSON content type or with no content
    // type at all; text is the start of the expected body.
    struct Row {
        const char* method;
        const char* target;
        std::string body;
        bool json;
        int status;
        std::string text;
    };
    // Columns count from 1: {"settings": is 12 characters long and ends too early at column 12,
    // and in "[1,2,3] x" the stray x is the ninth character. The sources row lacks a url, which
    // the message places at vod[0]; the probe row lacks its kind.
    const std::vector<Row> rows = {
        {"PUT", "/api/sources", R"({"vod":[]})", false, 415, "Expected request with `Content-Type: application/json`"},
        {"PUT", "/api/sources", R"({"vod":[{"id":"a","name":"A"}]})", true, 422,
         "Failed to deserialize the JSON body into the target type: vod[0]"},
        // The import's refusals reach the settings drawer: the error body with a text for the user.
        {"POST", "/api/import", "{\"settings\":", true, 400,
         R"({"error":"备份文件不是有效的 JSON：settings: EOF while parsing a value at line 1 column 12"})"},
        {"POST", "/api/import", "[1,2,3] x", true, 400,
         R"({"error":"备份文件不是有效的 JSON：trailing characters at line 1 column 9"})"},
        {"POST", "/api/import", "{}", false, 415, R"({"error":"导入请求必须是 JSON 格式"})"},
        {"POST", "/api/sources/probe", R"({"url":"http://x.test/"})", true, 422,
         "Failed to deserialize the JSON body into the target type"},
    };
    // Taken before the rows run and compared after them, to show that a refused save leaves the
    // stored sources unchanged.
    const auto stored = server.get("/api/sources").body;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.target) + " " + row.body);
        auto reply = row.json ? server.send_json(row.method, row.target, row.body)
                              : server.request(row.method, row.target, {}, row.body);
        EXPECT_EQ(reply.status, row.status);
        EXPECT_TRUE(reply.body.starts_with(row.text)) << reply.body;
    }
    EXPECT_EQ(server.get("/api/sources").body, stored);
}

TEST(HandlersApi, OutboundRoutesAgainstFixtureSites) {
    // Declared before the server, so it is destroyed after it and stays reachable for as long as
    // the server runs.
    FixtureServer site;
    site.route("/api.php?ac=videolist&ids=7",
               FixtureReply::json(R"({"list":[{"vod_id":7,"vod_name":"Seven","vod_play_from":"m",)"
                                  R"("vod_play_url":"EP1$http://m.test/7.m3u8"}]})"));
    site.route("/api.php?ac=videolist&pg=1", FixtureReply::json(R"({"list":[{"vod_id":7,"vod_name":"Seven"}]})"));
    site.route("/tv.m3u", FixtureReply::text("#EXTM3U\n#EXTINF:-1,One\nhttp://tv.test/1\n"));
    TestServer server;
    // Neither entry says whether it is enabled; both are used, because a missing switch is stored
    // as on.
    const std::string sources = R"({"vod":[{"id":"s","name":"S","url":")" + site.url("/api.php") +
                                R"("}],"live":[{"id":"t","name":"T","url":")" + site.url("/tv.m3u") + R"("}]})";
    ASSERT_EQ(server.send_json("PUT", "/api/sources", sources).status, 200);

    auto detail = server.get("/api/detail?source=s&id=7");
    EXPECT_EQ(detail.status, 200);
    EXPECT_TRUE(detail.body.starts_with(R"({"sourceId":"s","sourceName":"S","vodId":"7","title":"Seven",)"))
        << detail.body;
    EXPECT_TRUE(detail.body.ends_with(R"("groups":[{"index":0,"name":"m","episodes":[{"index":1,"name":"EP1",)"
                                      R"("url":"http://m.test/7.m3u8"}]}],"totalEpisodes":1})"))
        << detail.body;
    EXPECT_EQ(server.get("/api/detail?source=s&id=7").body, detail.body);
    EXPECT_EQ(server.get("/api/detail?source=s").body, R"({"error":"缺少 source 或 id 参数"})");
    // Three detail requests reach the site once: the second is answered from the cache, and the
    // one without an id is refused before any site is asked.
    ASSERT_EQ(site.requests().size(), 1u);
    EXPECT_EQ(site.requests()[0].target, "/api.php?ac=videolist&ids=7");

    auto live = server.get("/api/live/channels");
    EXPECT_EQ(live.status, 200);
    EXPECT_TRUE(live.body.starts_with(R"({"channels":[{"id":"t:)")) << live.body;
    EXPECT_TRUE(live.body.ends_with(R"("sources":[{"id":"t","name":"T","channels":1,"ok":true}]})")) << live.body;
    EXPECT_EQ(server.get("/api/live/channels").body, live.body);
    // One detail request and one channel list; the repeated channel request was served from the
    // cache.
    EXPECT_EQ(site.requests().size(), 2u);
    EXPECT_EQ(server.get("/api/live/channels?refresh=1").body, live.body);
    // refresh=1 fetches the list again although a kept copy exists.
    EXPECT_EQ(site.requests().size(), 3u);

    auto probe =
        server.send_json("POST", "/api/sources/probe", R"({"kind":"vod","url":")" + site.url("/api.php") + "\"}");
    EXPECT_TRUE(std::regex_match(
        probe.body,
        std::regex(R"re(\{"ok":true,"latencyMs":\d+,"message":"可用 · 返回 1 条影片","sample":"Seven"\})re")))
        << probe.body;
    // Sent without a content type and with a body that is not JSON: this route takes its input
    // from the stored sources alone.
    auto all = server.request("POST", "/api/sources/probe-all", {}, "ignored body");
    EXPECT_EQ(all.status, 200);
    // Inside a list of results the members come in alphabetical order, with latencyMs first, while
    // the single probe above writes ok first. The two patterns differ for that reason.
    EXPECT_TRUE(std::regex_match(all.body,
                                 std::regex(R"re(\{"items":\[\{"id":"s","name":"S","result":\{"latencyMs":\d+,)re"
                                            R"re("message":"可用 · 返回 1 条影片","ok":true,"sample":"Seven"\}\},)re"
                                            R"re(\{"id":"t","name":"T","result":\{"latencyMs":\d+,)re"
                                            R"re("message":"可用 · 解析到 1 个频道","ok":true,"sample":"One"\}\}\],)re"
                                            R"re("tookMs":\d+\})re")))
        << all.body;

    // Saving the sources again empties the caches: detail and live are fetched anew.
    ASSERT_EQ(server.send_json("PUT", "/api/sources", sources).status, 200);
    // The probes have added requests of their own, so the count starts afresh here. The two
    // expected on top are one detail and one channel list.
    const auto before = site.requests().size();
    EXPECT_EQ(server.get("/api/detail?source=s&id=7").body, detail.body);
    EXPECT_EQ(server.get("/api/live/channels").body, live.body);
    EXPECT_EQ(site.requests().size(), before + 2);
}

} // namespace
} // namespace kelvo::test
