// The rating-site feed client: the ten home sections, their request and reply parsing,
// and the fingerprint of a list of sections.
#pragma once

#include "kelvo/core/http_client.hpp"
#include "kelvo/core/json_record.hpp"
#include "kelvo/core/result.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::core {

// One fixed row of the home table.
struct FeedSectionSpec {
    std::string_view key; // section id
    std::string_view title;
    std::string_view subtitle;
    std::string_view kind; // the site's subject type: "movie" or "tv"
    std::string_view tag;  // the site's list tag
};

// The ten rows in home-page order.
std::span<const FeedSectionSpec> feed_section_table();
// The row whose key equals `key` exactly, or nullptr.
const FeedSectionSpec* find_feed_section(std::string_view key);

// One entry of a home section (rating-site subject or collection-site fallback item).
struct FeedItem {
    std::string id;
    std::string title;
    std::string rate;
    std::string cover;
    std::string url;
    bool playable = false;
    bool is_new = false;
    std::string source_id; // fallback items only
    std::string vod_id;    // fallback items only
    std::string remarks;   // fallback items only

    friend bool operator==(const FeedItem&, const FeedItem&) = default;
};

struct FeedSection {
    std::string id;
    std::string title;
    std::string subtitle;
    std::string kind;
    std::string tag;
    std::vector<FeedItem> items;
    std::string source; // "douban" or "cms"

    friend bool operator==(const FeedSection&, const FeedSection&) = default;
};

// The subject-search address for one list.
std::string feed_search_url(std::string_view kind, std::string_view tag, std::uint32_t page_size);

// The items of a reply's `subjects` array, skipping unusable subjects; empty when there is none.
std::vector<FeedItem> parse_subjects(const nlohmann::json& reply);
std::optional<FeedItem> subject_to_item(const nlohmann::json& subject);

// FNV-1a (64 bits) over the fingerprinted fields, as 16 lower-case hex digits.
std::string feed_revision(const std::vector<FeedSection>& sections);

// One GET for the section `key` (page size 14), no retry. Errors: "未知首页分区",
// "豆瓣请求失败: {}", "豆瓣返回 HTTP {}", "豆瓣响应解析失败: {}", "豆瓣未返回任何条目".
boost::asio::awaitable<Result<FeedSection, std::string>> fetch_feed_section(HttpClient client, std::string key);

// Reply forms: the item's `sourceId`, `vodId` and `remarks` only when not empty.
void write_value(JsonWriter& w, const FeedItem& item);
void write_value(JsonWriter& w, const FeedSection& section);

} // namespace kelvo::core
