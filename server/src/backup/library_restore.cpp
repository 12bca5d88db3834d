// The library that a backup restores (import), built in memory.
#include "backup/library_restore.hpp"

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kelvo::server {
namespace {

// Makes one pass in the given order, moving out the first entry of each id until `limit` entries
// are kept. Skipped duplicates do not count: with a limit of 120, 125 entries holding 5 repeats
// all fit.
template <class Entry, class FillId>
std::vector<Entry> first_of_each_id(std::vector<Entry> entries, std::size_t limit, FillId fill_id) {
    std::vector<Entry> kept;
    std::unordered_set<std::string> seen;
    for (auto& entry : entries) {
        if (kept.size() == limit) break;
        // Must come before the duplicate check, or all entries without an id would share the empty
        // one and only the first would stay.
        if (entry.id.empty()) entry.id = fill_id(entry);
        core::cap_entry_texts(entry); // as when the entry is added on its own
        if (!seen.insert(entry.id).second) continue;
        kept.push_back(std::move(entry));
    }
    return kept;
}

} // namespace

core::Library restore_library(core::Library backup, std::uint64_t now) {
    core::Library restored;
    restored.history = first_of_each_id(std::move(backup.history), core::kHistoryLimit,
                                        [](const core::WatchRecord& r) { return r.source_id + ":" + r.vod_id; });
    for (auto& record : restored.history) record.updated_at = now;
    restored.favorites =
        first_of_each_id(std::move(backup.favorites), core::kFavoritesLimit, [](const core::Favorite& f) {
            // Source "s1" with video "9" gives "s1:9"; without a source, title "A" gives
            // "title:A", so two such favourites of one title become one.
            return f.source_id.empty() ? "title:" + f.title : f.source_id + ":" + f.vod_id;
        });
    for (auto& fav : restored.favorites) fav.added_at = now;
    return restored;
}

} // namespace kelvo::server
