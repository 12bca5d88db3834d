// Header lists, query decoding and the query refusal.
#include "kelvo/server/http_types.hpp"

#include <algorithm>

#include "http/reply.hpp"
#include "kelvo/core/http_client.hpp"
#include "kelvo/core/url.hpp"

namespace kelvo::server {

// Headers are an ordered list of pairs searched without regard to case, so a name can occur more
// than once: add() appends, set() leaves one. get() gives the first match as a view into the list,
// which a later change to the headers can leave dangling. parse_query turns the raw query into a
// map, and read_query wraps it for handlers with a 400 text reply as its error side.
std::optional<std::string_view> Headers::get(std::string_view name) const {
    for (const auto& [n, v] : fields_)
        if (iequals_ascii(n, name)) return std::string_view(v);
    return std::nullopt;
}

void Headers::set(std::string_view name, std::string value) {
    auto first =
        std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return iequals_ascii(f.first, name); });
    if (first == fields_.end()) {
        fields_.emplace_back(std::string(name), std::move(value));
        return;
    }
    // Only the value is replaced: the field keeps its place and the spelling of its name, and
    // later duplicates go.
    first->second = std::move(value);
    fields_.erase(
        std::remove_if(first + 1, fields_.end(), [&](const Field& f) { return iequals_ascii(f.first, name); }),
        fields_.end());
}

void Headers::add(std::string_view name, std::string value) {
    fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::remove(std::string_view name) {
    std::erase_if(fields_, [&](const Field& f) { return iequals_ascii(f.first, name); });
}

Result<QueryMap, std::string> parse_query(std::string_view query_string) {
    // Form decoding of a map of texts cannot fail: bad escapes stay literal and bad UTF-8 is
    // repaired, as browsers' form decoders do.
    QueryMap map;
    std::size_t start = 0;
    while (start <= query_string.size()) {
        auto end = query_string.find('&', start);
        if (end == std::string_view::npos) end = query_string.size();
        const auto pair = query_string.substr(start, end - start);
        if (!pair.empty()) {
            // The split comes before decoding, so an escaped "%3D" or "%26" stays inside its text.
            // Only the first "=" counts: "a=b=c" gives the value "b=c", and "a" alone gives an
            // empty one.
            const auto eq = pair.find('=');
            auto key = core::utf8_lossy(core::percent_decode(pair.substr(0, eq), true));
            auto value = eq == std::string_view::npos
                             ? std::string()
                             : core::utf8_lossy(core::percent_decode(pair.substr(eq + 1), true));
            // A repeated key keeps its last value: "x=1&x=2" gives "2".
            map.insert_or_assign(std::move(key), std::move(value));
        }
        start = end + 1;
    }
    return map;
}

Result<QueryMap, Response> read_query(const Request& request) {
    auto map = parse_query(request.query_string);
    if (!map) return err(text_reply(400, std::move(map).error()));
    return std::move(map).value();
}

} // namespace kelvo::server
