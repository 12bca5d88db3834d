// The six library operations: ids, limits, ordering, time stamps, and writes
// from several threads that leave library.json equal to the library in memory.
#include "kelvo/core/records.hpp"
#include "kelvo/core/store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace kelvo::core;

namespace {

// Whole seconds, rounded down, so a stamp taken between two calls lies between their results, both
// ends included.
std::uint64_t now_secs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

WatchRecord entry(std::string id, std::string title = "t") {
    WatchRecord r;
    r.id = std::move(id);
    r.title = std::move(title);
    return r;
}

Favorite favorite(std::string id, std::string source_id = "", std::string vod_id = "", std::string title = "") {
    Favorite f;
    f.id = std::move(id);
    f.source_id = std::move(source_id);
    f.vod_id = std::move(vod_id);
    f.title = std::move(title);
    return f;
}

// Serves history and favorites alike, and keeps order and duplicates, so one comparison checks
// both position and count.
std::vector<std::string> ids(const auto& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.id);
    return out;
}

class LibraryOps : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "kelvo-library-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Opens a store whose library.json holds `lib`.
    std::shared_ptr<Store> open_with(const Library& lib) {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before open_store reads it.
        std::ofstream(dir_ / "library.json") << json_text(lib, {.indented = true});
        return open_store(dir_);
    }
    // Reads the file back with the records' own parser. The check is an EXPECT because ASSERT
    // cannot be used in a function that returns a value; after a failure the caller gets an empty
    // library to compare with.
    Library on_disk() const {
        std::ifstream in(dir_ / "library.json");
        std::stringstream ss;
        ss << in.rdbuf();
        auto r = read_json<Library>(ss.str());
        EXPECT_TRUE(r.ok());
        return r.ok() ? *r : Library{};
    }
    fs::path dir_;
};

} // namespace

TEST_F(LibraryOps, UpsertFillsTheIdMovesToFrontAndStampsTheTime) {
    Library lib;
    // Two entries share an id on purpose: loading keeps both, and only an upsert of that same id
    // merges them.
    lib.history = {entry("x"), entry("dup", "old"), entry("y"), entry("dup", "older")};
    auto store = open_with(lib);

    WatchRecord r = entry("", "new");
    r.source_id = "a";
    r.vod_id = "1";
    r.updated_at = 7;
    r.position = 99.0;
    r.duration = 10.0; // stored as sent: nothing is clamped
    std::uint64_t before = now_secs();
    Library after = store->upsert_history(r);
    // The empty id is filled from the source id and the vod id, "a" and "1" giving "a:1". Both
    // "dup" entries stay, since their id is not the one being added.
    EXPECT_EQ(ids(after.history), (std::vector<std::string>{"a:1", "x", "dup", "y", "dup"}));
    // The 7 that was sent is replaced by the store's own time.
    EXPECT_GE(after.history[0].updated_at, before);
    EXPECT_LE(after.history[0].updated_at, now_secs());
    EXPECT_EQ(after.history[0].position, 99.0);

    WatchRecord d = entry("dup", "newest");
    after = store->upsert_history(d);
    // Both old "dup" entries go and one new entry takes the front, so five entries become four.
    EXPECT_EQ(ids(after.history), (std::vector<std::string>{"dup", "a:1", "x", "y"}));
    EXPECT_EQ(after.history[0].title, "newest");

    after = store->upsert_history(entry(""));
    // With source id and vod id both empty, only the separator is left as the id.
    EXPECT_EQ(after.history[0].id, ":");
    EXPECT_EQ(on_disk(), after);
    EXPECT_EQ(store->library_snapshot(), after);
}

