// Reading the rating site's replies: candidate choice, works filters and order, credit search.
#include "person/person.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvo::server {
namespace {

using json = nlohmann::json;

json celeb(const char* title, const char* id = "1001", const char* type = "celebrity") {
    return json{{"type", type}, {"title", title}, {"id", id}, {"sub_title", "Eng"}, {"img", "https://img/p.jpg"}};
}

std::string chosen_id(const SuggestChoice& c) {
    if (auto* p = std::get_if<SuggestChosen>(&c)) return p->id;
    return std::holds_alternative<SuggestNobody>(c) ? "nobody" : "failed";
}

TEST(ChooseCelebrity, Table) {
    struct Row {
        const char* name;
        json reply;
        const char* key;
        const char* expected;
    };
    const Row rows[] = {
        {"not an array", json::object(), "张三", "failed"},
        {"empty array", json::array(), "张三", "failed"},
        {"exact", json::array({celeb("张三", "7")}), "张三", "7"},
        {"subject never chosen", json::array({celeb("张三", "7", "movie")}), "张三", "nobody"},
        {"exact later wins over prefix earlier", json::array({celeb("张三丰", "1"), celeb("张 三", "2")}), "张三", "2"},
        {"prefix, earliest", json::array({celeb("李四", "1"), celeb("张三丰", "2"), celeb("小张三", "3")}), "张三",
         "2"},
        {"suffix", json::array({celeb("小张三", "3")}), "张三", "3"},
        {"one-character key: exact only", json::array({celeb("张三", "1")}), "张", "nobody"},
        {"shorter title never matches", json::array({celeb("张", "1")}), "张三", "nobody"},
        {"empty id", json::array({celeb("张三", "")}), "张三", "failed"},
        {"numeric id", json::array({json{{"type", "celebrity"}, {"title", "张三"}, {"id", 27}}}), "张三", "27"},
    };
    for (const auto& r : rows) EXPECT_EQ(chosen_id(choose_celebrity(r.reply, r.key)), r.expected) << r.name;

    auto c = std::get<SuggestChosen>(choose_celebrity(json::array({celeb(" 张三 ")}), "张三"));
    EXPECT_EQ(c.name, "张三");
    EXPECT_EQ(c.english, "Eng");
    EXPECT_EQ(c.poster, "https://img/p.jpg");
}

TEST(IsCelebrityId, OnlyAsciiDigits) {
    for (const char* ok : {"1", "1054521"}) EXPECT_TRUE(is_celebrity_id(ok)) << ok;
    for (const char* bad : {"", "12/../x", "12?x=1", "１２", "12 ", "-1", "a1"})
        EXPECT_FALSE(is_celebrity_id(bad)) << bad;
}

json work(json roles, const char* title, const char* type, json rating, const char* year = "2020") {
    json w{{"title", title}, {"type", type}, {"year", year}};
    if (!rating.is_null()) w["rating"] = json{{"value", rating}};
    json e{{"work", w}};
    if (!roles.is_null()) e["roles"] = roles;
    return e;
}

TEST(CelebrityWorks, FiltersAndOrder) {
    json reply{{"works", json::array({
                             work({"演员"}, "甲", "movie", 7.0),
                             work({"配音演员"}, "乙", "tv", 8.5),            // substring counts
                             work({"演员", "嘉宾"}, "丙", "movie", 9.9),     // excluded role
                             work(nullptr, "丁", "movie", 9.9),              // no roles
                             work({"导演"}, "戊", "book", 9.9),              // other kind
                             work({"导演"}, "己", "", nullptr),              // no kind kept, no rating
                             work({"演员"}, "《甲》", "movie", 9.0, "1999"), // same key as 甲
                             work({"演员"}, "", "movie", 9.0),               // no title
                             work({"导演"}, "庚", "movie", 8.5),
                         })}};
    std::uint64_t total = 0;
    auto works = celebrity_works(reply, total);
    ASSERT_TRUE(works);
    EXPECT_EQ(total, 4u);
    std::vector<std::string> titles;
    for (auto& w : *works) titles.push_back(w.title);
    // 8.5 "movie" before 8.5 "tv"; the rating-less work scores 0.
    EXPECT_EQ(titles, (std::vector<std::string>{"庚", "乙", "甲", "己"}));
    EXPECT_EQ(works->back().kind, "");
    EXPECT_EQ(works->back().rating, 0.0);
}

TEST(CelebrityWorks, CutsToSixteenAndRefusesBadShapes) {
    json many = json::array();
    for (int i = 0; i < 30; ++i) many.push_back(work({"演员"}, ("作品" + std::to_string(i)).c_str(), "movie", i));
    std::uint64_t total = 0;
    auto works = celebrity_works(json{{"works", many}}, total);
    ASSERT_TRUE(works);
    EXPECT_EQ(total, 30u);
    EXPECT_EQ(works->size(), 16u);
    EXPECT_EQ(works->front().title, "作品29");
    for (const json& bad :
         {json::array(), json{{"works", "x"}}, json{{"works", json::array({work({"嘉宾"}, "甲", "tv", 1)})}}}) {
        EXPECT_FALSE(celebrity_works(bad, total)) << bad.dump();
    }
}

json hit(const char* title, const char* subtitle, json rating, const char* year = "2020", const char* type = "") {
    json t{{"title", title}, {"card_subtitle", subtitle}, {"year", year}, {"type", type}};
    if (!rating.is_null()) t["rating"] = json{{"value", rating}};
    return json{{"target", t}};
}

TEST(CreditSearch, CountsCreditsAndCollectsWorks) {
    const char* credited = "2020 / 中国 / 剧情 / 导演甲 / 张三，李四";
    json items = json::array({
        hit("一", credited, 7.5), hit("二", "2021 / 中国 / 张三 王五", 0), // credit, but no work (rating 0)
        hit("三", "2021 / 张三", 8.0, "2021"),                             // only two parts: no credit, still a work
        hit("四", credited, 8.0, "2001"), hit("四", credited, 8.0, "2002", "tv"), // same title, other year: two works
        hit("四", credited, 6.0, "2002"),                                         // same title and year: one
    });
    auto p = credit_search_person(json{{"items", items}, {"total", 120}}, "张三");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "张三");
    EXPECT_EQ(p->id, "");
    EXPECT_EQ(p->total_works, 120u);
    std::vector<std::string> order;
    for (auto& w : p->works) order.push_back(w.title + w.year + w.kind);
    EXPECT_EQ(order, (std::vector<std::string>{"三2021movie", "四2001movie", "四2002tv", "一2020movie"}));
}

