// The head of a whole (not streamed) reply, written in one piece: the bytes Beast's serializer
// writes for it, without building its field list.
#pragma once

#include <optional>
#include <string>

#include "kelvo/server/http_types.hpp"

namespace kelvo::server {

// Status line, the handler's fields in order, then "Connection" as `keep_alive` and `version`
// ask and "Content-Length" of the body, and the blank line. Nothing when the reply must go the
// long way: a body-less status, or a handler that set Connection, Content-Length or
// Transfer-Encoding itself.
std::optional<std::string> whole_reply_head(const Response& response, unsigned version, bool keep_alive);

} // namespace kelvo::server
