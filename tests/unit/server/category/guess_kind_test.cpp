// The kind guessed from a listing item's type text and remarks.
#include "category/category.hpp"

#include <gtest/gtest.h>

namespace kelvo::server {
namespace {

TEST(GuessKind, Table) {
    struct Row {
        const char* type;
        const char* remarks;
        const char* expected;
    };
    const Row rows[] = {
        {"纪录片", "", "doc"}, // row 3 before the 片 of row 4
        {"动画片", "", "anime"},        {"剧情片", "", "movie"}, {"动作片", "更新至第5集", "movie"},
        {"国产剧", "更新至10集", "tv"}, {"电视剧", "", "tv"},    {"", "HD", "other"},
        {"大陆综艺", "", "variety"},    {"TV Series", "", "tv"}, // type text lower-cased
        {"ANIME", "", "anime"},         {"欧美", "TV", "other"}, // remarks are not lower-cased
        {"Film", "", "movie"},
    };
    for (const auto& r : rows) EXPECT_EQ(guess_kind(r.type, r.remarks), r.expected) << r.type << " / " << r.remarks;
}

} // namespace
} // namespace kelvo::server
