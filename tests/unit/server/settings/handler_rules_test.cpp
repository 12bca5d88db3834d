// The pure rules behind the handlers: cache-folder paths, library restore, detail cache keys.
#include "backup/library_restore.hpp"
#include "detail/detail_cache_key.hpp"
#include "settings/cache_dir_change.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {
using kelvo::core::Favorite;
using kelvo::core::Library;
using kelvo::core::WatchRecord;
using namespace kelvo::server;

// Checks the text rules for cache folders and detail cache keys, the rebuilding of a library from
// a backup, and the move of cache files between folders. The rules are fed strings and records in
// memory, while the CacheMove tests work on real files in a temporary folder of their own. Records
// are built with the old time 7, so the restore time handed in can be told from it.
TEST(CacheDirRules, NormaliseAndAbsoluteCheck) {
    struct Row {
        std::string in;
        std::string normal;
        bool absolute;
    };
    // White space goes both outside and inside the quotes, the ideographic space U+3000 included,
    // and the quotes go too. Absolute means a leading slash, so the Windows forms count as
    // relative. The last row needs the explicit length 15 to carry its NUL; it is refused because
    // system calls take C strings and would see just /var/cache.
    const std::vector<Row> rows = {
        {" \"/var/cache/k\" ", "/var/cache/k", true},
        {"\u3000/x\t", "/x", true},
        {"\" /x \"", "/x", true},
        {"cache", "cache", false},
        {"\\cache", "\\cache", false},
        {"D:cache", "D:cache", false},
        {"C:\\cache", "C:\\cache", false},
        {"  ", "", false},
        {std::string("/var/cache\0/etc", 15), std::string("/var/cache\0/etc", 15), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(normalize_cache_dir(row.in), row.normal);
        EXPECT_EQ(is_absolute_cache_dir(normalize_cache_dir(row.in)), row.absolute);
    }
}

TEST(CacheDirRules, SameFolderComparesComponents) {
    struct Row {
        std::string a, b;
        bool same;
    };
    // Doubled and trailing slashes make no difference, but letter case does. The comparison is on
    // the text alone: a dot component is not resolved, so /a/./b and /a/b count as different.
    const std::vector<Row> rows = {
        {"/a/b", "/a/b/", true}, {"/a//b", "/a/b", true},   {"/a/b", "/a/B", false},
        {"/a/b", "a/b", false},  {"/a/b", "/a/b/c", false}, {"/a/./b", "/a/b", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.a + " vs " + row.b);
        EXPECT_EQ(same_folder(row.a, row.b), row.same);
    }
}

TEST(DetailCacheKey, IdsHoldingTheSeparatorNeverCollide) {
    // Joined with a bare separator, both pairs would read a|b|c and share one cache entry. The
    // next pair would likewise both read ||x.
    EXPECT_NE(detail_cache_key("a|b", "c"), detail_cache_key("a", "b|c"));
    EXPECT_NE(detail_cache_key("", "|x"), detail_cache_key("|", "x"));
    EXPECT_EQ(detail_cache_key("s1", "42"), detail_cache_key("s1", "42"));
}

WatchRecord record(std::string id, std::string source, std::string vod, std::string title = "") {
    WatchRecord r;
    r.id = std::move(id);
    r.source_id = std::move(source);
    r.vod_id = std::move(vod);
    r.title = std::move(title);
    r.updated_at = 7;
    return r;
}

Favorite favourite(std::string id, std::string source, std::string vod, std::string title = "") {
    Favorite f;
    f.id = std::move(id);
    f.source_id = std::move(source);
    f.vod_id = std::move(vod);
    f.title = std::move(title);
    f.added_at = 7;
    return f;
}

std::vector<std::string> history_ids(const Library& l) {
    std::vector<std::string> ids;
    for (const auto& r : l.history) ids.push_back(r.id);
    return ids;
}
std::vector<std::string> favourite_ids(const Library& l) {
    std::vector<std::string> ids;
    for (const auto& f : l.favorites) ids.push_back(f.id);
    return ids;
}

TEST(RestoreLibrary, KeepsOrderFillsIdsAndKeepsFirstOfEachId) {
    Library backup;
    // An empty id is built from source and vod id: s and 1 give s:1, and two empty parts still
    // give a lone colon. The second h1 is dropped together with its title.
    backup.history = {record("h1", "", "", "first"), record("", "s", "1"), record("h1", "", "", "second"),
                      record("", "", "")};
    // A favourite with neither source nor vod id falls back to its title, giving title:X. One of
    // the two is enough for the usual form, so s without a vod id gives s: instead.
    backup.favorites = {favourite("f1", "", "", "first"), favourite("", "s", "2"), favourite("", "", "", "X"),
                        favourite("f1", "", "", "second"), favourite("", "s", "")};
    const auto restored = restore_library(backup, 1000);

    EXPECT_EQ(history_ids(restored), (std::vector<std::string>{"h1", "s:1", ":"}));
    EXPECT_EQ(restored.history[0].title, "first");
    EXPECT_EQ(favourite_ids(restored), (std::vector<std::string>{"f1", "s:2", "title:X", "s:"}));
    EXPECT_EQ(restored.favorites[0].title, "first");
    // The entries that had an id are stamped too: the restore time replaces the stored 7
    // everywhere.
    for (const auto& r : restored.history) EXPECT_EQ(r.updated_at, 1000u);
    for (const auto& f : restored.favorites) EXPECT_EQ(f.added_at, 1000u);
}

TEST(RestoreLibrary, LimitsKeepTheFrontOfTheBackup) {
    Library backup;
    for (int i = 0; i < 130; ++i) backup.history.push_back(record("h" + std::to_string(i), "", ""));
    // Duplicates early in the list must not use up room.
    backup.history.insert(backup.history.begin() + 1, record("h0", "", ""));
    for (int i = 0; i < 510; ++i) backup.favorites.push_back(favourite("f" + std::to_string(i), "", ""));
    const auto restored = restore_library(backup, 1);

    ASSERT_EQ(restored.history.size(), 120u);
    EXPECT_EQ(restored.history.front().id, "h0");
    EXPECT_EQ(restored.history[1].id, "h1");
    // Had the repeated h0 been counted against the limit of 120 before it was dropped, the last
    // entry would be h118.
    EXPECT_EQ(restored.history.back().id, "h119");
    ASSERT_EQ(restored.favorites.size(), 500u);
    EXPECT_EQ(restored.favorites.back().id, "f499");
}

} // namespace

