// The JSON body reader shared by every route that takes a JSON body, with its plain-text refusals.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "http/reply.hpp"
#include "kelvo/core/records.hpp"
#include "kelvo/core/result.hpp"
#include "kelvo/server/http_types.hpp"

namespace kelvo::server {

// The refusals that come before the body is parsed, in this order:
// 415 "Expected request with `Content-Type: application/json`" (no Content-Type, or one that is
//     neither application/json nor application/<anything>+json; parameters allowed);
// 413 "Failed to buffer the request body: length limit exceeded" (body over `limit`, 2 MiB
//     unless the route takes more).
inline constexpr std::size_t kMaxJsonBody = 2 * 1024 * 1024;
std::optional<Response> check_json_body(const Request& request, std::size_t limit = kMaxJsonBody);

// 400 "Failed to parse the request body as JSON: <where>: <message>" for a syntax error,
// 422 "Failed to deserialize the JSON body into the target type: <where>: <message>" for a body
// that does not fit the record; "<where>: " is left out at the top of the document.
Response json_body_refusal(const core::JsonReadError& error);

// Reads the request body as a T with core::read_json<T> (the stored records have it; a handler
// that reads a body of its own type specialises it), or gives the refusal to send instead.
template <class T> Result<T, Response> read_json_body(const Request& request) {
    if (auto refusal = check_json_body(request)) return err(std::move(*refusal));
    auto value = core::read_json<T>(std::string_view(request.body));
    if (!value) return err(json_body_refusal(value.error()));
    return std::move(value).value();
}

} // namespace kelvo::server
