// The reply writers: JSON bodies, error bodies, plain-text refusals.
#include "http/reply.hpp"

#include "http/handlers.hpp"
#include "kelvo/server/server_state.hpp"

namespace kelvo::server {

// Builds responses by filling in status, content type and body; nothing is sent here. Replies made
// with a JsonWriter end in written_json_reply, which drops the written text and answers 500 when
// the writer reports a failure, whatever status was asked for.
Response written_json_reply(int status, std::string json_text, const std::optional<std::string>& failure) {
    if (failure) return text_reply(500, *failure);
    return raw_json_reply(status, std::move(json_text));
}

Response raw_json_reply(int status, std::string json_text) {
    Response r;
    r.status = status;
    r.set("Content-Type", std::string(kJsonType));
    r.body = std::move(json_text);
    return r;
}

Response raw_json_reply(int status, std::shared_ptr<const CachedBody> cached) {
    Response r;
    r.status = status;
    r.set("Content-Type", std::string(kJsonType));
    // Points at the text inside the cached body but shares ownership of the whole object, so the
    // bytes stay alive as long as the reply does. cached must not be null.
    r.shared_body = std::shared_ptr<const std::string>(cached, &cached->json);
    return r;
}

Response error_reply(int status, std::string_view message) {
    // The message goes through the JSON writer, so one that is not UTF-8 turns the reply into a
    // plain-text 500.
    return write_json_reply(status,
                            [&](core::JsonWriter& w) { w.begin_object().member("error", message).end_object(); });
}

Response text_reply(int status, std::string text) {
    Response r;
    r.status = status;
    r.set("Content-Type", std::string(kTextType));
    r.body = std::move(text);
    return r;
}

Response empty_reply(int status) {
    Response r;
    r.status = status;
    return r;
}

} // namespace kelvo::server
