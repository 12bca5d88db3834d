// JSON forms of WatchRecord, Favorite and Library.
#include "record_reader.hpp"

#include "kelvo/core/records.hpp"

namespace kelvo::core {
namespace detail {
namespace {

// Ties the JSON keys of a watch record, a favorite and a library to struct members in one table
// per type, so reading and writing share the same keys. read_value hands its table to read_record,
// which fills the struct from an object by key or from an array by position, and write_value hands
// the same table to write_record. The public readers at the end reach these overloads through
// read_one. No field is required, so absent keys leave the members of a fresh value as they were.
constexpr auto kWatchFields = std::to_array<Field<WatchRecord>>({
    stored<&WatchRecord::id>("id"),
    stored<&WatchRecord::title>("title"),
    stored<&WatchRecord::poster>("poster"),
    stored<&WatchRecord::kind>("kind"),
    stored<&WatchRecord::year>("year"),
    stored<&WatchRecord::score>("score"),
    stored<&WatchRecord::source_id>("sourceId"),
    stored<&WatchRecord::source_name>("sourceName"),
    stored<&WatchRecord::vod_id>("vodId"),
    stored_usize<&WatchRecord::group_index>("groupIndex"),
    stored<&WatchRecord::group_name>("groupName"),
    stored_usize<&WatchRecord::episode_index>("episodeIndex"),
    stored<&WatchRecord::episode_name>("episodeName"),
    stored<&WatchRecord::position>("position"),
    stored<&WatchRecord::duration>("duration"),
    stored<&WatchRecord::updated_at>("updatedAt"),
});

// Row order is part of the format: the array form is read by position, so element 6 goes to
// remarks, and moving a row changes what such an array means.
constexpr auto kFavoriteFields = std::to_array<Field<Favorite>>({
    stored<&Favorite::id>("id"),
    stored<&Favorite::title>("title"),
    stored<&Favorite::poster>("poster"),
    stored<&Favorite::kind>("kind"),
    stored<&Favorite::year>("year"),
    stored<&Favorite::score>("score"),
    stored<&Favorite::remarks>("remarks"),
    stored<&Favorite::source_id>("sourceId"),
    stored<&Favorite::source_name>("sourceName"),
    stored<&Favorite::vod_id>("vodId"),
    stored<&Favorite::added_at>("addedAt"),
});

// A failure deep inside a list names its whole path, such as history[2].vodId.
constexpr auto kLibraryFields = std::to_array<Field<Library>>({
    stored<&Library::history>("history"),
    stored<&Library::favorites>("favorites"),
});

} // namespace

bool read_value(ReadContext& c, const JsonNode& n, WatchRecord& out) {
    return read_record(c, n, out, "WatchRecord", kWatchFields);
}
bool read_value(ReadContext& c, const JsonNode& n, Favorite& out) {
    return read_record(c, n, out, "Favorite", kFavoriteFields);
}
bool read_value(ReadContext& c, const JsonNode& n, Library& out) {
    return read_record(c, n, out, "Library", kLibraryFields);
}

} // namespace detail

// The two vector readers take a bare array of records; an object there is refused with "invalid
// type: map, expected a sequence".
KELVO_RECORD_READERS(WatchRecord)
KELVO_RECORD_READERS(Favorite)
KELVO_RECORD_READERS(Library)
KELVO_RECORD_READERS(std::vector<WatchRecord>)
KELVO_RECORD_READERS(std::vector<Favorite>)

void write_value(JsonWriter& w, const WatchRecord& r) { write_record(w, r, detail::kWatchFields); }
void write_value(JsonWriter& w, const Favorite& f) { write_record(w, f, detail::kFavoriteFields); }
void write_value(JsonWriter& w, const Library& l) { write_record(w, l, detail::kLibraryFields); }

} // namespace kelvo::core
