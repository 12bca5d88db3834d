// GET /api/update/check and POST /api/update/download against a fixture update server on loopback.
#include "kelvo/server/update.hpp"
#include "kelvo/test/fixture_server.hpp"
#include "kelvo/test/test_server.hpp"
#include "update_site.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;
using kelvo::test::FixtureReply;
using kelvo::test::FixtureServer;
using kelvo::test::read_file;
using kelvo::test::sha256_hex;
using kelvo::test::TestServer;
using nlohmann::json;

// The cast to unsigned char comes first because std::toupper has undefined behaviour for a
// negative char value other than EOF.
std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// One fixture update site: the manifest at /latest.json, installers under /dl/.
class UpdateRoutes : public ::testing::Test {
  protected:
    // The fixture's members are built before SetUp runs, so the server is already up when the
    // address is set. These tests therefore depend on the server reading KELVO_UPDATE_URL when a
    // request arrives, which also lets a test point it elsewhere halfway through.
    void SetUp() override { ::setenv("KELVO_UPDATE_URL", site.url("/latest.json").c_str(), 1); }
    // Runs before the members are destroyed. Unsetting the variable keeps later tests in this
    // process from inheriting the address of a site that has gone.
    void TearDown() override { ::unsetenv("KELVO_UPDATE_URL"); }

    // Routing the same path again replaces the earlier manifest, so a test can publish several in
    // turn against one running server.
    void publish(const json& manifest) { site.route("/latest.json", FixtureReply::json(manifest.dump())); }
    // A manifest for version 2.0.0 pointing at `installer` served as /dl/<name>.
    json offer(const std::string& name, const std::string& installer, FixtureReply reply = {}) {
        // The installer is routed here, but the manifest is merely returned. It is not served
        // until a test passes it to publish(), which leaves room to change its digest, size or
        // address in between.
        return kelvo::test::offer_installer(site, name, installer, std::move(reply));
    }
    // Compares the path without its query. The count runs from the start of the test or the last
    // clear_requests(), and it shows whether an installer was fetched or reused.
    std::size_t requests_for(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& r : site.requests()) n += r.path == path ? 1 : 0;
        return n;
    }
    // Folds the HTTP status into the reply's JSON under "status", so that one value carries both.
    // A body that is not JSON makes parse throw, which fails the test.
    json post_download() const {
        auto reply = server.request("POST", "/api/update/download");
        auto body = json::parse(reply.body);
        body["status"] = reply.status;
        return body;
    }
    fs::path updates() const { return server.data_dir() / "updates"; }

    // Declared before the server so that it is destroyed after it: the site still answers while
    // the server shuts down.
    FixtureServer site;
    TestServer server;
};

