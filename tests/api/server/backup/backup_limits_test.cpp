// Backups at the edges of the limits: every backup the export can write imports back; refusals
// carry the error body; members past what the store makes are passed over.
#include "kelvo/core/library.hpp"
#include "kelvo/server/server.hpp"
#include "kelvo/test/test_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace kelvo::test {
namespace {

using nlohmann::json;

// A text that writes exactly `bytes` bytes as a JSON string (quotes left out), made of what writes
// longest per byte stored: control characters (six bytes each as \u00XX), topped up with letters.
std::string worst_text(std::size_t bytes) {
    std::string s(bytes / 6, '\x01');
    s.append(bytes % 6, 'a');
    return s;
}

// The text with the digits of every time stamp key ("exportedAt", "updatedAt", "addedAt") left out.
std::string without_times(const std::string& body) {
    static constexpr std::string_view kKeys[] = {"\"exportedAt\":", "\"updatedAt\":", "\"addedAt\":"};
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size();) {
        std::size_t skip = 0;
        if (body[i] == '"') {
            for (std::string_view key : kKeys)
                if (body.compare(i, key.size(), key) == 0) skip = key.size();
        }
        if (skip == 0) {
            out.push_back(body[i++]);
            continue;
        }
        out.append(body, i, skip);
        i += skip;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i;
    }
    return out;
}

HttpReply slow_get(const TestServer& server, std::string_view target) {
    HttpConnection connection(server.port(), std::chrono::seconds(240));
    return connection.request("GET", target);
}

// An entry with every text at its limit (the id made unique by its first characters) and every
// number at its longest.
json full_entry(int i, std::initializer_list<const char*> texts, json numbers) {
    const std::string t = worst_text(core::kEntryTextBytes);
    json entry = std::move(numbers);
    entry["id"] = std::to_string(i) + t.substr(8);
    for (const char* key : texts) entry[key] = t;
    return entry;
}

json full_history_entry(int i) {
    return full_entry(
        i, {"title", "poster", "kind", "year", "score", "sourceId", "sourceName", "vodId", "groupName", "episodeName"},
        {{"groupIndex", UINT64_MAX},
         {"episodeIndex", UINT64_MAX},
         {"position", -1.2345678901234567e-300},
         {"duration", -1.2345678901234567e-300},
         {"updatedAt", UINT64_MAX}});
}

json full_favorite(int i) {
    return full_entry(i, {"title", "poster", "kind", "year", "score", "remarks", "sourceId", "sourceName", "vodId"},
                      {{"addedAt", UINT64_MAX}});
}