TEST_F(LibraryOps, LimitsApplyOnlyWhenAdding) {
    Library lib;
    // 150 is above the history limit of 120, and loading such a file trims nothing.
    for (int i = 0; i < 150; ++i) lib.history.push_back(entry("h" + std::to_string(i)));
    auto store = open_with(lib);
    EXPECT_EQ(store->toggle_favorite(favorite("f")).library.history.size(), 150u);
    // Removing one entry takes away just that one: 149 are left, still over the limit.
    EXPECT_EQ(store->remove_history("h3").history.size(), 149u);
    Library after = store->upsert_history(entry("new"));
    // The new entry plus the first 119 old ones make 120. With h3 gone, those are h0 to h119, so
    // h119 is now the last.
    ASSERT_EQ(after.history.size(), 120u);
    EXPECT_EQ(after.history.front().id, "new");
    EXPECT_EQ(after.history.back().id, "h119");

    // Full history: a new id drops the last one, a present id drops nothing.
    after = store->upsert_history(entry("newer"));
    EXPECT_EQ(after.history.size(), 120u);
    EXPECT_EQ(after.history.back().id, "h118");
    after = store->upsert_history(entry("h50"));
    EXPECT_EQ(after.history.size(), 120u);
    // h50 is taken out before it goes back in at the front, so the count goes from 120 to 119 and
    // back to 120, and h118 keeps its place.
    EXPECT_EQ(after.history.back().id, "h118");

    Library favs;
    for (int i = 0; i < 500; ++i) favs.favorites.push_back(favorite("f" + std::to_string(i)));
    // This rewrites library.json in the same folder and opens a second store on it; the first
    // store is not used after this point.
    auto full = open_with(favs);
    Library f = full->toggle_favorite(favorite("f-new")).library;
    ASSERT_EQ(f.favorites.size(), 500u);
    EXPECT_EQ(f.favorites.front().id, "f-new");
    // Favorites stop at 500: the new one plus f0 to f498, so f499 is dropped.
    EXPECT_EQ(f.favorites.back().id, "f498");
}

TEST_F(LibraryOps, ToggleAddsThenRemoves) {
    Library lib;
    lib.favorites = {favorite("old")};
    auto store = open_with(lib);
    // The id is left empty, so each toggle has to work out the same id, "s:", from the source id
    // alone. The second toggle finds the first one's entry only because of that.
    Favorite f = favorite("");
    f.source_id = "s";
    f.added_at = 3;
    std::uint64_t before = now_secs();
    ToggleOutcome first = store->toggle_favorite(f);
    EXPECT_TRUE(first.added);
    EXPECT_EQ(ids(first.library.favorites), (std::vector<std::string>{"s:", "old"}));
    EXPECT_GE(first.library.favorites[0].added_at, before);
    ToggleOutcome second = store->toggle_favorite(f);
    EXPECT_FALSE(second.added);
    // Adding and removing cancel out: the library equals the one the store was opened with, both
    // in memory and on disk.
    EXPECT_EQ(second.library, lib);
    EXPECT_EQ(on_disk(), lib);

    struct Case {
        Favorite given;
        const char* id;
    };
    // An id that is given wins. Otherwise a source id gives "source:vod", and without a source id
    // the title is used, even when a vod id is present: "v" and "X" give "title:X".
    for (const auto& c : {Case{favorite("", "", "v", "X"), "title:X"}, Case{favorite("", "s", "v", "X"), "s:v"},
                          Case{favorite("keep", "s", "v"), "keep"}}) {
        ToggleOutcome t = store->toggle_favorite(c.given);
        EXPECT_TRUE(t.added);
        EXPECT_EQ(t.library.favorites.front().id, c.id);
    }
}

TEST_F(LibraryOps, RemoveAndClearTouchOneListAndAlwaysRewrite) {
    Library lib;
    lib.history = {entry("a"), entry("b"), entry("a")};
    lib.favorites = {favorite("a"), favorite("c")};
    auto store = open_with(lib);

    // With the file deleted, the on-disk check below can pass only if removing an unknown id still
    // writes the library out.
    fs::remove(dir_ / "library.json");
    EXPECT_EQ(store->remove_history("missing"), lib);
    EXPECT_EQ(on_disk(), lib);

    Library after = store->remove_history("a");
    // Both history entries named "a" go, while the favorite with the same id stays.
    EXPECT_EQ(ids(after.history), std::vector<std::string>{"b"});
    EXPECT_EQ(after.favorites, lib.favorites);
    after = store->remove_favorite("a");
    EXPECT_EQ(ids(after.favorites), std::vector<std::string>{"c"});
    after = store->clear_history();
    EXPECT_TRUE(after.history.empty());
    EXPECT_EQ(ids(after.favorites), std::vector<std::string>{"c"});
    // Puts an entry back into the history, so that clearing the favorites has something in the
    // other list to leave alone.
    after = store->upsert_history(entry("h"));
    after = store->clear_favorites();
    EXPECT_TRUE(after.favorites.empty());
    EXPECT_EQ(ids(after.history), std::vector<std::string>{"h"});
    EXPECT_EQ(on_disk(), after);
}

