// Items of a site's item array: field texts, VodItem parsing, posters, detail and card shapes.
#include "kelvo/core/vod_item.hpp"
#include "kelvo/core/text.hpp"
#include "kelvo/core/url.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

namespace kelvo::core {
namespace {

// The whole text as a decimal number ("+" allowed in front, as the sites write it); none otherwise.
std::optional<double> read_number(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// A positive score with one decimal, or none. "inf" and "nan" are no scores.
std::optional<std::string> read_score(std::string_view text) {
    auto v = read_number(text);
    if (!v || !std::isfinite(*v) || !(*v > 0)) return std::nullopt;
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *v, std::chars_format::fixed, 1);
    if (ec != std::errc()) return std::nullopt;
    return std::string(buf, end);
}

std::string year_digits(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            out += c;
            if (out.size() == 4) break;
        }
    }
    return out;
}

} // namespace

std::string field_text(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return {};
    auto it = value.find(key);
    if (it == value.end()) return {};
    switch (it->type()) {
    case nlohmann::json::value_t::string:
        return std::string(trim_white_space(it->get_ref<const std::string&>()));
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
        return it->dump();
    case nlohmann::json::value_t::boolean:
        return it->get<bool>() ? "true" : "false";
    default:
        return {};
    }
}

std::optional<VodItem> parse_vod_item(const nlohmann::json& element) {
    VodItem item;
    item.id = field_text(element, "vod_id");
    if (item.id.empty()) return std::nullopt;
    item.name = clean_text(field_text(element, "vod_name"));
    if (item.name.empty()) return std::nullopt;
    item.pic = field_text(element, "vod_pic");
    if (item.pic.empty()) item.pic = field_text(element, "vod_pic_thumb");
    item.sub = clean_text(field_text(element, "vod_sub"));
    item.type_name = clean_text(field_text(element, "type_name"));
    item.type_id = field_text(element, "type_id");
    item.remarks = clean_text(field_text(element, "vod_remarks"));
    item.year = year_digits(field_text(element, "vod_year"));
    item.area = clean_text(field_text(element, "vod_area"));
    item.lang = clean_text(field_text(element, "vod_lang"));
    item.actor = clean_text(field_text(element, "vod_actor"));
    item.director = clean_text(field_text(element, "vod_director"));
    if (auto s = read_score(field_text(element, "vod_score"))) {
        item.score = std::move(*s);
    } else if (auto d = read_score(field_text(element, "vod_douban_score"))) {
        item.score = std::move(*d);
    }
    item.content = strip_html(field_text(element, "vod_content"));
    item.blurb = strip_html(field_text(element, "vod_blurb"));
    item.play_from = field_text(element, "vod_play_from");
    item.play_url = field_text(element, "vod_play_url");
    item.time = field_text(element, "vod_time");
    item.total = field_text(element, "vod_total");
    return item;
}

std::vector<VodItem> parse_vod_items(const nlohmann::json& array) {
    std::vector<VodItem> items;
    if (!array.is_array()) return items;
    items.reserve(array.size());
    for (const auto& element : array) {
        if (auto item = parse_vod_item(element)) items.push_back(std::move(*item));
    }
    return items;
}

std::string poster_url(const VodItem& item, std::string_view source_url) {
    const std::string& pic = item.pic;
    if (starts_with_http(pic)) return pic;
    if (pic.starts_with("//")) return "https:" + pic;
    if (!pic.starts_with('/')) return {};
    std::size_t sep = source_url.find("://");
    if (sep == std::string_view::npos) return {};
    std::string_view scheme = source_url.substr(0, sep);
    std::string_view rest = source_url.substr(sep + 3);
    // The host ends at the path, and also at a query or fragment, which are no part of it.
    std::size_t host_end = std::min({rest.find('/'), rest.find("://"), rest.find('?'), rest.find('#')});
    std::string_view host = rest.substr(0, host_end);
    std::string out;
    out.reserve(scheme.size() + 3 + host.size() + pic.size());
    out.append(scheme).append("://").append(host).append(pic);
    return out;
}

namespace {

// The fields that the detail and the card fill alike.
template <class Shape> void fill_shared_fields(Shape& out, const VodItem& item, const VodSource& source) {
    out.source_id = source.id;
    out.source_name = source.name;
    out.vod_id = item.id;
    out.title = item.name;
    out.sub_title = item.sub;
    out.kind = item.type_name.empty() ? item.type_id : item.type_name;
    out.year = item.year;
    out.area = item.area;
    out.lang = item.lang;
    out.remarks = item.remarks;
    out.poster = poster_url(item, source.url);
    out.score = item.score;
    out.actor = item.actor;
    out.director = item.director;
    out.updated_at = item.time;
}

} // namespace

VodDetail build_vod_detail(const VodItem& item, const VodSource& source) {
    VodDetail d;
    fill_shared_fields(d, item, source);
    d.content = item.content;
    d.groups = parse_play_groups(item.play_from, item.play_url);
    for (const auto& g : d.groups) d.total_episodes = std::max<std::uint64_t>(d.total_episodes, g.episodes.size());
    return d;
}

VodCard build_vod_card(const VodItem& item, const VodSource& source) {
    VodCard c;
    fill_shared_fields(c, item, source);
    c.blurb = item.blurb;
    auto groups = parse_play_groups(item.play_from, item.play_url);
    c.group_count = groups.size();
    c.episodes = groups.empty() ? 0 : groups.front().episodes.size();
    return c;
}

} // namespace kelvo::core
