// The section catalogue: titles, kinds and the words that fit collection-site classes to sections.
#include "kelvo/core/sections.hpp"

#include "kelvo/core/title_key.hpp"

#include <array>
#include <string>

namespace kelvo::core {
namespace {

using W = std::string_view;

// Each section draws on up to three lists: specific class names, broad words, and words that rule
// a class out. They are matched as parts of a name, so the single character "片" in the broad list
// accepts every name containing it unless an exclusion applies.
constexpr std::array<W, 20> movie_classes = {"动作片", "喜剧片", "爱情片", "科幻片", "剧情片", "恐怖片", "战争片",
                                             "悬疑片", "惊悚片", "犯罪片", "冒险片", "奇幻片", "武侠片", "古装片",
                                             "灾难片", "枪战片", "文艺片", "历史片", "音乐片", "家庭片"};
constexpr std::array<W, 2> movie_broad = {"电影", "片"};
constexpr std::array<W, 8> movie_exclude = {"动漫", "动画", "综艺", "短剧", "真人秀", "脱口秀", "体育", "预告"};

constexpr std::array<W, 16> tv_classes = {"国产剧", "大陆剧", "欧美剧", "韩剧", "韩国剧", "美剧",   "日剧",   "日本剧",
                                          "港剧",   "香港剧", "台湾剧", "台剧", "泰国剧", "海外剧", "电视剧", "连续剧"};
// "综艺" is accepted here but excluded for films, so a variety-show class goes to the television
// section and not to the film ones.
constexpr std::array<W, 2> tv_broad = {"剧", "综艺"};
constexpr std::array<W, 4> tv_exclude = {"动漫", "动画", "短剧", "预告"};

constexpr std::array<W, 8> cn_classes = {"国产剧", "大陆剧", "内地剧", "华语剧", "香港剧", "港剧", "台湾剧", "台剧"};
constexpr std::array<W, 3> cn_broad = {"国产", "大陆", "港台"};
constexpr std::array<W, 2> cn_exclude = {"短剧", "理论"};

constexpr std::array<W, 3> kr_classes = {"韩剧", "韩国剧", "日韩剧"};
constexpr std::array<W, 1> kr_broad = {"韩国"};
constexpr std::array<W, 2> kr_exclude = {"综艺", "电影"};

constexpr std::array<W, 4> scifi_classes = {"科幻片", "科幻电影", "科幻剧", "科幻"};
// Shared by the science-fiction and suspense sections; a word added here changes both.
constexpr std::array<W, 4> common_exclude = {"动漫", "动画", "综艺", "短剧"};

constexpr std::array<W, 3> us_classes = {"美剧", "欧美剧", "美国剧"};
constexpr std::array<W, 1> us_broad = {"欧美"};
constexpr std::array<W, 3> us_exclude = {"动漫", "动画", "综艺"};

constexpr std::array<W, 8> suspense_classes = {"悬疑片", "悬疑剧", "悬疑", "惊悚片",
                                               "犯罪片", "恐怖片", "惊悚", "犯罪"};

constexpr std::array<W, 4> comedy_classes = {"喜剧片", "喜剧剧", "喜剧", "搞笑"};
constexpr std::array<W, 5> comedy_exclude = {"动漫", "动画", "综艺", "短剧", "脱口秀"};

constexpr std::array<W, 5> anime_classes = {"日本动漫", "日本动画", "日漫", "番剧", "新番"};
constexpr std::array<W, 2> anime_broad = {"动漫", "动画"};

// The entries refer to the word lists above, which live as long as the program. An empty {} list
// never matches: as broad words it adds nothing, as exclusions it rules nothing out. "hot-movie"
// and "top-movie" share all three lists, so a class that fits one fits the other.
const std::array<SectionSpec, 10> catalogue = {{
    {"hot-movie", "院线热议", "近期热门电影 · 多源聚合 · 实时更新", movie_classes, movie_broad, movie_exclude, "movie",
     false},
    {"hot-tv", "全民热播", "正在热播的剧集与综艺 · 多源聚合", tv_classes, tv_broad, tv_exclude, "tv", true},
    {"cn-drama", "华语剧集", "国产 · 港台 · 内地热剧一站看全", cn_classes, cn_broad, cn_exclude, "tv", false},
    {"top-movie", "高分殿堂", "口碑佳作 · 按评分与热度综合排序", movie_classes, movie_broad, movie_exclude, "movie",
     false},
    {"kr-drama", "韩剧风向", "最新韩剧 · 浪漫 / 悬疑 / 治愈", kr_classes, kr_broad, kr_exclude, "tv", false},
    {"sci-fi", "科幻纪元", "科幻 · 奇幻 · 未来想象", scifi_classes, {}, common_exclude, "movie", false},
    {"us-drama", "美剧精选", "高分美剧 · 欧美热播剧集", us_classes, us_broad, us_exclude, "tv", false},
    {"suspense", "悬疑迷宫", "悬疑 · 犯罪 · 惊悚 · 烧脑反转", suspense_classes, {}, common_exclude, "movie", false},
    {"comedy", "喜剧松弛时刻", "喜剧电影 · 轻喜剧剧集 · 解压必备", comedy_classes, {}, comedy_exclude, "movie", false},
    {"anime", "日本动画", "新番 · 剧场版 · 日系动漫精选", anime_classes, anime_broad, {}, "anime", false},
}};

// `name` must already have gone through compact_lower. The words get the same treatment here, so
// spaces and letter case cannot make the two sides differ.
bool any_word_in(std::span<const std::string_view> words, const std::string& name) {
    for (auto w : words) {
        if (name.find(compact_lower(w)) != std::string::npos) return true;
    }
    return false;
}

} // namespace

// The span points into the static catalogue, so it stays valid and callers need not copy it.
std::span<const SectionSpec> all_sections() { return catalogue; }

// Keys are compared exactly, letter case included; an unknown key gives nullopt.
std::optional<SectionSpec> section_spec(std::string_view key) {
    for (const auto& s : catalogue) {
        if (s.key == key) return s;
    }
    return std::nullopt;
}

// Exclusions are tested first and win over any match. "动画片" contains the broad film word "片" but
// is refused for films because of "动画", and "韩国综艺" is refused for the Korean section despite "韩国".
// An empty class name fits no section.
bool type_matches(const SectionSpec& section, std::string_view class_name) {
    const std::string name = compact_lower(class_name);
    if (any_word_in(section.exclude_words, name)) return false;
    return any_word_in(section.class_words, name) || any_word_in(section.broad_words, name);
}

// Searches the message shown to the user, so rewording those messages can change the answer. The
// search is case-sensitive and finds parts of words: "connect" also covers "connection" and
// "connecting".
bool is_network_error_text(std::string_view display_text) {
    for (std::string_view marker : {"网络请求失败", "请求超时", "timed out", "connect"}) {
        if (display_text.find(marker) != std::string_view::npos) return true;
    }
    return false;
}

bool is_network_error(const CmsError& error) { return is_network_error_text(error.display()); }

} // namespace kelvo::core
