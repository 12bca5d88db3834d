// JSON forms of the stored records: reading (object and array forms) and writing.
#pragma once

#include "kelvo/core/json_read.hpp"
#include "kelvo/core/json_record.hpp"
#include "kelvo/core/library.hpp"
#include "kelvo/core/result.hpp"
#include "kelvo/core/settings.hpp"
#include "kelvo/core/sources.hpp"

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

namespace kelvo::core {

// Reads one record from JSON text (UTF-8). Keys compared exactly, unknown keys
// skipped, a repeated known key refused, the array form takes the values in
// declaration order. Messages end with " at line L column C".
// Defined for Settings, VodSource, LiveSource, SourcesConfig, WatchRecord,
// Favorite, Library, std::vector<WatchRecord> and std::vector<Favorite>.
template <class T> Result<T, JsonReadError> read_json(std::string_view text);

// The same rules on a JSON tree (for example a member of an imported backup);
// messages carry no position.
template <class T> Result<T, JsonReadError> read_json_tree(const nlohmann::json& tree);

// The readers that exist (defined in the core library).
template <> Result<Settings, JsonReadError> read_json<Settings>(std::string_view text);
template <> Result<Settings, JsonReadError> read_json_tree<Settings>(const nlohmann::json& tree);
template <> Result<VodSource, JsonReadError> read_json<VodSource>(std::string_view text);
template <> Result<VodSource, JsonReadError> read_json_tree<VodSource>(const nlohmann::json& tree);
template <> Result<LiveSource, JsonReadError> read_json<LiveSource>(std::string_view text);
template <> Result<LiveSource, JsonReadError> read_json_tree<LiveSource>(const nlohmann::json& tree);
template <> Result<SourcesConfig, JsonReadError> read_json<SourcesConfig>(std::string_view text);
template <> Result<SourcesConfig, JsonReadError> read_json_tree<SourcesConfig>(const nlohmann::json& tree);
template <> Result<WatchRecord, JsonReadError> read_json<WatchRecord>(std::string_view text);
template <> Result<WatchRecord, JsonReadError> read_json_tree<WatchRecord>(const nlohmann::json& tree);
template <> Result<Favorite, JsonReadError> read_json<Favorite>(std::string_view text);
template <> Result<Favorite, JsonReadError> read_json_tree<Favorite>(const nlohmann::json& tree);
template <> Result<Library, JsonReadError> read_json<Library>(std::string_view text);
template <> Result<Library, JsonReadError> read_json_tree<Library>(const nlohmann::json& tree);
template <> Result<std::vector<WatchRecord>, JsonReadError> read_json<std::vector<WatchRecord>>(std::string_view text);
template <>
Result<std::vector<WatchRecord>, JsonReadError> read_json_tree<std::vector<WatchRecord>>(const nlohmann::json& tree);
template <> Result<std::vector<Favorite>, JsonReadError> read_json<std::vector<Favorite>>(std::string_view text);
template <>
Result<std::vector<Favorite>, JsonReadError> read_json_tree<std::vector<Favorite>>(const nlohmann::json& tree);

// Writers of the stored and reply forms, members in declaration order (or by key when the
// writer sorts keys); `tmdbKey` only when not empty, `note` only when present. With json_text
// (kelvo/core/json_record.hpp) they give the whole text.
void write_value(JsonWriter& w, const Settings& s);
void write_value(JsonWriter& w, const VodSource& s);
void write_value(JsonWriter& w, const LiveSource& s);
void write_value(JsonWriter& w, const SourcesConfig& s);
void write_value(JsonWriter& w, const WatchRecord& r);
void write_value(JsonWriter& w, const Favorite& f);
void write_value(JsonWriter& w, const Library& l);

} // namespace kelvo::core
