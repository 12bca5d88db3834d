// The time-limited caches: strict expiry on the movable clock, the purge rule, the clearing table.
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <string>

#include "home/home_feed.hpp"
#include "kelvo/server/server_state.hpp"
#include "kelvo/server/ttl_cache.hpp"

namespace kelvo::server {
namespace {

using std::chrono::seconds;

// Each test starts with a pinned clock, so time passes only through advance() and the expiry
// checks don't depend on how fast the test runs.
struct CacheTest : ::testing::Test {
    CacheTest() { clock.pin(); }
    // Each value equals the number in its key: fill(3, seconds(5), "old") stores old0 to old2 with
    // the values 0 to 2.
    void fill(std::size_t count, seconds lifetime, const std::string& prefix = "k") {
        for (std::size_t i = 0; i < count; ++i) cache.insert_fresh(prefix + std::to_string(i), int(i), lifetime);
    }
    // Must stay above the cache, which is constructed from it: members are built in the order of
    // their declaration.
    CacheClock clock;
    TtlCache<int> cache{clock};
};

TEST_F(CacheTest, EntryIsFreshStrictlyBeforeItsExpiryAndIsRemovedWhenFoundExpired) {
    cache.insert_fresh("a", 1, seconds(300));
    clock.advance(seconds(299));
    EXPECT_EQ(cache.get_fresh("a"), 1);
    clock.advance(seconds(1)); // now == expires_at: already expired
    EXPECT_EQ(cache.get_fresh("a"), std::nullopt);
    // The failed lookup itself dropped the entry, since no insertion ran in between that could
    // have purged it.
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.get_fresh("never"), std::nullopt);
}

TEST_F(CacheTest, ReinsertingAKeyReplacesTheValueAndRestartsItsLifetime) {
    cache.insert_fresh("a", 1, seconds(10));
    clock.advance(seconds(8));
    cache.insert_fresh("a", 2, seconds(10));
    clock.advance(seconds(8)); // 16 s after the first insertion, 8 s after the second
    EXPECT_EQ(cache.get_fresh("a"), 2);
    EXPECT_EQ(cache.size(), 1u);
}

// The size is tested before the new key goes in. At 400 nothing is purged and the cache grows to
// 401. At 401 the expired entries go first, so 301 fresh and 100 expired leave 301, and the new
// key makes 302. If nothing has expired, the whole cache is emptied.
TEST_F(CacheTest, PurgeRuleAboveFourHundredEntries) {
    struct Case {
        const char* name;
        std::size_t fresh, expired; // entries before the insertion
        std::size_t after;          // entries after inserting one new key
    };
    // A cache never holds more than 401 entries, so these are all the states that matter.
    const Case cases[] = {
        {"400 fresh: no purge, 401 kept", 400, 0, 401},
        {"401 fresh: nothing expired, all removed, then the new key", 401, 0, 1},
        {"301 fresh + 100 expired: only the expired go", 301, 100, 302},
        {"1 fresh + 400 expired", 1, 400, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share the fixture's cache, so entries left by the previous case would spoil
        // the counts.
        cache.clear_all();
        // No case fills in more than 401 entries, and the 401st insertion still sees only 400, so
        // filling never sets off a purge. The first one can come with "incoming".
        fill(c.expired, seconds(5), "old");
        fill(c.fresh, seconds(500), "new");
        clock.advance(seconds(5)); // the "old" ones expire exactly now
        cache.insert_fresh("incoming", -1, seconds(60));
        EXPECT_EQ(cache.size(), c.after);
        EXPECT_EQ(cache.get_fresh("incoming"), -1);
        // A result of 1 means that "new0" was removed with the rest, so it is looked up only where
        // fresh entries survive.
        if (c.after > 1) EXPECT_EQ(cache.get_fresh("new0"), 0);
    }
}

TEST_F(CacheTest, ClockMovesOnlyForward) {
    const auto before = clock.now();
    clock.advance(seconds(1));
    EXPECT_EQ(clock.now() - before, seconds(1));
}

TEST(ServerStateCaches, UnreachableMarkLastsOneHundredEightySeconds) {
    boost::asio::thread_pool pool(1);
    ServerState state(nullptr, "desktop", pool);
    // The state has a clock of its own. It is pinned before the mark is made, so that the 179 and
    // 180 seconds count from exactly that moment.
    state.clock.pin();
    mark_unreachable(state, "lzi");
    EXPECT_TRUE(is_unreachable(state, "lzi"));
    EXPECT_FALSE(is_unreachable(state, "other"));
    state.clock.advance(seconds(179));
    EXPECT_TRUE(is_unreachable(state, "lzi"));
    state.clock.advance(seconds(1));
    EXPECT_FALSE(is_unreachable(state, "lzi"));
}

TEST(ServerStateCaches, SavingSourcesClearsEverythingImportKeepsCategoryData) {
    boost::asio::thread_pool pool(1);
    ServerState state(nullptr, "desktop", pool);
    // Puts one entry into each of the eight stores. It runs again before the second clearing, so
    // that the stores emptied by the first are full once more.
    auto fill_all = [&] {
        state.search_cache.insert_fresh("s", nullptr, seconds(60));
        state.detail_cache.insert_fresh("d", nullptr, seconds(60));
        state.live_cache.insert_fresh("live", nullptr, seconds(60));
        state.class_cache.insert_fresh("c", SourceClasses{{"1", "电影"}}, seconds(60));
        state.category_cache.insert_fresh("g", nullptr, seconds(60));
        mark_unreachable(state, "u");
        state.home_sections.with([](auto& m) { m["hot-movie"] = std::make_shared<CachedSection>(); });
        state.home_snapshot.with([](auto& s) { s = std::make_shared<HomeSnapshot>(); });
    };
    // The positions match the expected lists below. The fourth to sixth are the class, category
    // and unreachable caches, the three that an import leaves alone. The snapshot has no size, so
    // it counts as 1 when its pointer is set.
    auto sizes = [&] {
        return std::vector<std::size_t>{state.search_cache.size(),
                                        state.detail_cache.size(),
                                        state.live_cache.size(),
                                        state.class_cache.size(),
                                        state.category_cache.size(),
                                        state.unreachable_sources.size(),
                                        state.home_sections.with([](auto& m) { return m.size(); }),
                                        std::size_t(state.home_snapshot.copy() != nullptr)};
    };
    fill_all();
    clear_caches_after_import(state);
    EXPECT_EQ(sizes(), (std::vector<std::size_t>{0, 0, 0, 1, 1, 1, 0, 0}));
    fill_all();
    clear_caches_after_sources_saved(state);
    EXPECT_EQ(sizes(), (std::vector<std::size_t>{0, 0, 0, 0, 0, 0, 0, 0}));
}

} // namespace
} // namespace kelvo::server
