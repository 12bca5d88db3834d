// JSON forms of WatchRecord, Favorite and Library.
#include "record_reader.hpp"

#include <kelvo/core/records.hpp>

namespace kelvo::core {
namespace detail {
namespace {

constexpr std::array<Field<WatchRecord>, 16> kWatchFields{{
    {"id", &read_member<&WatchRecord::id>},
    {"title", &read_member<&WatchRecord::title>},
    {"poster", &read_member<&WatchRecord::poster>},
    {"kind", &read_member<&WatchRecord::kind>},
    {"year", &read_member<&WatchRecord::year>},
    {"score", &read_member<&WatchRecord::score>},
    {"sourceId", &read_member<&WatchRecord::source_id>},
    {"sourceName", &read_member<&WatchRecord::source_name>},
    {"vodId", &read_member<&WatchRecord::vod_id>},
    {"groupIndex", &read_usize_member<&WatchRecord::group_index>},
    {"groupName", &read_member<&WatchRecord::group_name>},
    {"episodeIndex", &read_usize_member<&WatchRecord::episode_index>},
    {"episodeName", &read_member<&WatchRecord::episode_name>},
    {"position", &read_member<&WatchRecord::position>},
    {"duration", &read_member<&WatchRecord::duration>},
    {"updatedAt", &read_member<&WatchRecord::updated_at>},
}};

constexpr std::array<Field<Favorite>, 11> kFavoriteFields{{
    {"id", &read_member<&Favorite::id>},
    {"title", &read_member<&Favorite::title>},
    {"poster", &read_member<&Favorite::poster>},
    {"kind", &read_member<&Favorite::kind>},
    {"year", &read_member<&Favorite::year>},
    {"score", &read_member<&Favorite::score>},
    {"remarks", &read_member<&Favorite::remarks>},
    {"sourceId", &read_member<&Favorite::source_id>},
    {"sourceName", &read_member<&Favorite::source_name>},
    {"vodId", &read_member<&Favorite::vod_id>},
    {"addedAt", &read_member<&Favorite::added_at>},
}};

bool read_watch(ReadContext& c, const JsonNode& n, WatchRecord& out) {
    return read_record(c, n, out, RecordShape{"WatchRecord", 0}, kWatchFields);
}
bool read_favorite(ReadContext& c, const JsonNode& n, Favorite& out) {
    return read_record(c, n, out, RecordShape{"Favorite", 0}, kFavoriteFields);
}
bool read_history(ReadContext& c, const JsonNode& n, std::vector<WatchRecord>& out) {
    return read_list(c, n, out, read_watch);
}
bool read_favorites(ReadContext& c, const JsonNode& n, std::vector<Favorite>& out) {
    return read_list(c, n, out, read_favorite);
}
bool read_library_history(ReadContext& c, const JsonNode& n, Library& out) { return read_history(c, n, out.history); }
bool read_library_favorites(ReadContext& c, const JsonNode& n, Library& out) {
    return read_favorites(c, n, out.favorites);
}

constexpr std::array<Field<Library>, 2> kLibraryFields{{
    {"history", &read_library_history},
    {"favorites", &read_library_favorites},
}};

bool read_library(ReadContext& c, const JsonNode& n, Library& out) {
    return read_record(c, n, out, RecordShape{"Library", 0}, kLibraryFields);
}

template <class J> J watch_doc(const WatchRecord& r) {
    J j = J::object();
    j["id"] = r.id;
    j["title"] = r.title;
    j["poster"] = r.poster;
    j["kind"] = r.kind;
    j["year"] = r.year;
    j["score"] = r.score;
    j["sourceId"] = r.source_id;
    j["sourceName"] = r.source_name;
    j["vodId"] = r.vod_id;
    j["groupIndex"] = r.group_index;
    j["groupName"] = r.group_name;
    j["episodeIndex"] = r.episode_index;
    j["episodeName"] = r.episode_name;
    j["position"] = r.position;
    j["duration"] = r.duration;
    j["updatedAt"] = r.updated_at;
    return j;
}

template <class J> J favorite_doc(const Favorite& f) {
    J j = J::object();
    j["id"] = f.id;
    j["title"] = f.title;
    j["poster"] = f.poster;
    j["kind"] = f.kind;
    j["year"] = f.year;
    j["score"] = f.score;
    j["remarks"] = f.remarks;
    j["sourceId"] = f.source_id;
    j["sourceName"] = f.source_name;
    j["vodId"] = f.vod_id;
    j["addedAt"] = f.added_at;
    return j;
}

template <class J> J history_doc(const std::vector<WatchRecord>& list) {
    J j = J::array();
    for (const auto& r : list) j.push_back(watch_doc<J>(r));
    return j;
}

template <class J> J favorites_doc(const std::vector<Favorite>& list) {
    J j = J::array();
    for (const auto& f : list) j.push_back(favorite_doc<J>(f));
    return j;
}

template <class J> J library_doc(const Library& l) {
    J j = J::object();
    j["history"] = history_doc<J>(l.history);
    j["favorites"] = favorites_doc<J>(l.favorites);
    return j;
}

} // namespace
} // namespace detail

#define KELVO_RECORD_READERS(T, fn)                                                                         \
    template <> Result<T, JsonReadError> read_json<T>(std::string_view text) {                               \
        return detail::read_text_with<T>(text, detail::fn);                                                 \
    }                                                                                                        \
    template <> Result<T, JsonReadError> read_json_tree<T>(const nlohmann::json& tree) {                     \
        return detail::read_tree_with<T>(tree, detail::fn);                                                 \
    }
KELVO_RECORD_READERS(WatchRecord, read_watch)
KELVO_RECORD_READERS(Favorite, read_favorite)
KELVO_RECORD_READERS(Library, read_library)
KELVO_RECORD_READERS(std::vector<WatchRecord>, read_history)
KELVO_RECORD_READERS(std::vector<Favorite>, read_favorites)
#undef KELVO_RECORD_READERS

nlohmann::ordered_json to_ordered_json(const WatchRecord& r) { return detail::watch_doc<nlohmann::ordered_json>(r); }
nlohmann::ordered_json to_ordered_json(const Favorite& f) { return detail::favorite_doc<nlohmann::ordered_json>(f); }
nlohmann::ordered_json to_ordered_json(const Library& l) { return detail::library_doc<nlohmann::ordered_json>(l); }
nlohmann::ordered_json to_ordered_json(const std::vector<WatchRecord>& history) {
    return detail::history_doc<nlohmann::ordered_json>(history);
}
nlohmann::ordered_json to_ordered_json(const std::vector<Favorite>& favorites) {
    return detail::favorites_doc<nlohmann::ordered_json>(favorites);
}
nlohmann::json to_json_tree(const Library& l) { return detail::library_doc<nlohmann::json>(l); }

} // namespace kelvo::core