namespace {
namespace fs = std::filesystem;

// The stream is a temporary, so it is flushed and closed at the end of the statement and the next
// line can read the file. The parent folder must already exist.
void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // The empty braces are the end iterator. A file that cannot be opened gives an empty string,
    // not an error.
    return {std::istreambuf_iterator<char>(in), {}};
}

class CacheMove : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name together keep runs that overlap out of each other's folders.
        root_ = fs::temp_directory_path() / ("kelvo-cache-move-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a folder left by a run that was cut short has to go first.
        fs::remove_all(root_);
        fs::create_directories(root_ / "old");
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(CacheMove, MovesOnlyCacheFilesAndNeverOverwrites) {
    const auto old_dir = root_ / "old";
    const auto new_dir = root_ / "deep" / "new";
    // Files move when their name is sixteen hex digits in either case, with or without .mime.
    // notes.txt does not fit, and 0123456789abcde is one digit short.
    write_file(old_dir / "0123456789abcdef", "img");
    write_file(old_dir / "0123456789ABCDEF.mime", "image/png");
    write_file(old_dir / "fedcba9876543210", "old copy");
    write_file(old_dir / "notes.txt", "keep");
    write_file(old_dir / "0123456789abcde", "short name");
    fs::create_directories(new_dir);
    write_file(new_dir / "fedcba9876543210", "already there");

    // Succeeds even though files stay behind: a name already taken in the new folder is passed
    // over, not treated as a failure.
    ASSERT_TRUE(move_cache_folder(old_dir, new_dir).ok());

    EXPECT_EQ(read_file(new_dir / "0123456789abcdef"), "img");
    EXPECT_EQ(read_file(new_dir / "0123456789ABCDEF.mime"), "image/png");
    EXPECT_FALSE(fs::exists(old_dir / "0123456789abcdef"));
    EXPECT_EQ(read_file(new_dir / "fedcba9876543210"), "already there");
    EXPECT_EQ(read_file(old_dir / "fedcba9876543210"), "old copy");
    EXPECT_TRUE(fs::exists(old_dir / "notes.txt"));
    EXPECT_TRUE(fs::exists(old_dir / "0123456789abcde"));
    EXPECT_FALSE(fs::exists(new_dir / "notes.txt"));
}

TEST_F(CacheMove, MissingOldFolderStillCreatesTheNewOne) {
    // With no old folder there is nothing to move, which is not an error.
    ASSERT_TRUE(move_cache_folder(root_ / "absent", root_ / "made").ok());
    EXPECT_TRUE(fs::is_directory(root_ / "made"));
}

TEST_F(CacheMove, NewFolderThatCannotBeCreatedIsAFailure) {
    // A plain file as parent makes creating the folder fail whatever rights the test runs with,
    // which a folder without write permission would not do for root.
    write_file(root_ / "plain-file", "x");
    auto moved = move_cache_folder(root_ / "old", root_ / "plain-file" / "sub");
    ASSERT_FALSE(moved.ok());
    EXPECT_TRUE(moved.error().starts_with("无法创建缓存目录: ")) << moved.error();
    // Longer than the prefix alone, so some reason has to follow it.
    EXPECT_GT(moved.error().size(), std::string("无法创建缓存目录: ").size());
}

} // namespace
