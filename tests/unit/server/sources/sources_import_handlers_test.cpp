// GET/PUT /api/sources and POST /api/import called directly: cleaning, which caches are
// emptied, members passed over, and the import's mends (favourite kept once, cacheDir rule).
#include "../http/handler_harness.hpp"

#include "kelvo/core/records.hpp"

#include <nlohmann/json.hpp>

namespace {
using namespace kelvo;
using namespace std::chrono_literals;
using server::Response;

// Puts one entry into every cache of the state.
void fill_caches(server::ServerState& s) {
    // Null and empty values will do, since the tests count entries and do not read them. The keys
    // are fixed, so filling again leaves one entry in each cache, which the tests that compare
    // with kFull in a loop rely on.
    s.search_cache.insert_fresh("q", nullptr, 60s);
    s.detail_cache.insert_fresh("d", nullptr, 60s);
    s.live_cache.insert_fresh("live", nullptr, 60s);
    s.class_cache.insert_fresh("c", {}, 60s);
    s.category_cache.insert_fresh("k", nullptr, 60s);
    s.unreachable_sources.insert_fresh("v", true, 60s);
    s.home_sections.with([](auto& m) { m["hot-movie"] = nullptr; });
}

// One count for each cache, compared member by member in a single check. The values are written
// without names, so the order search, detail, live, classes, category, unreachable, home must
// match in sizes and in each expected set.
struct CacheSizes {
    std::size_t search, detail, live, classes, category, unreachable, home;
    friend bool operator==(const CacheSizes&, const CacheSizes&) = default;
};
CacheSizes sizes(server::ServerState& s) {
    return {s.search_cache.size(),
            s.detail_cache.size(),
            s.live_cache.size(),
            s.class_cache.size(),
            s.category_cache.size(),
            s.unreachable_sources.size(),
            s.home_sections.with([](auto& m) { return m.size(); })};
}
constexpr CacheSizes kFull{1, 1, 1, 1, 1, 1, 1};

// The two routes differ in reach. PUT replaces both source lists and empties all seven caches, or
// refuses the body as a whole. Import takes settings, sources and library separately, applies the
// ones it can read and passes over the rest.
class SourcesAndImport : public ::testing::Test {
  protected:
    test::HandlerHarness h;
    Response put_sources(const std::string& body) { return h.json(server::save_sources_handler, "PUT", body); }
    Response import(const std::string& body) { return h.json(server::import_handler, "POST", body); }
    // Joins the replies for settings, sources and library, so a single comparison notices a change
    // in any of them.
    std::string state_body() {
        return h.get(server::settings_handler).body + h.get(server::sources_handler).body +
               h.get(server::library_handler).body;
    }
};

TEST_F(SourcesAndImport, PutCleansStoresAndEmptiesEveryCache) {
    fill_caches(h.state());
    // The blank name gets a default and the padded, quoted address is stored bare. The second
    // source repeats the id a and is given a new one; the ftp source is dropped. In the live list
    // the id is trimmed and the blank note disappears.
    auto reply =
        put_sources(R"({"vod":[{"id":"a","name":" ","url":" \"https://x.test/api\" "},)"
                    R"({"id":"a","name":"B","url":"https://y.test/api"},{"id":"f","name":"F","url":"ftp://z"}],)"
                    R"("live":[{"id":" l ","name":"L","url":"http://t.test/a.m3u","note":" "}]})");
    ASSERT_EQ(reply.status, 200);
    // The ordered variant keeps the keys as they were sent, so dump can be compared as text; plain
    // json would sort them.
    const auto body = nlohmann::ordered_json::parse(reply.body);
    ASSERT_EQ(body["vod"].size(), 2u);
    EXPECT_EQ(body["vod"][0].dump(), R"({"id":"a","name":"未命名点播源","url":"https://x.test/api","enabled":true})");
    // The rest of the id is generated, so the prefix is what can be checked.
    EXPECT_TRUE(body["vod"][1]["id"].get<std::string>().starts_with("vod-"));
    EXPECT_EQ(body["live"].dump(), R"([{"id":"l","name":"L","url":"http://t.test/a.m3u","enabled":true}])");
    EXPECT_EQ(h.get(server::sources_handler).body, reply.body);
    EXPECT_EQ(sizes(h.state()), (CacheSizes{0, 0, 0, 0, 0, 0, 0}));

    // The same lists again still empty every cache.
    fill_caches(h.state());
    // Cleaning lists that are already clean changes nothing: the generated id is kept and not made
    // anew.
    EXPECT_EQ(put_sources(reply.body).body, reply.body);
    EXPECT_EQ(sizes(h.state()), (CacheSizes{0, 0, 0, 0, 0, 0, 0}));

    // An absent list counts as an empty one, and the empty lists must still be there after a
    // reopen.
    EXPECT_EQ(put_sources("{}").body, R"({"vod":[],"live":[]})");
    h.reopen();
    EXPECT_EQ(h.get(server::sources_handler).body, R"({"vod":[],"live":[]})");
}

TEST_F(SourcesAndImport, RefusedPutChangesNothing) {
    const auto before = h.get(server::sources_handler).body;
    // The file is compared as well as the reply, so a refused body must not reach the disk either.
    const auto file_before = test::read_file(h.data_dir() / "sources.json");
    fill_caches(h.state());
    // An entry without a url refuses the whole body with 422 and names its place in the list. An
    // array where the object belongs is answered with 400.
    auto reply = put_sources(R"({"vod":[{"id":"a","name":"A"}]})");
    EXPECT_EQ(reply.status, 422);
    EXPECT_NE(reply.body.find("vod[0]"), std::string::npos) << reply.body;
    EXPECT_EQ(put_sources(R"([[],[],[]])").status, 400);
    EXPECT_EQ(h.get(server::sources_handler).body, before);
    EXPECT_EQ(test::read_file(h.data_dir() / "sources.json"), file_before);
    EXPECT_EQ(sizes(h.state()), kFull);
}

TEST_F(SourcesAndImport, MembersThatCannotBeReadArePassedOver) {
    const auto before = state_body();
    // These are all valid JSON with nothing usable in them. The source without a url, which PUT
    // refuses, is passed over here with status 200, and the fraction in skipIntroSecs makes the
    // settings member unreadable.
    for (const char* doc :
         {"[]", "\"x\"", "{}", R"({"settings":null,"sources":{"vod":[{"id":"a","name":"A"}]},"library":7})",
          R"({"settings":{"skipIntroSecs":1.5}})"}) {
        SCOPED_TRACE(doc);
        fill_caches(h.state());
        auto reply = import(doc);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(state_body(), before);
        EXPECT_EQ(sizes(h.state()), kFull);
    }
    // Text that is not JSON at all is still an error.
    EXPECT_EQ(import("{").status, 400);
}

TEST_F(SourcesAndImport, SettingsAloneChangeOnlySettings) {
    fill_caches(h.state());
    const auto sources = h.get(server::sources_handler).body;
    auto reply = import(R"({"settings":{"theme":"ivory","tmdbKey":"k"}})");
    ASSERT_EQ(reply.status, 200);
    // The import reply has its keys in alphabetical order, with accent first among the settings,
    // whereas the settings route starts with theme.
    EXPECT_TRUE(reply.body.starts_with(R"({"library":{"favorites":[],"history":[]},"settings":{"accent":"gold",)"));
    EXPECT_NE(reply.body.find(R"("theme":"ivory","tmdbKey":"k","volume":0.85},"sources":{"live":[)"), std::string::npos)
        << reply.body;
    EXPECT_EQ(h.get(server::sources_handler).body, sources);
    EXPECT_EQ(sizes(h.state()), kFull);
    EXPECT_EQ(h.store().settings_snapshot().theme, "ivory");

    // An unknown theme is normalised; the key absent from the backup becomes empty.
    ASSERT_EQ(import(R"({"settings":{"theme":"neon"}})").status, 200);
    EXPECT_EQ(h.store().settings_snapshot().theme, "midnight");
    EXPECT_EQ(h.store().settings_snapshot().tmdb_key, "");
}

TEST_F(SourcesAndImport, CacheDirFromABackupPassesTheSettingsRouteCheck) {
    const std::string custom = (h.root() / "img").string();
    // The path arrives quoted and padded and is stored bare, just as a PUT would store it.
    ASSERT_EQ(import(R"({"settings":{"cacheDir":" \")" + custom + R"(\" "}})").status, 200);
    EXPECT_EQ(h.store().settings_snapshot().cache_dir, custom);

    // Not absolute: the rest is applied, the stored folder stays.
    ASSERT_EQ(import(R"({"settings":{"accent":"ocean","cacheDir":"relative/img"}})").status, 200);
    EXPECT_EQ(h.store().settings_snapshot().accent, "ocean");
    EXPECT_EQ(h.store().settings_snapshot().cache_dir, custom);
    ASSERT_EQ(import(R"({"settings":{"accent":"gold","cacheDir":"/tmp/img\u0000/etc"}})").status, 200);
    EXPECT_EQ(h.store().settings_snapshot().accent, "gold");
    EXPECT_EQ(h.store().settings_snapshot().cache_dir, custom);
}

TEST_F(SourcesAndImport, SourcesEmptyTheSearchDetailLiveAndHomeCachesOnly) {
    fill_caches(h.state());
    // The live list is not given, and the reply shows it emptied along with vod.
    auto reply = import(R"({"sources":{"vod":[]}})");
    ASSERT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find(R"("sources":{"live":[],"vod":[]})"), std::string::npos) << reply.body;
    // Search, detail, live and home are emptied; classes, categories and the unreachable marks
    // stay, unlike after a PUT, which clears those too.
    EXPECT_EQ(sizes(h.state()), (CacheSizes{0, 0, 0, 1, 1, 1, 0}));
}