TEST(CreditSearch, NeedsThreeCreditsAndReadsTotalStrictly) {
    const char* c = "a / b / 张三";
    json two = json::array({hit("一", c, 7.0), hit("二", c, 7.0)});
    EXPECT_FALSE(credit_search_person(json{{"items", two}}, "张三"));
    json three = json::array({hit("一", c, 7.0), hit("二", c, 7.0), hit("三", c, nullptr)});
    for (auto [total, expected] : {std::pair{json(1), 2u}, std::pair{json(-3), 2u}, std::pair{json(200.5), 2u},
                                   std::pair{json("300"), 2u}, std::pair{json(9), 9u}}) {
        auto p = credit_search_person(json{{"items", three}, {"total", total}}, "张三");
        ASSERT_TRUE(p);
        EXPECT_EQ(p->total_works, expected) << total.dump();
    }
    EXPECT_FALSE(credit_search_person(json{{"items", "x"}}, "张三"));
}

TEST(SortWorksByRating, StableByStrictlyGreaterRating) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto sorted = [](std::vector<double> ratings) {
        std::vector<PersonWork> works;
        for (std::size_t i = 0; i < ratings.size(); ++i) works.push_back({std::to_string(i), "", "", ratings[i]});
        sort_works_by_rating(works);
        std::vector<std::string> order;
        for (auto& w : works) order.push_back(w.title);
        return order;
    };
    using Order = std::vector<std::string>;
    // Equal ratings keep their order.
    EXPECT_EQ(sorted({7.5, 9.0, 7.5, 8.1}), (Order{"1", "3", "0", "2"}));
    // A rating that is not a number compares equal to every other: nothing moves past it.
    EXPECT_EQ(sorted({7, nan, 9, 7, nan, 9}), (Order{"0", "1", "2", "3", "4", "5"}));
    EXPECT_EQ(sorted({5, 9, nan}), (Order{"1", "0", "2"}));

    // Longer lists take the general sort with the same order: stable, highest first.
    std::vector<double> many;
    for (int i = 0; i < 45; ++i) many.push_back(i % 5);
    Order expected;
    for (int r = 4; r >= 0; --r) {
        for (int i = 0; i < 45; ++i) {
            if (i % 5 == r) expected.push_back(std::to_string(i));
        }
    }
    EXPECT_EQ(sorted(many), expected);
    // With ratings that are not numbers it still returns every work once.
    many[3] = many[30] = nan;
    auto mixed = sorted(many);
    std::sort(mixed.begin(), mixed.end());
    Order all;
    for (int i = 0; i < 45; ++i) all.push_back(std::to_string(i));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(mixed, all);
}

TEST(JsonText, Forms) {
    EXPECT_EQ(json_text(json("  x ")), "x");
    EXPECT_EQ(json_text(json(12)), "12");
    EXPECT_EQ(json_text(json(8.5)), "8.5");
    EXPECT_EQ(json_text(json(true)), "");
    EXPECT_EQ(json_text(json(nullptr)), "");
    EXPECT_EQ(json_text_at(json::array({1}), "k"), "");
}

} // namespace
} // namespace kelvo::server
