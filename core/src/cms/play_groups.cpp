// Play lines of an item: "$$$" between groups, "#" between episodes, "name$address" per episode.
#include "kelvo/core/text.hpp"
#include "kelvo/core/url.hpp"
#include "kelvo/core/vod_item.hpp"

namespace kelvo::core {
namespace {

// Splits the group names and the group texts separately, then pairs them by their raw position.
// Each group text is parsed into episodes before its group gets a number, so indexes and made-up
// names count only what is kept, while the name lookup counts every piece.
constexpr std::string_view kGroupSeparator = "$$$";

// Calls `fn` with every piece of `text` between separators, empty pieces included.
template <class Fn> void for_each_piece(std::string_view text, std::string_view sep, Fn&& fn) {
    // Empty pieces must be passed on, or later groups would take the wrong names: "A$$$$$$B" gives
    // "A", "" and "B". An empty text gives one empty piece.
    std::size_t start = 0;
    while (true) {
        std::size_t at = text.find(sep, start);
        if (at == std::string_view::npos) {
            fn(text.substr(start));
            return;
        }
        fn(text.substr(start, at - start));
        start = at + sep.size();
    }
}

bool is_placeholder_name(std::string_view name) { return name.empty() || name == "null"; }

std::vector<Episode> parse_episodes(std::string_view group_text) {
    std::vector<Episode> episodes;
    for_each_piece(group_text, "#", [&](std::string_view raw) {
        std::string_view part = trim_white_space(raw);
        if (part.empty()) return;
        std::string_view name, address;
        // Only the first "$" splits: "a$b$c" is name "a" and address "b$c". Without one, the name
        // stays empty and is made up below.
        if (std::size_t dollar = part.find('$'); dollar != std::string_view::npos) {
            name = trim_white_space(part.substr(0, dollar));
            address = trim_white_space(part.substr(dollar + 1));
        } else {
            address = part;
        }
        if (!starts_with_http(address)) return;
        Episode e;
        e.index = episodes.size() + 1;
        e.name = is_placeholder_name(name) ? "第" + std::to_string(e.index) + "集" : std::string(name);
        e.url = std::string(address);
        episodes.push_back(std::move(e));
    });
    return episodes;
}

} // namespace

std::vector<PlayGroup> parse_play_groups(std::string_view play_from, std::string_view play_url) {
    std::vector<PlayGroup> groups;
    if (trim_white_space(play_url).empty()) return groups;
    std::vector<std::string_view> names;
    for_each_piece(play_from, kGroupSeparator, [&](std::string_view n) { names.push_back(trim_white_space(n)); });
    std::size_t position = 0; // raw position of the group text, which is what aligns it with its name
    for_each_piece(play_url, kGroupSeparator, [&](std::string_view text) {
        // Advanced even for a group that is then dropped: with names "A$$$B" and nothing playable
        // in the first group, the second still gets "B", at index 0.
        std::size_t p = position++;
        auto episodes = parse_episodes(text);
        if (episodes.empty()) return;
        PlayGroup g;
        g.index = groups.size();
        if (p < names.size() && !is_placeholder_name(names[p])) {
            g.name = std::string(names[p]);
        } else {
            g.name = "线路" + std::to_string(groups.size() + 1);
        }
        g.episodes = std::move(episodes);
        groups.push_back(std::move(g));
    });
    return groups;
}

} // namespace kelvo::core
