// Collection-site replies without the network: addresses, reply text clean-up, item and class lists,
// search refusals, and the display texts of CmsError.
#include "cms/site_reply.hpp"
#include "kelvo/core/cms.hpp"
#include "kelvo/core/text.hpp"
#include "kelvo/core/url.hpp"
#include "util/json_node.hpp"

#include <charconv>
#include <limits>
#include <optional>
#include <unordered_set>

namespace kelvo::core {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The message that search refusals and failed lists carry: `msg` when it is a JSON string.
const std::string* string_msg(const nlohmann::json& reply) {
    if (!reply.is_object()) return nullptr;
    auto it = reply.find("msg");
    if (it == reply.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

// `reply[key]` when it is an array, else `reply.data[key]` when that is one; else null.
const nlohmann::json* find_array(const nlohmann::json& reply, std::string_view key) {
    if (!reply.is_object()) return nullptr;
    if (auto it = reply.find(key); it != reply.end() && it->is_array()) return &*it;
    if (auto data = reply.find("data"); data != reply.end() && data->is_object()) {
        if (auto it = data->find(key); it != data->end() && it->is_array()) return &*it;
    }
    return nullptr;
}

// `code` as a signed 64-bit integer: a JSON integer in range, or a string of an optional sign and
// ASCII digits that fits. Anything else does not read.
std::optional<std::int64_t> read_code(const nlohmann::json& reply) {
    if (!reply.is_object()) return std::nullopt;
    auto it = reply.find("code");
    if (it == reply.end()) return std::nullopt;
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
    if (it->is_number_unsigned()) {
        auto u = it->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (!it->is_string()) return std::nullopt;
    std::string_view s = it->get_ref<const std::string&>();
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Read the magnitude as unsigned so that the most negative value fits too.
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > max + 1) return std::nullopt;
        return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > max) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

bool says_nothing_found(std::string_view message) {
    return message.find("暂无") != std::string_view::npos || message.find("没有") != std::string_view::npos ||
           message.find("无数据") != std::string_view::npos;
}

// nlohmann's reader takes a few texts that are no JSON: it reads a NUL byte as the end of the text
// (whatever follows is never looked at), skips a leading byte-order mark, and has no nesting
// limit. For a text that may be one of these the strict reader decides. Brackets are counted
// without regard to strings, which can only send more texts to the strict reader, never fewer.
bool needs_strict_reader(std::string_view text) {
    constexpr int kLenientDepth = 100; // below the strict reader's nesting limit
    if (text.find('\0') != std::string_view::npos || text.starts_with(kByteOrderMark)) return true;
    int depth = 0;
    for (char c : text) {
        if (c == '{' || c == '[') {
            if (++depth > kLenientDepth) return true;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return false;
}

// The JSON reader's description of why `text` is no JSON value ("expected value at line 1 column 1").
// Only checked, never kept: the text may be a site's reply of many megabytes.
std::string syntax_error_text(std::string_view text, const char* fallback) {
    if (auto refusal = detail::check_json_text(text)) return refusal->text();
    return fallback;
}

// The part of a decoded reply that is read: trimmed of white space and byte-order marks and, for
// replies wrapped in a callback call or followed by stray output, cut to the outermost braces.
std::string_view reply_text(std::string_view decoded) {
    std::string_view text = trim_white_space(decoded);
    while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    text = trim_white_space(text);
    std::size_t open = text.find('{');
    std::size_t close = text.rfind('}');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
        text = text.substr(open, close - open + 1);
    }
    return text;
}

// The refusal of a text that nlohmann would take but that is no JSON (see needs_strict_reader).
std::optional<CmsError> strict_refusal(std::string_view text) {
    if (!needs_strict_reader(text)) return std::nullopt;
    if (auto refusal = detail::check_json_text(text)) return CmsError::reply("响应解析失败: " + refusal->text());
    return std::nullopt;
}

} // namespace

CmsError CmsError::network(HttpError e) {
    CmsError c;
    c.kind = Kind::network;
    c.http = std::move(e);
    return c;
}

CmsError CmsError::reply(std::string text) {
    CmsError c;
    c.kind = Kind::reply;
    c.text = std::move(text);
    return c;
}

CmsError CmsError::not_found() {
    CmsError c;
    c.kind = Kind::not_found;
    return c;
}

std::string CmsError::display() const {
    switch (kind) {
    case Kind::network:
        return "网络请求失败: " + (http ? http->describe() : std::string());
    case Kind::reply:
        return "接口返回异常: " + text;
    case Kind::not_found:
        break;
    }
    return "未找到该影片";
}

std::string build_query_url(std::string_view site_url, const QueryPairs& pairs) {
    std::string_view base = trim_white_space(site_url);
    std::string out(base);
    if (base.find('?') == std::string_view::npos) {
        out += '?';
    } else if (!base.ends_with('&') && !base.ends_with('?')) {
        out += '&';
    }
    out += form_encode(pairs);
    return out;
}

Result<nlohmann::json, CmsError> read_json_reply(std::string_view body) {
    std::string decoded = utf8_lossy(body);
    std::string_view text = reply_text(decoded);
    if (auto refused = strict_refusal(text)) return err(std::move(*refused));
    nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
        return err(CmsError::reply("响应解析失败: " + syntax_error_text(text, "invalid JSON")));
    }
    return value;
}

Result<nlohmann::json, CmsError> read_site_reply(std::string body) {
    std::string decoded = utf8_lossy(body);
    std::string().swap(body); // the decoded copy is all that is read from here on
    std::string_view text = reply_text(decoded);
    if (auto refused = strict_refusal(text)) return err(std::move(*refused));
    auto kept = detail::read_kept_fields(text);
    if (!kept) return err(CmsError::reply("响应解析失败: " + syntax_error_text(text, "invalid JSON")));
    return std::move(*kept);
}

Result<std::vector<VodItem>, CmsError> parse_vod_list(const nlohmann::json& reply) {
    if (!reply.is_object()) return err(CmsError::reply("接口未返回 list 字段"));
    if (const auto* list = find_array(reply, "list")) return parse_vod_items(*list);
    const std::string* msg = string_msg(reply);
    if (msg && !msg->empty()) return err(CmsError::reply(*msg));
    return err(CmsError::reply("接口未返回 list 字段"));
}

Result<std::vector<VodItem>, CmsError> read_search_reply(const nlohmann::json& reply) {
    auto code = read_code(reply);
    if (code && *code != 1) {
        const std::string* msg = string_msg(reply);
        std::string message = msg ? *msg : std::string("接口拒绝请求");
        if (says_nothing_found(message)) return std::vector<VodItem>{};
        return err(CmsError::reply("code=" + std::to_string(*code) + ": " + message));
    }
    return parse_vod_list(reply);
}

Result<std::vector<VodClass>, CmsError> parse_class_list(const nlohmann::json& reply) {
    const nlohmann::json* array = find_array(reply, "class");
    if (!array) {
        if (const std::string* msg = string_msg(reply)) return err(CmsError::reply(*msg));
        return err(CmsError::reply("接口未返回 class 字段"));
    }
    std::vector<VodClass> classes;
    std::unordered_set<std::string> seen;
    for (const auto& element : *array) {
        VodClass c{field_text(element, "type_id"), field_text(element, "type_name")};
        if (c.type_id.empty() || c.type_name.empty()) continue;
        if (!seen.insert(c.type_id).second) continue; // the first entry with an id wins
        classes.push_back(std::move(c));
    }
    return classes;
}

} // namespace kelvo::core