TEST_F(LibraryOps, ConcurrentChangesLeaveTheNewestCopyOnDisk) {
    auto store = open_store(dir_);
    constexpr int kThreads = 8;
    constexpr int kChanges = 60;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while threads run. The rest is
        // captured by reference, which holds because the threads are joined before this scope
        // ends.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kChanges; ++i) {
                // Seven ids per thread make upserts and removals meet the same entries again, and
                // 8 times 7 is 56, so the history limit of 120 never comes into play.
                std::string id = "t" + std::to_string(t) + "-" + std::to_string(i % 7);
                // Removal is tested first, so i = 54, which fits both conditions, removes. Toggles
                // are left with i = 10, 21, 32 and 43, whose ids differ, so each of them adds a
                // favorite.
                if (i % 5 == 4)
                    store->remove_history(id);
                else if (i % 11 == 10)
                    store->toggle_favorite(favorite(id));
                else
                    store->upsert_history(entry(id, std::to_string(i)));
            }
        });
    }
    for (auto& th : threads) th.join();
    Library memory = store->library_snapshot();
    EXPECT_FALSE(memory.history.empty());
    // If an older copy were written after a newer one, the file would differ from memory here.
    EXPECT_EQ(on_disk(), memory);
    EXPECT_EQ(open_store(dir_)->library_snapshot(), memory);
    // A temporary that outlived its write would show up here by its extension.
    for (const auto& e : fs::directory_iterator(dir_)) {
        EXPECT_EQ(e.path().extension(), ".json") << e.path();
    }
}

namespace {

// The length of a text as a JSON string writes it, quotes left out.
std::size_t written_length(const std::string& text) { return nlohmann::json(text).dump().size() - 2; }

} // namespace

// Texts of added entries are kept up to 4096 bytes as written (escapes count), cut between
// characters; shorter ones stay whole.
TEST(EntryTexts, CutToTheirWrittenLimit) {
    struct Row {
        const char* name;
        std::string text;
        std::size_t kept_chars; // characters kept (of `unit` each)
        std::string unit;
    };
    // Repeats a string rather than a char, because a unit may take several bytes in UTF-8.
    auto times = [](const std::string& unit, std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += unit;
        return s;
    };
    // The limit counts written bytes. 2048 quotes at 2 bytes fill 4096 exactly; 682 control
    // characters at 6 bytes make 4092, and one more would reach 4098; 1024 emoji at 4 bytes fill
    // 4096 again.
    const std::vector<Row> rows = {
        {"short", "流浪地球", 1, "流浪地球"},
        {"exactly the limit", times("a", 4096), 4096, "a"},
        {"one byte over", times("a", 4097), 4096, "a"},
        {"300,000 CJK characters", times("流", 300'000), 1365, "流"}, // 3 bytes each, a fourth does not fit
        {"quotes count two", times("\"", 3000), 2048, "\""},
        {"control characters count six", times("\x01", 1000), 682, "\x01"},
        {"emoji stay whole", times("\xF0\x9F\x8E\xAC", 2000), 1024, "\xF0\x9F\x8E\xAC"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WatchRecord r = entry("id", row.text);
        r.poster = row.text;
        cap_entry_texts(r);
        EXPECT_EQ(r.title, times(row.unit, row.kept_chars));
        EXPECT_EQ(r.poster, r.title);
        // At most, not equal: when the next character does not fit whole, the text ends a few
        // bytes short, as with 1365 characters of 3 bytes, which make 4095.
        EXPECT_LE(written_length(r.title), kEntryTextBytes);
        Favorite f = favorite("id", "", "", row.text);
        cap_entry_texts(f);
        EXPECT_EQ(f.title, r.title);
    }
}

TEST_F(LibraryOps, AddingCutsEveryText) {
    auto store = open_with(Library{});
    const std::string long_text(10'000, 'x');
    WatchRecord r = entry("", long_text);
    r.source_id = long_text;
    r.vod_id = "1";
    auto lib = store->upsert_history(r);
    ASSERT_EQ(lib.history.size(), 1u);
    EXPECT_EQ(lib.history[0].title, std::string(4096, 'x'));
    // The cut comes after the id is put together, so the ":1" at its end is lost.
    EXPECT_EQ(lib.history[0].id, std::string(4096, 'x')); // made from the long source id, then cut
    auto toggled = store->toggle_favorite(favorite("", "", "", long_text));
    ASSERT_EQ(toggled.library.favorites.size(), 1u);
    // The prefix counts towards the limit: 6 bytes of "title:" and 4090 of the title make 4096.
    EXPECT_EQ(toggled.library.favorites[0].id, "title:" + std::string(4090, 'x'));
}
