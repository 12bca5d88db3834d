// The checks of the JSON body reader that come before parsing (media type, size).
#include "http/json_body.hpp"

#include "kelvo/core/text.hpp"
#include "kelvo/server/server.hpp"

namespace kelvo::server {

namespace {

// Decides whether a body may be parsed and words the refusal when it may not. read_json_body goes
// on to parsing only when check_json_body returns nothing, and json_body_refusal turns a read
// error into the reply. body_limit_for picks the size limit from method and target alone, so it
// needs no body.
bool ends_with_ci(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && iequals_ascii(s.substr(s.size() - suffix.size()), suffix);
}

// application/json, or application/<subtype>+json, parameters allowed.
bool is_json_media_type(std::string_view value) {
    const auto essence = core::trim_space_tab(value.substr(0, value.find(';')));
    const auto slash = essence.find('/');
    if (slash == std::string_view::npos) return false;
    const auto type = essence.substr(0, slash), subtype = essence.substr(slash + 1);
    if (!iequals_ascii(type, "application")) return false;
    // The length test asks for something before the suffix: "ld+json" passes, a bare "+json" does
    // not.
    return iequals_ascii(subtype, "json") || (subtype.size() > 5 && ends_with_ci(subtype, "+json"));
}

} // namespace

std::size_t body_limit_for(const ServerLimits& limits, std::string_view method, std::string_view target) {
    // The query is cut off first, so "/api/import?x=1" still gets the backup limit; the match is
    // otherwise exact.
    const std::string_view path = target.substr(0, target.find('?'));
    if (method == "POST" && path == "/api/import") return limits.backup_body_limit;
    return limits.body_limit;
}

std::optional<Response> check_json_body(const Request& request, std::size_t limit) {
    const auto type = request.header("Content-Type");
    if (!type || !is_json_media_type(*type))
        return text_reply(415, "Expected request with `Content-Type: application/json`");
    // The flag refuses a body on its own, whatever amount of it the request holds.
    if (request.body_too_large || request.body.size() > limit)
        return text_reply(413, "Failed to buffer the request body: length limit exceeded");
    return std::nullopt;
}

Response json_body_refusal(const core::JsonReadError& error) {
    // Any kind other than Syntax is answered with 422.
    const bool syntax = error.kind == core::JsonReadError::Kind::Syntax;
    std::string text = syntax ? "Failed to parse the request body as JSON: "
                              : "Failed to deserialize the JSON body into the target type: ";
    text += error.located();
    return text_reply(syntax ? 400 : 422, std::move(text));
}

} // namespace kelvo::server