TEST_F(SourcesAndImport, LibraryIsRebuiltInBackupOrderWithinTheLimits) {
    // Stored beforehand to show that the import replaces the library and does not merge into it.
    ASSERT_EQ(h.json(server::toggle_favorite_handler, "POST", R"({"id":"old"})").status, 200);
    nlohmann::json history = nlohmann::json::array();
    // Ten entries over the limit of 120, with the time 1 that the import has to overwrite.
    for (int i = 0; i < 130; ++i) history.push_back({{"id", "h" + std::to_string(i)}, {"updatedAt", 1}});
    nlohmann::json favorites = nlohmann::json::array(
        {{{"id", "dup"}, {"title", "first"}}, {{"title", "X"}}, {{"id", "dup"}, {"title", "second"}}});
    const nlohmann::json doc = {{"library", {{"history", history}, {"favorites", favorites}}}};

    // Taken in whole seconds before the import, so the check below has to allow an equal value.
    const auto before = static_cast<std::uint64_t>(std::time(nullptr));
    auto reply = import(doc.dump());
    ASSERT_EQ(reply.status, 200);
    const auto library = nlohmann::json::parse(reply.body)["library"];
    ASSERT_EQ(library["history"].size(), 120u);
    EXPECT_EQ(library["history"][0]["id"], "h0");
    EXPECT_EQ(library["history"][119]["id"], "h119");
    EXPECT_GE(library["history"][0]["updatedAt"].get<std::uint64_t>(), before);
    // A favourite given twice is kept once, as first given; the one stored before is gone.
    ASSERT_EQ(library["favorites"].size(), 2u);
    EXPECT_EQ(library["favorites"][0]["id"], "dup");
    EXPECT_EQ(library["favorites"][0]["title"], "first");
    EXPECT_EQ(library["favorites"][1]["id"], "title:X");
    // The file holds the shortened list too, so the limit applies to what is stored and not just
    // to the reply.
    EXPECT_EQ(nlohmann::json::parse(test::read_file(h.data_dir() / "library.json"))["history"].size(), 120u);

    // One list given: the other is emptied.
    ASSERT_EQ(import(R"({"library":{"history":[]}})").status, 200);
    EXPECT_EQ(h.get(server::library_handler).body, R"({"history":[],"favorites":[]})");
}

