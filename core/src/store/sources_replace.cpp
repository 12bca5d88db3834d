// Replacing both source lists: cleaning every entry and giving unique ids.
#include "kelvo/core/clock.hpp"
#include "kelvo/core/records.hpp"
#include "kelvo/core/store.hpp"
#include "kelvo/core/text.hpp"
#include "kelvo/core/url.hpp"

#include <string_view>
#include <unordered_set>

namespace kelvo::core {
namespace {

// Cleans one list in place; `used` holds the ids of both lists.
template <class Source> std::vector<Source> clean_list(std::vector<Source> list, std::string_view kind,
                                                       std::string_view unnamed,
                                                       std::unordered_set<std::string>& used) {
    std::vector<Source> out;
    out.reserve(list.size());
    for (auto& s : list) {
        std::string url(strip_double_quotes(trim_white_space(s.url)));
        if (!starts_with_http(url)) continue;
        s.url = std::move(url);
        s.name = trimmed(s.name);
        if (s.name.empty()) s.name = unnamed;
        s.id = trimmed(s.id);
        if (s.id.empty() || used.contains(s.id)) {
            s.id = unique_source_id(kind, unix_nanos(), used);
        }
        used.insert(s.id);
        if (s.note) {
            std::string note = trimmed(*s.note);
            if (note.empty())
                s.note.reset();
            else
                s.note = std::move(note);
        }
        out.push_back(std::move(s));
    }
    return out;
}

} // namespace

// Two entries cleaned within one clock step, or a kept id that happens to look
// like a generated one, would otherwise share an id.
std::string unique_source_id(std::string_view kind, std::uint64_t nanos, const std::unordered_set<std::string>& used) {
    std::string id = std::string(kind) + "-" + std::to_string(nanos);
    while (used.contains(id)) id = std::string(kind) + "-" + std::to_string(++nanos);
    return id;
}

SourcesConfig Store::replace_sources(SourcesConfig incoming) {
    SourcesConfig cleaned;
    std::uint64_t change = 0;
    {
        std::lock_guard lock(sources_mutex_);
        std::unordered_set<std::string> used;
        cleaned.vod = clean_list(std::move(incoming.vod), "vod", "未命名点播源", used);
        cleaned.live = clean_list(std::move(incoming.live), "live", "未命名直播源", used);
        sources_ = cleaned;
        change = sources_file_.next_change();
    }
    sources_file_.write(change, json_text(cleaned, {.indented = true}));
    return cleaned;
}

} // namespace kelvo::core