TEST_F(UpdateRoutes, CheckComparesTheManifestWithThisVersion) {
    const std::string sha(64, 'z'); // not examined beyond its length
    // An address on the same fixture host that serves the manifest, which the server accepts. The
    // row with another host shows the opposite: its downloadUrl comes back empty.
    const std::string here = site.url("/dl/K.run");
    struct Row {
        std::string name;
        json manifest;
        json expected; // keys of the reply that must hold these values
    };
    // The running version is 1.1.0. With 1.1.1 on offer and a minimum of 1.2, the update becomes
    // mandatory although the manifest says false; with no newer version, nothing is mandatory even
    // if the manifest says so. In notes text, blank lines, bullets and a leading "**" go, but a
    // trailing "**" stays. In a notes array, the number 5 is dropped while empty and padded
    // strings are kept as they are. The braces around {"a", "b"} make a JSON object, which yields
    // no notes.
    const std::vector<Row> rows = {
        {"only the current version",
         {{"version", "1.1.0"}},
         {{"latestVersion", "1.1.0"},
          {"hasUpdate", false},
          {"mandatory", false},
          {"downloadAvailable", false},
          {"notes", json::array()},
          {"size", 0},
          {"sha256", ""},
          {"downloadUrl", ""},
          {"portableUrl", ""},
          {"publishedAt", ""}}},
        {"below the minimum",
         {{"version", "1.1.1"}, {"mandatory", false}, {"minSupportedVersion", "1.2"}},
         {{"hasUpdate", true}, {"mandatory", true}}},
        {"minimum without an update",
         {{"version", "1.1.0"}, {"minSupportedVersion", "1.2"}, {"mandatory", true}},
         {{"hasUpdate", false}, {"mandatory", false}}},
        {"publisher marks it mandatory",
         {{"version", "v1.2"}, {"mandatory", true}},
         {{"latestVersion", "v1.2"}, {"hasUpdate", true}, {"mandatory", true}}},
        {"trusted address and a 64-byte digest",
         {{"version", "2.0"}, {"sha256", sha}, {"downloadUrl", here}, {"size", 7}, {"publishedAt", "2026-03-01"}},
         {{"downloadAvailable", true},
          {"downloadUrl", here},
          {"sha256", sha},
          {"size", 7},
          {"publishedAt", "2026-03-01"}}},
        {"63-byte digest",
         {{"version", "2.0"}, {"sha256", sha.substr(1)}, {"downloadUrl", here}},
         {{"downloadAvailable", false}, {"downloadUrl", here}}},
        {"65-byte digest",
         {{"version", "2.0"}, {"sha256", sha + "0"}, {"downloadUrl", here}},
         {{"downloadAvailable", false}}},
        {"installer on another host",
         {{"version", "2.0"},
          {"sha256", sha},
          {"downloadUrl", "https://mirror.example.org/K.run"},
          {"portableUrl", here}},
         {{"downloadAvailable", false},
          {"downloadUrl", ""},
          {"portableUrl", here},
          {"hasUpdate", true},
          {"latestVersion", "2.0"}}},
        {"notes text",
         {{"version", "2.0"}, {"notes", "- one\r\n\n• two\n**three**"}},
         {{"notes", {"one", "two", "three**"}}}},
        {"notes array", {{"version", "2.0"}, {"notes", {"a", "", 5, " b "}}}, {{"notes", {"a", "", " b "}}}},
        {"notes object", {{"version", "2.0"}, {"notes", {{"a", "b"}}}}, {{"notes", json::array()}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        publish(row.manifest);
        auto reply = server.get("/api/update/check");
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.header("Content-Type"), "application/json");
        auto body = json::parse(reply.body);
        EXPECT_EQ(body["currentVersion"], "1.1.0");
        EXPECT_EQ(body["releasePage"], kelvo::server::update::release_page());
        // The time differs on each run, so a lower bound has to do. A missing key would read as
        // null and make get() throw.
        EXPECT_GT(body["checkedAt"].get<std::uint64_t>(), 1'700'000'000u);
        // Only the keys a row lists are compared. A key absent from the reply reads as null here,
        // which equals none of the expected values.
        for (const auto& [key, value] : row.expected.items()) EXPECT_EQ(body[key], value) << key;
    }
}

TEST_F(UpdateRoutes, CheckWritesKeysInByteOrderAndAsksAfresh) {
    ::setenv("KELVO_UPDATE_URL", site.url("/latest.json?channel=stable").c_str(), 1);
    publish({{"version", "2.0"}});
    auto reply = server.get("/api/update/check");
    ASSERT_EQ(reply.status, 200);
    // The order is looked up in the raw text because nlohmann::json sorts object keys when it
    // parses, which would hide a wrong order.
    const std::vector<std::string> wire_order = {
        "checkedAt", "currentVersion", "downloadAvailable", "downloadUrl", "hasUpdate", "latestVersion", "mandatory",
        "notes",     "portableUrl",    "publishedAt",       "releasePage", "sha256",    "size"};
    std::size_t at = 0;
    for (const auto& key : wire_order) {
        const auto found = reply.body.find("\"" + key + "\":");
        // Has to stop the test here: npos is the largest size_t value, so a missing key would pass
        // the order check below.
        ASSERT_NE(found, std::string::npos) << key;
        EXPECT_GE(found, at) << key << " out of order in " << reply.body;
        at = found;
    }
    // The loop proves that each listed key is present; the equal count proves that there are no
    // others.
    EXPECT_EQ(json::parse(reply.body).size(), wire_order.size());

    // Guards front(), which is undefined on an empty list, and shows that one check makes exactly
    // one request to the site.
    ASSERT_EQ(site.requests().size(), 1u);
    const auto sent = site.requests().front();
    EXPECT_EQ(sent.header("Cache-Control"), "no-cache, no-store");
    // "?t=" is appended to an address that already has a query.
    const auto t = sent.target.find("channel=stable?t=");
    ASSERT_NE(t, std::string::npos) << sent.target;
    // 17 is the length of "channel=stable?t=", so what remains is the stamp alone.
    const std::string stamp = sent.target.substr(t + 17);
    // Needed beside the digit check, because find_first_not_of also returns npos for an empty
    // string.
    EXPECT_FALSE(stamp.empty());
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
}

TEST_F(UpdateRoutes, CheckReadsTheManifestByItsEncoding) {
    // "修复" in GBK, and a UTF-8 body behind a byte-order mark.
    site.route("/latest.json", FixtureReply::text("{\"version\":\"2.0\",\"notes\":\"\xD0\xDE\xB8\xB4\"}",
                                                  "application/json; charset=gbk"));
    // The charset named in the content type decides how the body is decoded. Notes given as plain
    // text come back as an array with one entry per line, here a single one.
    EXPECT_EQ(json::parse(server.get("/api/update/check").body)["notes"], json({"修复"}));
    site.route("/latest.json", FixtureReply::json("\xEF\xBB\xBF {\"version\":\"2.0\",\"notes\":[\"新\"]} \n"));
    // Neither the byte-order mark nor the blanks around the object count as a format error.
    EXPECT_EQ(json::parse(server.get("/api/update/check").body)["notes"], json({"新"}));
}

TEST_F(UpdateRoutes, CheckFailuresAre502WithTheirTexts) {
    struct Row {
        std::string name;
        FixtureReply reply;
        // Just the beginning is compared where the rest of the message is detail from the parser
        // or the transfer.
        std::string text_prefix;
    };
    // A body cut after 5 bytes is reported as a read failure, not as a format error. Duplicate
    // keys are refused even when the key itself is unknown. A leading "v" is fine in "v1.2", but
    // "v" alone holds no number. The large manifest has 1,048,576 letters in its notes, so the
    // JSON around them takes it past 1 MiB.
    const std::vector<Row> rows = {
        {"status", FixtureReply{.status = 404, .body = "gone"}, "更新服务器返回异常状态 404"},
        {"not json", FixtureReply::json("<html>"), "更新清单格式错误："},
        {"duplicate key", FixtureReply::json(R"({"version":"2.0","sha256":"a","sha256":"b"})"),
         "更新清单格式错误：duplicate field `sha256`"},
        {"null text", FixtureReply::json(R"({"version":"2.0","publishedAt":null})"), "更新清单格式错误："},
        {"negative size", FixtureReply::json(R"({"version":"2.0","size":-1})"), "更新清单格式错误："},
        {"no version", FixtureReply::json(R"({"size":1})"), "更新清单格式错误："},
        {"zero version", FixtureReply::json(R"({"version":"0.0.0"})"), "更新清单缺少有效版本号"},
        {"word version", FixtureReply::json(R"({"version":"beta"})"), "更新清单缺少有效版本号"},
        {"lone v", FixtureReply::json(R"({"version":"v"})"), "更新清单缺少有效版本号"},
        {"cut short", FixtureReply{.body = R"({"version":"2.0","notes":"long"})", .truncate_after = 5},
         "读取更新清单失败："},
        {"unknown key twice", FixtureReply::json(R"({"version":"2.0","beta":1,"beta":1})"),
         "更新清单格式错误：duplicate field `beta`"},
        // One small document: past 1 MiB it is refused without being read on, endless or not.
        {"larger than 1 MiB", FixtureReply::json(R"({"version":"2.0","notes":")" + std::string(1 << 20, 'a') + R"("})"),
         "更新清单格式错误：manifest larger than 1 MiB"},
        {"endless", FixtureReply{.chunked = true, .generated_bytes = UINT64_MAX},
         "更新清单格式错误：manifest larger than 1 MiB"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        site.route("/latest.json", row.reply);
        // Both routes read the manifest first, so each must fail with the same status and text,
        // whatever the installer would have been.
        for (const char* route : {"/api/update/check", "/api/update/download"}) {
            auto reply = server.request(std::string_view(route).ends_with("check") ? "GET" : "POST", route);
            EXPECT_EQ(reply.status, 502) << route;
            // Converting to std::string throws if "error" is missing or is not a string.
            const std::string text = json::parse(reply.body)["error"];
            EXPECT_TRUE(text.starts_with(row.text_prefix)) << route << ": " << text;
        }
    }
}

TEST_F(UpdateRoutes, UnreachableManifestServer) {
    std::string closed;
    {
        // Lives just long enough to hand out an address. Once the block ends nothing listens on
        // that port, while the copied string stays usable.
        FixtureServer gone;
        closed = gone.url("/latest.json");
    }
    ::setenv("KELVO_UPDATE_URL", closed.c_str(), 1);
    auto reply = server.get("/api/update/check");
    EXPECT_EQ(reply.status, 502);
    // A refused connection has a prefix of its own, distinct from a bad status or a broken
    // manifest.
    EXPECT_TRUE(json::parse(reply.body)["error"].get<std::string>().starts_with("无法连接更新服务器：")) << reply.body;
}

TEST_F(UpdateRoutes, SilentManifestServerEndsWithTheRequestLimit) {
    // The request's own 10 s limit ends it (a connection failure), before the 12 s head timer.
    site.route("/latest.json", FixtureReply{.never_answer = true});
    // A connection with a 60 s timeout of its own, so that the client is still waiting when the
    // server's 10 s limit produces the reply.
    kelvo::test::HttpConnection connection(server.port(), std::chrono::seconds(60));
    auto reply = connection.request("GET", "/api/update/check");
    EXPECT_EQ(reply.status, 502);
    EXPECT_TRUE(json::parse(reply.body)["error"].get<std::string>().starts_with("无法连接更新服务器：")) << reply.body;
}

TEST_F(UpdateRoutes, DownloadVerifiesKeepsAndReusesTheInstaller) {
    const std::string installer = "#!/bin/sh\necho new version\n";
    auto manifest = offer("Kelvora-2.0.0.run", installer);
    manifest["sha256"] = upper(manifest["sha256"]); // any letter case matches
    publish(manifest);

    auto first = post_download();
    ASSERT_EQ(first["status"], 200) << first.dump();
    const fs::path path = updates() / "Kelvora-2.0.0.run";
    // The whole object is compared, so an additional key would fail too; "status" is the one
    // post_download() adds. The digest must come back as sha256_hex writes it, not in the
    // manifest's upper case.
    EXPECT_EQ(first, json({{"status", 200},
                           {"ok", true},
                           {"path", path.string()},
                           {"version", "2.0.0"},
                           {"size", installer.size()},
                           {"sha256", sha256_hex(installer)},
                           {"cached", false}}));
    EXPECT_EQ(read_file(path), installer);
    // The download is written under the ".part" name first; once it has succeeded, just the final
    // name may remain.
    EXPECT_FALSE(fs::exists(updates() / "Kelvora-2.0.0.run.part"));

    auto second = post_download();
    EXPECT_EQ(second["cached"], true);
    EXPECT_EQ(second["size"], installer.size());
    EXPECT_EQ(second["sha256"], sha256_hex(installer));
    // Still one request after two downloads: the second was answered from the file on disk.
    EXPECT_EQ(requests_for("/dl/Kelvora-2.0.0.run"), 1u);

    // The same length with one byte changed is fetched again and replaced.
    std::string altered = installer;
    // Turns "#!/bin/sh" into "#!/Xin/sh". The length stays the same, so a check of the size alone
    // would wrongly reuse the file.
    altered[3] = 'X';
    // The temporary stream is flushed and closed at the end of this statement, so the server sees
    // the altered bytes in the next request.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << altered;
    auto third = post_download();
    EXPECT_EQ(third["cached"], false);
    EXPECT_EQ(read_file(path), installer);
    EXPECT_EQ(requests_for("/dl/Kelvora-2.0.0.run"), 2u);
}

TEST_F(UpdateRoutes, DownloadWithUnknownOrLargerSizeTrustsTheDigestAlone) {
    const std::string installer(300'000, 'k'); // more than one write batch
    auto manifest = offer("K.AppImage", installer, FixtureReply{.chunk_size = 70'000});
    manifest["size"] = 0; // unknown: never reused
    publish(manifest);
    EXPECT_EQ(post_download()["cached"], false);
    EXPECT_EQ(post_download()["cached"], false);
    // The second download fetched the installer again although an identical file was already in
    // place.
    EXPECT_EQ(requests_for("/dl/K.AppImage"), 2u);

    // Announces 300,012 bytes while 300,000 arrive. The size acts as an upper limit, not as an
    // exact length: the matching digest decides, and the reply reports the bytes really received.
    manifest["size"] = installer.size() + 12; // more than the body holds
    publish(manifest);
    auto reply = post_download();
    EXPECT_EQ(reply["status"], 200);
    EXPECT_EQ(reply["size"], installer.size());
    EXPECT_EQ(read_file(updates() / "K.AppImage"), installer);
}

// A body longer than the manifest's size ends the download as soon as the extra bytes arrive,
// even when it would never end by itself: nothing is verified or kept.
TEST_F(UpdateRoutes, DownloadStopsOnceMoreThanTheSizeArrives) {
    const std::string installer(300'000, 'k');
    struct Row {
        std::string name;
        FixtureReply reply;
        std::uint64_t size;
    };
    // The first row announces 12 bytes for a body of 300,000 whose digest is right, so the size
    // limit must win over the digest. The second can end only because the server stops reading
    // after its 200,000.
    const std::vector<Row> rows = {
        {"longer body, matching digest", FixtureReply{.chunk_size = 70'000}, 12},
        {"endless body", FixtureReply{.chunked = true, .chunk_size = 65'536, .generated_bytes = UINT64_MAX}, 200'000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto manifest = offer("Long.run", installer, row.reply);
        manifest["size"] = row.size;
        publish(manifest);
        // The counter runs on across rows, so each row measures its own difference.
        const std::uint64_t sent_before = site.body_bytes_sent();
        auto reply = post_download();
        EXPECT_EQ(reply["status"], 502);
        EXPECT_EQ(reply["error"],
                  "下载中断：request or response body error for url (" + site.url("/dl/Long.run") + ")");
        EXPECT_FALSE(fs::exists(updates() / "Long.run.part"));
        EXPECT_FALSE(fs::exists(updates() / "Long.run"));
        // Stopped near the size, not at the time limit: a few socket buffers past it at most.
        EXPECT_LT(site.body_bytes_sent() - sent_before, row.size + (std::uint64_t{32} << 20));
    }
}

// Part files that a kill left behind go at the next start; nothing else in the folder does.
TEST(UpdateStart, RemovesPartFilesLeftByAnEarlierRun) {
    // The files are in place before the server starts, because the clean-up happens at start. What
    // decides is the ending in front of ".part": ".run" and ".AppImage" leftovers go, while a bare
    // "notes.part" and "K.exe.part" stay.
    TestServer server(kelvo::test::TestServerOptions{.files = {
                                                         {"updates/Old-1.9.run.part", "cut short"},
                                                         {"updates/K.AppImage.part", "cut short"},
                                                         {"updates/K.run", "a verified installer"},
                                                         {"updates/notes.part", "not the updater's"},
                                                         {"updates/K.exe.part", "not the updater's"},
                                                     }});
    const fs::path updates = server.data_dir() / "updates";
    EXPECT_FALSE(fs::exists(updates / "Old-1.9.run.part"));
    EXPECT_FALSE(fs::exists(updates / "K.AppImage.part"));
    EXPECT_EQ(read_file(updates / "K.run"), "a verified installer");
    EXPECT_TRUE(fs::exists(updates / "notes.part"));
    EXPECT_TRUE(fs::exists(updates / "K.exe.part"));
}

TEST_F(UpdateRoutes, DigestMismatchDiscardsTheDownloadAndKeepsTheEarlierInstaller) {
    const std::string good = "installer v2";
    publish(offer("K.run", good));
    ASSERT_EQ(post_download()["status"], 200);

    // The new bytes must differ in length from the first ones. The manifest now announces 11 bytes
    // while the K.run on disk has 12, so the file is not reused. With equal lengths, the old file
    // would match both size and digest, and nothing would be downloaded.
    auto manifest = offer("K.run", "tampered v2");
    manifest["sha256"] = sha256_hex(good);
    publish(manifest);
    auto reply = post_download();
    EXPECT_EQ(reply["status"], 502);
    EXPECT_EQ(reply["error"], "安装包完整性校验失败（SHA-256 不匹配），已丢弃下载文件");
    EXPECT_FALSE(fs::exists(updates() / "K.run.part"));
    // The existing installer is replaced only after the new bytes match the digest, so a failed
    // update leaves it as it was.
    EXPECT_EQ(read_file(updates() / "K.run"), good);

    // A digest that matches nothing leaves no file behind at all.
    auto other = offer("Other.run", "bytes");
    // Has the required 64 characters, so the manifest is accepted and the failure comes from
    // comparing digests after the download. A shorter one would be refused with 400 beforehand.
    other["sha256"] = std::string(64, '0');
    publish(other);
    EXPECT_EQ(post_download()["status"], 502);
    EXPECT_FALSE(fs::exists(updates() / "Other.run"));
    EXPECT_FALSE(fs::exists(updates() / "Other.run.part"));
}

TEST_F(UpdateRoutes, DownloadRefusals) {
    const std::string bytes = "x";
    struct Row {
        std::string name;
        // Takes the manifest by value and returns the changed copy, so each row starts from a
        // fresh offer.
        std::function<json(json)> edit;
        int status;
        std::string text;
    };
    // The 400 rows are decided from the manifest alone. The last row passes those checks and fails
    // at the download server, hence 502. The file name comes from the address: "download.php" and
    // "setup.exe" have the wrong ending, and "K%20x.run" is refused despite its right one.
    const std::vector<Row> rows = {
        {"not newer",
         [](json m) {
             m["version"] = "1.1.0";
             return m;
         },
         400, "当前已是最新版本，无需下载"},
        {"untrusted host",
         [](json m) {
             m["downloadUrl"] = "https://mirror.example.org/K.run";
             return m;
         },
         400, "更新清单未提供受信任的安装包地址或校验值"},
        {"no address",
         [](json m) {
             m.erase("downloadUrl");
             return m;
         },
         400, "更新清单未提供受信任的安装包地址或校验值"},
        {"short digest",
         [](json m) {
             m["sha256"] = m["sha256"].get<std::string>().substr(1);
             return m;
         },
         400, "更新清单未提供受信任的安装包地址或校验值"},
        {"script address",
         [&](json m) {
             m["downloadUrl"] = site.url("/download.php?id=3");
             return m;
         },
         400, "安装包文件名不合法"},
        {"windows installer",
         [&](json m) {
             m["downloadUrl"] = site.url("/dl/setup.exe");
             return m;
         },
         400, "安装包文件名不合法"},
        {"encoded name",
         [&](json m) {
             m["downloadUrl"] = site.url("/dl/K%20x.run");
             return m;
         },
         400, "安装包文件名不合法"},
        {"missing installer",
         [&](json m) {
             // No route is registered for this path, so the fixture itself answers 404.
             m["downloadUrl"] = site.url("/dl/missing.run");
             return m;
         },
         502, "下载服务器返回状态 404"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Drops the requests of earlier rows, so that the count below belongs to this row alone.
        site.clear_requests();
        publish(row.edit(offer("K.run", bytes)));
        auto reply = post_download();
        EXPECT_EQ(reply["status"], row.status);
        EXPECT_EQ(reply["error"], row.text);
        // A refusal must come before any request for the installer, not after fetching it.
        if (row.status == 400) EXPECT_EQ(requests_for("/dl/K.run"), 0u);
    }
    EXPECT_FALSE(fs::exists(updates() / "K.run"));
}

TEST_F(UpdateRoutes, BrokenDownloadRemovesThePartFile) {
    FixtureReply cut;
    // The connection breaks off after 1,000 of the 5,000 bytes, so the download fails as a
    // transfer before a digest can be compared.
    cut.truncate_after = 1000;
    publish(offer("K.run", std::string(5000, 'b'), cut));
    auto reply = post_download();
    EXPECT_EQ(reply["status"], 502);
    EXPECT_TRUE(reply["error"].get<std::string>().starts_with("下载中断：")) << reply.dump();
    EXPECT_FALSE(fs::exists(updates() / "K.run.part"));
    EXPECT_FALSE(fs::exists(updates() / "K.run"));
}

TEST_F(UpdateRoutes, TwoDownloadsAtOnceShareOneVerifiedFile) {
    const std::string installer(64 * 1024, 'q');
    FixtureReply slow;
    // 65,536 bytes in pieces of 4,096 make 16 chunks. With 5 ms between them the transfer lasts
    // long enough for the two requests to overlap.
    slow.chunk_size = 4096;
    slow.chunk_delay = std::chrono::milliseconds(5);
    publish(offer("K.run", installer, slow));

    // std::launch::async forces a thread of its own. Under the default policy both calls could be
    // deferred until get() and run one after the other, and nothing would be tested at once.
    auto a = std::async(std::launch::async, [&] { return post_download(); });
    auto b = std::async(std::launch::async, [&] { return post_download(); });
    const json ra = a.get(), rb = b.get();
    ASSERT_EQ(ra["status"], 200) << ra.dump();
    ASSERT_EQ(rb["status"], 200) << rb.dump();
    EXPECT_NE(ra["cached"], rb["cached"]); // one downloaded, the other reused its result
    // Two replies but one fetch: the later request must wait for the running download instead of
    // starting a second one into the same part file.
    EXPECT_EQ(requests_for("/dl/K.run"), 1u);
    EXPECT_EQ(read_file(updates() / "K.run"), installer);
    EXPECT_FALSE(fs::exists(updates() / "K.run.part"));
}

TEST(UpdateInstallMode, RefusedOutsideTheDesktop) {
    TestServer server(kelvo::test::TestServerOptions{.mode = "browser"});
    auto reply = server.request("POST", "/api/update/install");
    EXPECT_EQ(reply.status, 400);
    // The mode is checked before the installer: nothing has been downloaded here, yet the reply
    // names the desktop restriction and not the missing download.
    EXPECT_EQ(json::parse(reply.body), json({{"error", "在线安装仅在桌面版中可用"}}));
}

} // namespace
