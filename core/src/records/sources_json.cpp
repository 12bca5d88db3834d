// JSON forms of VodSource, LiveSource and SourcesConfig.
#include "record_reader.hpp"

#include <kelvo/core/records.hpp>

namespace kelvo::core {
namespace detail {
namespace {

template <class S> constexpr std::array<Field<S>, 5> kSourceFields{{
    {"id", &read_member<&S::id>},
    {"name", &read_member<&S::name>},
    {"url", &read_member<&S::url>},
    {"enabled", &read_member<&S::enabled>},
    {"note", &read_member<&S::note>},
}};

bool read_vod(ReadContext& c, const JsonNode& n, VodSource& out) {
    return read_record(c, n, out, RecordShape{"VodSource", 3}, kSourceFields<VodSource>);
}
bool read_live(ReadContext& c, const JsonNode& n, LiveSource& out) {
    return read_record(c, n, out, RecordShape{"LiveSource", 3}, kSourceFields<LiveSource>);
}
bool read_vod_list(ReadContext& c, const JsonNode& n, SourcesConfig& out) { return read_list(c, n, out.vod, read_vod); }
bool read_live_list(ReadContext& c, const JsonNode& n, SourcesConfig& out) {
    return read_list(c, n, out.live, read_live);
}

constexpr std::array<Field<SourcesConfig>, 2> kConfigFields{{
    {"vod", &read_vod_list},
    {"live", &read_live_list},
}};

bool read_config(ReadContext& c, const JsonNode& n, SourcesConfig& out) {
    return read_record(c, n, out, RecordShape{"SourcesConfig", 0}, kConfigFields);
}

template <class J, class S> J source_doc(const S& s) {
    J j = J::object();
    j["id"] = s.id;
    j["name"] = s.name;
    j["url"] = s.url;
    j["enabled"] = s.enabled;
    if (s.note) j["note"] = *s.note;
    return j;
}

template <class J, class S> J source_list_doc(const std::vector<S>& list) {
    J j = J::array();
    for (const auto& s : list) j.push_back(source_doc<J>(s));
    return j;
}

template <class J> J config_doc(const SourcesConfig& s) {
    J j = J::object();
    j["vod"] = source_list_doc<J>(s.vod);
    j["live"] = source_list_doc<J>(s.live);
    return j;
}

} // namespace
} // namespace detail

template <> Result<VodSource, JsonReadError> read_json<VodSource>(std::string_view text) {
    return detail::read_text_with<VodSource>(text, detail::read_vod);
}
template <> Result<VodSource, JsonReadError> read_json_tree<VodSource>(const nlohmann::json& tree) {
    return detail::read_tree_with<VodSource>(tree, detail::read_vod);
}
template <> Result<LiveSource, JsonReadError> read_json<LiveSource>(std::string_view text) {
    return detail::read_text_with<LiveSource>(text, detail::read_live);
}
template <> Result<LiveSource, JsonReadError> read_json_tree<LiveSource>(const nlohmann::json& tree) {
    return detail::read_tree_with<LiveSource>(tree, detail::read_live);
}
template <> Result<SourcesConfig, JsonReadError> read_json<SourcesConfig>(std::string_view text) {
    return detail::read_text_with<SourcesConfig>(text, detail::read_config);
}
template <> Result<SourcesConfig, JsonReadError> read_json_tree<SourcesConfig>(const nlohmann::json& tree) {
    return detail::read_tree_with<SourcesConfig>(tree, detail::read_config);
}

nlohmann::ordered_json to_ordered_json(const VodSource& s) { return detail::source_doc<nlohmann::ordered_json>(s); }
nlohmann::ordered_json to_ordered_json(const LiveSource& s) { return detail::source_doc<nlohmann::ordered_json>(s); }
nlohmann::ordered_json to_ordered_json(const SourcesConfig& s) { return detail::config_doc<nlohmann::ordered_json>(s); }
nlohmann::json to_json_tree(const SourcesConfig& s) { return detail::config_doc<nlohmann::json>(s); }

} // namespace kelvo::core
