// The ten fixed home sections, in home-page order.
#include "kelvo/core/feed.hpp"

#include <array>

namespace kelvo::core {
namespace {

constexpr std::array<FeedSectionSpec, 10> kSections{{
    {"hot-movie", "院线热议", "豆瓣实时热门电影 · 正在被讨论的好片", "movie", "热门"},
    {"hot-tv", "全民热播", "豆瓣实时热门剧集 · 每一晚都有新期待", "tv", "热门"},
    {"cn-drama", "华语剧集", "国产剧精选 · 东方叙事的新高度", "tv", "国产剧"},
    {"top-movie", "高分殿堂", "豆瓣高分电影 · 时间验证过的经典", "movie", "豆瓣高分"},
    {"kr-drama", "韩剧风向", "韩剧热门 · 浪漫与悬疑并存", "tv", "韩剧"},
    {"sci-fi", "科幻纪元", "科幻电影 · 想象力的边界", "movie", "科幻"},
    {"us-drama", "美剧精选", "美剧热门 · 大银幕级的叙事", "tv", "美剧"},
    {"suspense", "悬疑迷宫", "悬疑电影 · 屏住呼吸直到最后一秒", "movie", "悬疑"},
    {"comedy", "喜剧松弛时刻", "喜剧电影 · 给生活加一点笑声", "movie", "喜剧"},
    {"anime", "日本动画", "日本动画剧集 · 作画与想象力的盛宴", "tv", "日本动画"},
}};

} // namespace

std::span<const FeedSectionSpec> feed_section_table() { return kSections; }

const FeedSectionSpec* find_feed_section(std::string_view key) {
    for (const auto& s : kSections) {
        if (s.key == key) return &s;
    }
    return nullptr;
}

} // namespace kelvo::core
