// Collection-site client: request addresses, GET-JSON with reply clean-up, item lists, and the
// listing, search, category, probe operations with their failure value CmsError.
#pragma once

#include "kelvo/core/http_client.hpp"
#include "kelvo/core/probe_result.hpp"
#include "kelvo/core/result.hpp"
#include "kelvo/core/sources.hpp"
#include "kelvo/core/vod_item.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::core {

// The failure of a collection-site operation.
struct CmsError {
    enum class Kind {
        network,   // the request was not sent or its body not read
        reply,     // the site answered, but not usably
        not_found, // a requested item is absent (made by callers, never by this client)
    };
    Kind kind = Kind::reply;
    std::optional<HttpError> http; // network only
    std::string text;              // reply only

    static CmsError network(HttpError e);
    static CmsError reply(std::string text);
    static CmsError not_found();

    // The text every caller shows or stores: "网络请求失败: {}", "接口返回异常: {}", "未找到该影片".
    std::string display() const;
};

// One category of a site; both texts non-empty.
struct VodClass {
    std::string type_id;
    std::string type_name;

    friend bool operator==(const VodClass&, const VodClass&) = default;
};

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The time limit of fetch_class_list, from its start to the parsed reply.
inline constexpr std::chrono::milliseconds kClassListTimeout{3500};

// The site address (trimmed) with the pairs form-encoded after "?" or "&", in the given order.
// Keys the address already carries are not looked at (they are then sent twice).
std::string build_query_url(std::string_view site_url, const QueryPairs& pairs);

// GET `url` as JSON: whole body read, status checked, the text trimmed of white space and
// byte-order marks and cut to its outermost "{...}" (callback wrappers, stray output), parsed
// with read_site_reply, on the client's body executor when it has one.
asio::awaitable<Result<nlohmann::json, CmsError>> get_json(HttpClient client, std::string url);

// get_json followed by parse_vod_list, the items read on the client's body executor too.
asio::awaitable<Result<std::vector<VodItem>, CmsError>> get_vod_list(HttpClient client, std::string url);

// get_json followed by read_search_reply, likewise.
asio::awaitable<Result<std::vector<VodItem>, CmsError>> get_search_items(HttpClient client, std::string url);

// The reply-reading half of get_json, for a body already in hand: UTF-8 with invalid sequences
// replaced, white space and byte-order marks trimmed, cut to the outermost braces, parsed.
// Fails with "响应解析失败: {}" and the reader's description.
Result<nlohmann::json, CmsError> read_json_reply(std::string_view body);

// read_json_reply keeping only what parse_vod_list, read_search_reply and parse_class_list read
// (`code`, `msg`, the item and class arrays at the top or under `data`, and the keys of their
// elements that items and classes are made of), with the same results from them and the same
// failures. Memory follows what is kept, not the size of the reply.
Result<nlohmann::json, CmsError> read_site_reply(std::string body);

// The items under `list` (or `data.list`). Fails with the reply's `msg`, or "接口未返回 list 字段".
Result<std::vector<VodItem>, CmsError> parse_vod_list(const nlohmann::json& reply);

// One listing page (page 0 is sent as 1). No time limit of its own.
asio::awaitable<Result<std::vector<VodItem>, CmsError>> fetch_vod_page(HttpClient client, VodSource source,
                                                                       std::uint32_t page);

// A search reply: a `code` that reads as an integer other than 1 is a refusal, which is an
// empty result when its message says nothing was found ("暂无", "没有", "无数据") and the failure
// "code={}: {}" otherwise; any other reply is read with parse_vod_list.
Result<std::vector<VodItem>, CmsError> read_search_reply(const nlohmann::json& reply);

// A keyword search; a refusal whose message says nothing was found is an empty list.
// No time limit of its own: callers put one around it.
asio::awaitable<Result<std::vector<VodItem>, CmsError>> search_vod_source(HttpClient client, VodSource source,
                                                                          std::string keyword, std::uint32_t page);

// The categories read from a category-list reply (`class` or `data.class`), or its failure.
Result<std::vector<VodClass>, CmsError> parse_class_list(const nlohmann::json& reply);

using ClassListOutcome = std::pair<std::shared_ptr<const VodSource>, Result<std::vector<VodClass>, CmsError>>;

// The site's category list under kClassListTimeout ("请求超时" when it runs out), returned beside
// the source handle so that callers running many at once can tell them apart.
asio::awaitable<ClassListOutcome> fetch_class_list(HttpClient client, std::shared_ptr<const VodSource> source);

// Asks for the first listing page and judges it. Never fails as a whole.
asio::awaitable<ProbeResult> probe_vod_source(HttpClient client, VodSource source);

} // namespace kelvo::core
