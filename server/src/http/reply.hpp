// The reply writers: every JSON reply and every error reply is built here.
#pragma once

#include "kelvo/core/json_record.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/server/http_types.hpp"

namespace kelvo::server {

inline constexpr std::string_view kJsonType = "application/json";
inline constexpr std::string_view kTextType = "text/plain; charset=utf-8";

// The writer forms of JSON replies: compact, texts that are not UTF-8 refused; members in
// declaration order, or (the second) in ascending byte order of their keys.
inline constexpr core::JsonWriterOptions kReplyForm{.indented = false, .sorted_keys = false, .repair_utf8 = false};
inline constexpr core::JsonWriterOptions kSortedReplyForm{.indented = false, .sorted_keys = true, .repair_utf8 = false};

// The JSON reply of a body written by a JsonWriter: the text with Content-Type
// "application/json", or (when the writer failed: a text that is not UTF-8) 500 with the writer's
// failure text as plain text.
Response written_json_reply(int status, std::string json_text, const std::optional<std::string>& failure);

// `status` with the body that `write(JsonWriter&)` writes.
template <class Write> Response write_json_reply(int status, Write&& write, core::JsonWriterOptions form = kReplyForm) {
    std::string text;
    core::JsonWriter w(text, form);
    std::forward<Write>(write)(w);
    return written_json_reply(status, std::move(text), w.error());
}

// `status` with the JSON form of any value that has a write_value.
template <class T> Response value_reply(int status, const T& value, core::JsonWriterOptions form = kReplyForm) {
    return write_json_reply(
        status, [&](core::JsonWriter& w) { write_value(w, value); }, form);
}

struct CachedBody;

// A JSON reply from text that is already compact JSON (a pre-written body).
Response raw_json_reply(int status, std::string json_text);
// The same for a cached body: the reply shares its bytes with the cache, so a hit copies nothing.
Response raw_json_reply(int status, std::shared_ptr<const CachedBody> cached);

// `status` with the error body {"error": message}.
Response error_reply(int status, std::string_view message);

// `status` with a plain-text body ("text/plain; charset=utf-8"): the server layer's own
// refusals (query, path parameter, JSON body).
Response text_reply(int status, std::string text);

// `status` with no body at all (204, 405).
Response empty_reply(int status);

} // namespace kelvo::server