TEST_F(SourcesAndImport, ExportThenImportRestoresTheSameState) {
    core::Settings settings;
    settings.accent = "violet";
    settings.tmdb_key = "secret";
    (void)h.store().save_settings(settings);
    ASSERT_EQ(h.json(server::save_history_handler, "POST", R"({"id":"h1","title":"T"})").status, 200);
    ASSERT_EQ(h.json(server::toggle_favorite_handler, "POST", R"({"id":"f1"})").status, 200);
    const auto exported = h.get(server::export_handler).body;
    const auto sources = h.get(server::sources_handler).body;

    // The sources have to come back from the backup. History and favourites are still stored at
    // this point, so the sizes of 1 below show that they are not added a second time.
    ASSERT_EQ(put_sources("{}").status, 200);
    ASSERT_EQ(import(exported).status, 200);
    EXPECT_EQ(h.get(server::sources_handler).body, sources);
    EXPECT_EQ(h.store().settings_snapshot().accent, "violet");
    // Import does store a key that it is given, so the empty value means that the export carried
    // none.
    EXPECT_EQ(h.store().settings_snapshot().tmdb_key, "");
    const auto library = h.store().library_snapshot();
    ASSERT_EQ(library.history.size(), 1u);
    EXPECT_EQ(library.history[0].title, "T");
    ASSERT_EQ(library.favorites.size(), 1u);
    EXPECT_EQ(library.favorites[0].id, "f1");
}

} // namespace
