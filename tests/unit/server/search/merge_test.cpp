// Merging and ranking: grouping, field choice, scores, order, failures and the work-fit rules.
#include "kelvo/server/merge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace kelvo::server {
namespace {

// Feeds hand-built site answers to the merge, scoring and matching functions and checks the
// groups, the chosen fields, the points and the order. Small builders make a card, a successful
// answer or a failed one, so a test spells out just the values it is about. The merge tests go in
// through whole site answers, while the score tests fill a VodResult by hand and call the scorer
// directly, which tells a wrong sum apart from a wrong merge. The last tests cover the title and
// year filter and the number readers.
MergeCard card(std::string id, std::string title) {
    MergeCard c;
    c.vod_id = std::move(id);
    c.title = std::move(title);
    return c;
}

// The third member of SourceResult takes either cards or, as in failed below, an error text; the
// type handed over decides which. The id is copied into the first member, not moved, because
// braced initialisers run left to right and the name is built from it next.
SourceResult site(std::string id, std::vector<MergeCard> cards) {
    return SourceResult{id, "站点" + id, std::move(cards)};
}

SourceResult failed(std::string id, std::string text) { return SourceResult{id, "站点" + id, std::move(text)}; }

// Site a is pushed first, so its card sets the group's starting values and site b's card is the
// one that may fill or replace them.
std::vector<SourceResult> two_sites(MergeCard a, MergeCard b) {
    std::vector<SourceResult> in;
    in.push_back(site("a", {std::move(a)}));
    in.push_back(site("b", {std::move(b)}));
    return in;
}

TEST(MergeResults, GroupsByTitleKeyKeepingTheFirstForm) {
    // Both titles reduce to the key moviea: case, spaces and the 《》 marks do not count. The shown
    // title stays as the first card wrote it.
    auto out = merge_results(two_sites(card("1", "Movie A"), card("9", "《movie a》")), "", "");
    ASSERT_EQ(out.groups.size(), 1u);
    EXPECT_EQ(out.groups[0].title, "Movie A");
    EXPECT_EQ(out.groups[0].key, "moviea");
    ASSERT_EQ(out.groups[0].sources.size(), 2u);
    EXPECT_EQ(out.groups[0].sources[1].source_id, "b");
    EXPECT_EQ(out.groups[0].sources[1].vod_id, "9");
}

TEST(MergeResults, OneOfferPerSiteAndVodId) {
    std::vector<SourceResult> in;
    // The second card repeats id 1 under the same title and adds no offer; id 2 does. 《》 has
    // nothing left once the marks are gone, so it has no key to group by.
    in.push_back(site("a", {card("1", "X片"), card("1", "X片"), card("2", "X片"), card("3", "《》")}));
    auto out = merge_results(std::move(in), "", "");
    ASSERT_EQ(out.groups.size(), 1u); // the title without a key is skipped
    ASSERT_EQ(out.groups[0].sources.size(), 2u);
    EXPECT_EQ(out.groups[0].sources[0].vod_id, "1");
    EXPECT_EQ(out.groups[0].sources[1].vod_id, "2");
}

// A site that answers one title many times over (a broken or hostile one) costs a merge about
// as much as the same number of distinct titles: repeats are found without walking the group.
TEST(MergeResults, ManyItemsOfOneTitleStayOneGroupQuickly) {
    constexpr int kItems = 100000;
    // With one_title the numbered cards share a single title; without it each gets a title of its
    // own. Both variants hold the same number of cards, so their costs are comparable.
    auto many = [&](bool one_title) {
        std::vector<MergeCard> cards;
        cards.reserve(kItems + 2);
        for (int i = 0; i < kItems; ++i)
            cards.push_back(card(std::to_string(i), one_title ? "同名" : "作品" + std::to_string(i)));
        cards.push_back(card("0", "同名"));     // a repeat of the first item: merged once
        cards.push_back(card("7", "《同名》")); // the same under another form of the title
        std::vector<SourceResult> in;
        in.push_back(site("a", std::move(cards)));
        in.push_back(site("b", {card("0", "同名")})); // same vod id, another site: a new offer
        return in;
    };
    // The clock also runs while the cards are built and covers both merges, so the limit at the
    // end bounds them together. A steady clock is not disturbed by changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    auto out = merge_results(many(true), "同名", "b");
    ASSERT_EQ(out.groups.size(), 1u);
    // 100000 offers from site a and one from site b; the two repeats with ids 0 and 7 add nothing.
    ASSERT_EQ(out.groups[0].sources.size(), static_cast<std::size_t>(kItems) + 1);
    EXPECT_EQ(out.groups[0].sources[0].source_id, "b"); // the preferred site first
    // Moving the preferred offer to the front leaves the rest in arrival order, from id 0 to id
    // 99999.
    EXPECT_EQ(out.groups[0].sources[1].vod_id, "0");
    EXPECT_EQ(out.groups[0].sources.back().vod_id, std::to_string(kItems - 1));
    // 100000 numbered titles make a group each, and the three extra cards share one more group,
    // 同名.
    EXPECT_EQ(merge_results(many(false), "", "").groups.size(), static_cast<std::size_t>(kItems) + 1);
    // A pass over every offer for each new item took minutes here; one lookup each takes seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(MergeResults, FieldChoiceAcrossOffers) {
    // The field is a pointer to member, so one loop can check whichever text field a row is about.
    struct Row {
        const char* name;
        MergeCard first, second;
        std::string VodResult::*field;
        const char* expected;
    };
    // Title and vod id are the same in both cards of a row. They still give two offers, since the
    // cards come from different sites, and one group, whose field then shows which card won.
    auto with = [](std::string MergeCard::*f, std::string v) {
        MergeCard c = card("1", "同名");
        c.*f = std::move(v);
        return c;
    };
    // Episodes and remarks are set together because the episode count decides whose remarks are
    // shown.
    auto eps = [](std::uint64_t n, std::string remarks) {
        MergeCard c = card("1", "同名");
        c.episodes = n;
        c.remarks = std::move(remarks);
        return c;
    };
    // Posters rank https over http over empty, and the higher rating wins. Year, director and kind
    // keep the first value that is not empty. Remarks follow the higher episode count, but an
    // empty text never wipes out a filled one: 20 episodes without remarks leave 更新至12集 standing,
    // and HD from 3 episodes fills the gap left by a card with 12.
    const Row rows[] = {
        {"https replaces http", with(&MergeCard::poster, "http://p/1.jpg"), with(&MergeCard::poster, "https://p/2.jpg"),
         &VodResult::poster, "https://p/2.jpg"},
        {"http never replaces https", with(&MergeCard::poster, "https://p/1.jpg"),
         with(&MergeCard::poster, "http://p/2.jpg"), &VodResult::poster, "https://p/1.jpg"},
        {"empty poster filled", with(&MergeCard::poster, ""), with(&MergeCard::poster, "http://p/2.jpg"),
         &VodResult::poster, "http://p/2.jpg"},
        {"higher rating wins", with(&MergeCard::score, "7.5"), with(&MergeCard::score, "8.1"), &VodResult::score,
         "8.1"},
        {"empty rating loses", with(&MergeCard::score, "8.1"), with(&MergeCard::score, ""), &VodResult::score, "8.1"},
        {"rating after none", with(&MergeCard::score, ""), with(&MergeCard::score, "6.0"), &VodResult::score, "6.0"},
        {"year filled once", with(&MergeCard::year, ""), with(&MergeCard::year, "2021"), &VodResult::year, "2021"},
        {"year kept", with(&MergeCard::year, "2020"), with(&MergeCard::year, "2021"), &VodResult::year, "2020"},
        {"director filled", with(&MergeCard::director, ""), with(&MergeCard::director, "张三"), &VodResult::director,
         "张三"},
        {"kind kept", with(&MergeCard::kind, "电影"), with(&MergeCard::kind, "剧集"), &VodResult::kind, "电影"},
        {"more episodes bring remarks", eps(12, "更新至12集"), eps(20, "更新至20集"), &VodResult::remarks,
         "更新至20集"},
        {"more episodes, empty remarks", eps(12, "更新至12集"), eps(20, ""), &VodResult::remarks, "更新至12集"},
        {"fewer episodes fill empty remarks", eps(12, ""), eps(3, "HD"), &VodResult::remarks, "HD"},
    };
    for (const auto& r : rows) {
        auto out = merge_results(two_sites(r.first, r.second), "", "");
        ASSERT_EQ(out.groups.size(), 1u) << r.name;
        EXPECT_EQ(out.groups[0].*r.field, r.expected) << r.name;
    }
}

TEST(MergeResults, RemarksOfEqualEpisodesDoNotReplace) {
    auto a = card("1", "同名"), b = card("2", "同名"), c = card("3", "同名");
    // The counts arrive as 12, 20, 20. The second card beats the first, but the third only ties
    // with it, so 完结 does not replace 更新至20集: a strictly higher count is needed.
    a.episodes = 12, a.remarks = "更新至12集";
    b.episodes = 20, b.remarks = "更新至20集";
    c.episodes = 20, c.remarks = "完结";
    std::vector<SourceResult> in;
    in.push_back(site("a", {a, b, c}));
    auto out = merge_results(std::move(in), "", "");
    EXPECT_EQ(out.groups.at(0).remarks, "更新至20集");
}

TEST(MergeResults, PreferredSourceComesFirst) {
    // Site b moves to the front when preferred. An empty id or one that no site has leaves the
    // order of arrival, with a first.
    for (auto [preferred, first] : {std::pair{"b", "b"}, std::pair{"", "a"}, std::pair{"zz", "a"}}) {
        auto out = merge_results(two_sites(card("1", "同名"), card("2", "同名")), "", preferred);
        EXPECT_EQ(out.groups.at(0).sources.at(0).source_id, first) << preferred;
    }
}

TEST(ScoreGroup, TitleRules) {
    struct Row {
        const char* query;
        const char* title;
        std::optional<double> title_points; // none: dropped
    };
    // Points for the title alone: equal 1600, title starts with the query 720, contains it 620,
    // title is the start of the query 460, though the single letter a is dropped. Otherwise the
    // share of the query's neighbouring character pairs found in the title is multiplied by 260:
    // abcd has ab, bc and cd, abxcdy holds ab and cd, so 260 × 2/3. Pairs are made of characters,
    // not bytes: 流浪, 浪地 and 地球 are three, of which 地球流浪记 holds two.
    const Row rows[] = {
        {"abcd", "abcd", 1600},
        {"abcd", "ABCDEF", 720},
        {"abcd", "xabcdx", 620},
        {"abcd", "abc", 460},
        {"abcd", "a", std::nullopt},
        {"abcd", "abxcdy", 260.0 * 2 / 3},
        {"abcd", "zzzz", std::nullopt},
        {"ab", "ba", std::nullopt},         // two characters never score by pairs
        {"abcde", "abxxde", 130},           // two of four pairs: exactly half passes
        {"abcdef", "abxdex", std::nullopt}, // two of five pairs: below half
        {"流浪地球", "地球流浪记", 260.0 * 2 / 3},
        {"", "anything", 1},
    };
    for (const auto& r : rows) {
        VodResult g;
        g.title = r.title;
        g.sources.push_back(VodOffer{});
        auto s = score_group(g, r.query, "");
        if (r.title_points) {
            // Must stop the test here, since the next line dereferences the optional and that is
            // undefined when it is empty.
            ASSERT_TRUE(s) << r.query << " / " << r.title;
            // The one offer in the group adds 36 to each row that is kept, so the table can list
            // title points alone.
            EXPECT_DOUBLE_EQ(*s, *r.title_points + 36) << r.query << " / " << r.title;
        } else {
            EXPECT_FALSE(s) << r.query << " / " << r.title;
        }
    }
}

TEST(ScoreGroup, OtherPoints) {
    VodResult g;
    g.title = "abc";
    g.score = "12.5"; // capped at 10
    g.poster = "http://p";
    for (int i = 0; i < 8; ++i) {
        VodOffer o;
        o.source_id = std::to_string(i);
        o.episodes = i == 3 ? 120 : 4; // capped at 80
        g.sources.push_back(o);
    }
    auto s = score_group(g, "abc", "");
    ASSERT_TRUE(s);
    // 1600 for the equal title, 36 an offer for six of the eight (216), 14 × 10 for the rating
    // (140), half a point an episode up to 80 (40) and 8 for having a poster: 2004 in all.
    EXPECT_DOUBLE_EQ(*s, 1600 + 36 * 6 + 14 * 10 + 0.5 * 80 + 8);
    // A rating that is not a number adds nothing and does not drop the group: the same sum without
    // the 140, which is 1864.
    g.score = "n/a";
    EXPECT_DOUBLE_EQ(*score_group(g, "abc", ""), 1600 + 36 * 6 + 0.5 * 80 + 8);
}

TEST(MergeResults, RankingIsByScoreThenArrival) {
    // Many groups with equal scores: the order must be the order of arrival, whatever the
    // hash table does with the keys.
    std::vector<MergeCard> cards;
    // The multiples make arrival differ from text order: 作品7919 arrives before 作品15838 but sorts
    // after it, so ordering by title would fail the check below.
    for (int i = 0; i < 200; ++i) cards.push_back(card(std::to_string(i), "作品" + std::to_string(i * 7919)));
    auto best = card("best", "作品");
    best.score = "9.0";
    // The rated card starts in the middle and has to climb past fifty groups, while those around
    // it keep their relative order.
    cards.insert(cards.begin() + 50, best);
    std::vector<SourceResult> in;
    in.push_back(site("a", cards));
    auto out = merge_results(std::move(in), "", "");
    ASSERT_EQ(out.groups.size(), 201u);
    EXPECT_EQ(out.groups[0].title, "作品");
    for (int i = 0; i < 200; ++i) EXPECT_EQ(out.groups[i + 1].title, "作品" + std::to_string(i * 7919));
}

TEST(MergeResults, QueryRanksExactBeforePrefix) {
    std::vector<SourceResult> in;
    // The exact title arrives last and must still come first, 1600 points against 720 for the
    // longer one. 无关 shares nothing with the query, gets no score and leaves no group.
    in.push_back(site("a", {card("1", "狂飙 特别篇"), card("2", "无关"), card("3", "狂飙")}));
    auto out = merge_results(std::move(in), "狂飙", "");
    ASSERT_EQ(out.groups.size(), 2u);
    EXPECT_EQ(out.groups[0].title, "狂飙");
    EXPECT_EQ(out.groups[1].title, "狂飙 特别篇");
}

TEST(MergeResults, FailuresKeepInputOrderAndSkipEmptyResults) {
    std::vector<SourceResult> in;
    in.push_back(failed("c", "接口返回异常: HTTP 502"));
    // 暂无数据 here and 没有找到 below say that the site has no match, so they are not reported. The
    // common prefix does not decide it: the HTTP 502 text carries it too and is kept.
    in.push_back(failed("a", "接口返回异常: code=0: 暂无数据"));
    in.push_back(failed("b", "网络请求失败: error sending request"));
    in.push_back(failed("d", "接口返回异常: 没有找到"));
    auto out = merge_results(std::move(in), "x", "");
    ASSERT_EQ(out.failures.size(), 2u);
    EXPECT_EQ(out.failures[0].source_id, "c");
    EXPECT_EQ(out.failures[0].source_name, "站点c");
    EXPECT_EQ(out.failures[0].error, "接口返回异常: HTTP 502");
    EXPECT_EQ(out.failures[1].source_id, "b");
}

TEST(TitlesMatch, Table) {
    struct Row {
        const char* t;
        const char* w;
        bool expected;
    };
    // One title must be the start of the other, in either direction, and a single character is too
    // little. 漫 fails although it takes three bytes in UTF-8, so length counts characters. xabc
    // contains abc but does not start with it.
    const Row rows[] = {{"abc", "abc", true},       {"abcd", "abc", true},  {"ab", "abc", true},
                        {"a", "abc", false},        {"xabc", "abc", false}, {"漫长", "漫长的季节", true},
                        {"漫", "漫长的季节", false}};
    for (const auto& r : rows) EXPECT_EQ(titles_match(r.t, r.w), r.expected) << r.t << " / " << r.w;
}

TEST(MatchWorkItems, TitleAndYear) {
    std::vector<MergeCard> cards;
    // The year text doubles as the vod id, so the ids that are kept show directly which years
    // passed.
    for (const char* y : {"2008", "2009", "2010", "2011", "2012", "", "20x0", " 2010 "}) {
        auto c = card(y, "ABC");
        c.year = y;
        cards.push_back(c);
    }
    cards.push_back(card("other", "xabc"));
    // One year either way is accepted, giving 2009 to 2011, and spaces around a year are ignored.
    // With a wanted year, an empty or unreadable one fails.
    auto kept = match_work_items(cards, "abc", 2010);
    std::vector<std::string> ids;
    for (auto& c : kept) ids.push_back(c.vod_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"2009", "2010", "2011", " 2010 "}));
    // Without a wanted year the eight ABC cards all pass, even 20x0; xabc still fails on its
    // title.
    EXPECT_EQ(match_work_items(cards, "abc", std::nullopt).size(), 8u);
}

TEST(ReadNumbers, Table) {
    EXPECT_EQ(read_decimal("8.5"), 8.5);
    EXPECT_EQ(read_decimal("+7"), 7.0);
    EXPECT_FALSE(read_decimal(" 8"));
    // Refusing nan matters to anything that compares ratings: a NaN is neither smaller nor greater
    // than any number, which breaks a sort.
    EXPECT_FALSE(read_decimal("nan"));
    EXPECT_FALSE(read_decimal(""));
    EXPECT_EQ(read_year(" -12 "), -12);
    EXPECT_EQ(read_year("+2010"), 2010);
    // One above the largest 32-bit int: no value comes back, not a wrapped one.
    EXPECT_FALSE(read_year("2147483648"));
    EXPECT_FALSE(read_year("+-1"));
}

} // namespace
} // namespace kelvo::server
