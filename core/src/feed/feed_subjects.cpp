// Rating-site subjects as feed items, the request address, the fingerprint and the reply forms.
#include "kelvo/core/feed.hpp"
#include "kelvo/core/json_write.hpp"
#include "kelvo/core/rating_site.hpp"
#include "kelvo/core/text.hpp"
#include "kelvo/core/url.hpp"

#include <array>
#include <cstdio>

namespace kelvo::core {
namespace {

const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

std::string trimmed_string(const nlohmann::json* v) {
    return (v != nullptr && v->is_string()) ? trimmed(v->get_ref<const std::string&>()) : std::string();
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

} // namespace

std::string feed_search_url(std::string_view kind, std::string_view tag, std::uint32_t page_size) {
    std::string query = form_encode({{"type", std::string(kind)},
                                     {"tag", std::string(tag)},
                                     {"page_limit", std::to_string(page_size)},
                                     {"page_start", "0"}});
    return rating_site_url(kRatingSiteMovieHost, "/j/search_subjects?" + query);
}

std::optional<FeedItem> subject_to_item(const nlohmann::json& subject) {
    FeedItem item;
    if (const auto* id = member(subject, "id")) {
        item.id = id->is_string() ? id->get<std::string>() : dump_compact(*id);
    }
    item.title = trimmed_string(member(subject, "title"));
    if (item.title.empty() || item.id.empty()) return std::nullopt;

    if (const auto* rate = member(subject, "rate")) {
        if (rate->is_string())
            item.rate = trimmed(rate->get_ref<const std::string&>());
        else if (rate->is_number())
            item.rate = dump_compact(*rate);
    }
    item.cover = replace_all(trimmed_string(member(subject, "cover")), "http://", "https://");
    const auto* url = member(subject, "url");
    if (url != nullptr && url->is_string() && !url->get_ref<const std::string&>().empty()) {
        item.url = url->get<std::string>();
    } else {
        // A link for the user, not a request: always the real host.
        item.url = "https://" + std::string(kRatingSiteMovieHost) + "/subject/" + item.id + "/";
    }
    const auto* playable = member(subject, "playable");
    item.playable = playable != nullptr && playable->is_boolean() && playable->get<bool>();
    const auto* is_new = member(subject, "is_new");
    item.is_new = is_new != nullptr && is_new->is_boolean() && is_new->get<bool>();
    return item;
}

std::vector<FeedItem> parse_subjects(const nlohmann::json& reply) {
    std::vector<FeedItem> items;
    const auto* subjects = member(reply, "subjects");
    if (subjects == nullptr || !subjects->is_array()) return items;
    for (const auto& s : *subjects) {
        if (auto item = subject_to_item(s)) items.push_back(std::move(*item));
    }
    return items;
}

std::string feed_revision(const std::vector<FeedSection>& sections) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto byte = [&](unsigned char b) {
        h ^= b;
        h *= 0x100000001b3ull;
    };
    auto text = [&](std::string_view s) {
        for (char c : s) byte(static_cast<unsigned char>(c));
        byte(0xFF);
    };
    auto flag = [&](bool b) {
        byte(b ? '1' : '0');
        byte(0xFF);
    };
    for (const auto& section : sections) {
        text(section.id);
        text(section.title);
        text(section.source);
        for (const auto& item : section.items) {
            text(item.id);
            text(item.title);
            text(item.rate);
            text(item.cover);
            text(item.remarks);
            text(item.source_id);
            text(item.vod_id);
            flag(item.playable);
            flag(item.is_new);
        }
    }
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
    return out;
}

namespace {

constexpr auto kFeedItemFields = std::to_array<Field<FeedItem>>({
    field<&FeedItem::id>("id"),
    field<&FeedItem::title>("title"),
    field<&FeedItem::rate>("rate"),
    field<&FeedItem::cover>("cover"),
    field<&FeedItem::url>("url"),
    field<&FeedItem::playable>("playable"),
    field<&FeedItem::is_new>("isNew"),
    field_if_set<&FeedItem::source_id>("sourceId"),
    field_if_set<&FeedItem::vod_id>("vodId"),
    field_if_set<&FeedItem::remarks>("remarks"),
});

constexpr auto kFeedSectionFields = std::to_array<Field<FeedSection>>({
    field<&FeedSection::id>("id"),
    field<&FeedSection::title>("title"),
    field<&FeedSection::subtitle>("subtitle"),
    field<&FeedSection::kind>("kind"),
    field<&FeedSection::tag>("tag"),
    field<&FeedSection::items>("items"),
    field<&FeedSection::source>("source"),
});

} // namespace

void write_value(JsonWriter& w, const FeedItem& item) { write_record(w, item, kFeedItemFields); }
void write_value(JsonWriter& w, const FeedSection& section) { write_record(w, section, kFeedSectionFields); }

} // namespace kelvo::core
