// The six operations that change the library.
#include "kelvo/core/clock.hpp"
#include "kelvo/core/records.hpp"
#include "kelvo/core/store.hpp"

#include <algorithm>

namespace kelvo::core {
namespace {

// Changes the stored library along one path: an operation passes its change to change_library,
// which applies it under the lock, copies the result and writes the file afterwards. New entries
// are prepared before that: an empty id is filled in and long texts are cut. They go to the front
// of their list, so beyond the limit the entries at the end drop off. The caller gets the library
// as it stood right after its own change.
template <class T> void remove_id(std::vector<T>& list, const std::string& id) {
    std::erase_if(list, [&](const T& e) { return e.id == id; });
}

// Bytes a JSON string writes for `c`: quote and backslash escaped, control characters as \n or
// \u00XX, everything else as it is.
std::size_t written_size(unsigned char c) {
    if (c == '"' || c == '\\') return 2;
    if (c >= 0x20) return 1;
    return (c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') ? 2 : 6;
}

// Limits the size the text takes once escaped as JSON, not its size in memory. One byte grows to 6
// at most, so a short text needs no count.
void cap_text(std::string& text) {
    if (text.size() * 6 <= kEntryTextBytes) return; // fits whatever it holds
    std::size_t written = 0, cut = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) != 0x80) cut = i; // a character starts here: the text may end before it
        written += written_size(c);
        if (written > kEntryTextBytes) {
            // cut is the start of the character that went over the limit, so a three-byte
            // character whose last byte is too much goes as a whole.
            text.resize(cut);
            return;
        }
    }
}

} // namespace

// The id is cut as well, so this has to run before ids are compared: an overlong id wouldn't match
// the cut one stored earlier.
void cap_entry_texts(WatchRecord& e) {
    for (std::string* t : {&e.id, &e.title, &e.poster, &e.kind, &e.year, &e.score, &e.source_id, &e.source_name,
                           &e.vod_id, &e.group_name, &e.episode_name})
        cap_text(*t);
}

void cap_entry_texts(Favorite& e) {
    for (std::string* t :
         {&e.id, &e.title, &e.poster, &e.kind, &e.year, &e.score, &e.remarks, &e.source_id, &e.source_name, &e.vod_id})
        cap_text(*t);
}

// Changes the library under its lock, takes the copy and the change number
// there, and writes the copy after the lock is released.
template <class Change> Library Store::change_library(Change&& change) {
    Library copy;
    std::uint64_t number = 0;
    {
        std::lock_guard lock(library_mutex_);
        change(library_);
        copy = library_;
        // Drawn under the same lock as the copy, so the numbers follow the order of the changes
        // even if the writes below run in another order.
        number = library_file_.next_change();
    }
    library_file_.write(number, json_text(copy, {.indented = true}));
    return copy;
}

Library Store::clear_history() {
    return change_library([](Library& l) { l.history.clear(); });
}

Library Store::remove_history(const std::string& id) {
    return change_library([&](Library& l) { remove_id(l.history, id); });
}

Library Store::upsert_history(WatchRecord entry) {
    // Source "a" and vod "7" give the id "a:7".
    if (entry.id.empty()) entry.id = entry.source_id + ":" + entry.vod_id;
    cap_entry_texts(entry);
    entry.updated_at = unix_seconds();
    return change_library([&](Library& l) {
        // Removing first keeps one entry per id and moves a title watched again to the front.
        remove_id(l.history, entry.id);
        l.history.insert(l.history.begin(), std::move(entry));
        if (l.history.size() > kHistoryLimit) l.history.resize(kHistoryLimit);
    });
}

Library Store::replace_library(Library restored) {
    return change_library([&](Library& l) { l = std::move(restored); });
}

Library Store::clear_favorites() {
    return change_library([](Library& l) { l.favorites.clear(); });
}

Library Store::remove_favorite(const std::string& id) {
    return change_library([&](Library& l) { remove_id(l.favorites, id); });
}

ToggleOutcome Store::toggle_favorite(Favorite fav) {
    // Without a source the title stands in, as in "title:Abc".
    if (fav.id.empty()) fav.id = fav.source_id.empty() ? "title:" + fav.title : fav.source_id + ":" + fav.vod_id;
    cap_entry_texts(fav);
    bool added = false;
    Library copy = change_library([&](Library& l) {
        // Looked up inside the change, so test and update share one lock and two toggles at once
        // can't both add the entry.
        bool present =
            std::any_of(l.favorites.begin(), l.favorites.end(), [&](const Favorite& f) { return f.id == fav.id; });
        if (present) {
            remove_id(l.favorites, fav.id);
            // Leaves only the change: the shortened library is still copied and written, and added
            // stays false.
            return;
        }
        fav.added_at = unix_seconds();
        l.favorites.insert(l.favorites.begin(), std::move(fav));
        if (l.favorites.size() > kFavoritesLimit) l.favorites.resize(kFavoritesLimit);
        added = true;
    });
    return ToggleOutcome{added, std::move(copy)};
}

} // namespace kelvo::core