// The largest backup the limits allow: full lists of entries whose every text is at its limit,
// and settings and sources as large as their own 2 MiB bodies make them. It is written by the
// export and read back by the import, whole.
TEST(BackupLimits, TheLargestExportImportsBack) {
    json library{{"history", json::array()}, {"favorites", json::array()}};
    for (int i = 0; i < static_cast<int>(core::kHistoryLimit); ++i) library["history"].push_back(full_history_entry(i));
    for (int i = 0; i < static_cast<int>(core::kFavoritesLimit); ++i) library["favorites"].push_back(full_favorite(i));
    TestServer server(TestServerOptions{.files = {{"library.json", library.dump()}}});

    // Sources in their shortest form (entries as arrays), each gaining an id, a name and its switch
    // when stored: the most bytes and values a 2 MiB body makes.
    std::string sources = "[[";
    for (int i = 0; sources.size() < 2 * 1024 * 1024 - 64; ++i)
        sources += (i ? "," : "") + std::string(R"(["","","http://)") + std::to_string(i) + "\"]";
    sources += "]]";
    ASSERT_EQ(server.send_json("PUT", "/api/sources", sources).status, 200);
    const std::string settings = json{{"preferredSource", worst_text(2 * 1024 * 1024 - 40)}}.dump();
    ASSERT_EQ(server.send_json("PUT", "/api/settings", settings).status, 200);

    const auto exported = slow_get(server, "/api/export");
    ASSERT_EQ(exported.status, 200);
    EXPECT_GT(exported.body.size(), std::size_t{2} << 20);
    EXPECT_LE(exported.body.size(), server::kMaxBackupBody);
    RecordProperty("export_bytes", std::to_string(exported.body.size()));

    ASSERT_EQ(server.send_json("DELETE", "/api/history", "").status, 200);
    // Tens of megabytes take a while under the sanitizers.
    HttpConnection slow(server.port(), std::chrono::seconds(240));
    const auto imported = slow.request("POST", "/api/import", {{"Content-Type", "application/json"}}, exported.body);
    ASSERT_EQ(imported.status, 200) << imported.body.substr(0, 200);
    // The same backup apart from the time stamps, which an import sets anew.
    EXPECT_TRUE(without_times(slow_get(server, "/api/export").body) == without_times(exported.body));
}

// The backup of the report: history saves with 300,000-character titles are kept to the text
// limit, and their export imports back.
TEST(BackupLimits, LongTitlesAreKeptToTheLimitAndRoundTrip) {
    TestServer server;
    std::string title;
    for (int i = 0; i < 300'000; ++i) title += "长";
    for (int i = 0; i < 3; ++i) {
        json entry{{"id", "h" + std::to_string(i)}, {"title", title}, {"sourceId", "s"}, {"vodId", std::to_string(i)}};
        ASSERT_EQ(server.send_json("POST", "/api/history", entry.dump()).status, 200);
    }
    const auto exported = server.get("/api/export").body;
    const auto saved = json::parse(exported)["library"]["history"];
    ASSERT_EQ(saved.size(), 3u);
    const std::string kept = saved[0]["title"];
    EXPECT_EQ(kept, title.substr(0, 4095)); // 1365 characters of 3 bytes
    ASSERT_EQ(server.send_json("DELETE", "/api/history", "").status, 200);
    const auto imported = server.send_json("POST", "/api/import", exported);
    ASSERT_EQ(imported.status, 200);
    EXPECT_EQ(json::parse(imported.body)["library"]["history"].size(), 3u);
    EXPECT_EQ(json::parse(imported.body)["library"]["history"][2]["title"], kept);
}

TEST(BackupLimits, RefusalsCarryTheErrorBodyAndOversizedMembersArePassedOver) {
    TestServer server;
    {
        HttpConnection conn(server.port());
        conn.send_raw("POST /api/import HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                      "\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(server::kMaxBackupBody + 1) + "\r\n\r\n");
        const auto reply = conn.read_reply();
        EXPECT_EQ(reply.status, 413);
        EXPECT_EQ(json::parse(reply.body), json({{"error", "备份文件超过 48 MiB，无法导入"}}));
    }
    // Tiny values by the million would cost the reader gigabytes: refused before it starts.
    std::string zeros = "[0";
    for (int i = 0; i < 1'000'000; ++i) zeros += ",0";
    const auto crowded = server.send_json("POST", "/api/import", zeros + "]");
    EXPECT_EQ(crowded.status, 413);
    EXPECT_EQ(json::parse(crowded.body), json({{"error", "备份文件中的条目过多，无法导入"}}));
    EXPECT_EQ(server.send_json("POST", "/api/import", R"({"library":{"history":[],"x":")" + zeros + R"("}})").status,
              200); // inside a text they are no values
    const auto not_json = server.send_json("POST", "/api/import", "{");
    EXPECT_EQ(not_json.status, 400);
    EXPECT_EQ(json::parse(not_json.body),
              json({{"error", "备份文件不是有效的 JSON：EOF while parsing an object at line 1 column 1"}}));

    // Sources larger than any the store makes from its own route are not taken; the rest is.
    const auto sources_before = server.get("/api/sources").body;
    const std::string doc = R"({"sources":{"vod":[{"id":"a","name":")" + std::string(std::size_t{12} << 20, 'n') +
                            R"(","url":"http://a"}]},"settings":{"theme":"ivory"}})";
    const auto reply = server.send_json("POST", "/api/import", doc);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(server.get("/api/sources").body, sources_before);
    EXPECT_EQ(json::parse(reply.body)["settings"]["theme"], "ivory");
}

} // namespace
} // namespace kelvo::test
