// The body of a single-source probe (POST /api/sources/probe) and its JSON reader.
#pragma once

#include "kelvo/core/json_read.hpp"
#include "kelvo/core/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kelvo::core {

struct ProbeRequest {
    std::string kind;                // "vod" or "live", compared exactly by the handler
    std::string url;                 // trimmed by the handler
    std::optional<std::string> name; // absent or null: none
    std::optional<std::string> id;   // absent or null: none

    friend bool operator==(const ProbeRequest&, const ProbeRequest&) = default;
};

template <class T> Result<T, JsonReadError> read_json(std::string_view text);
// `kind` and `url` required strings; `name` and `id` strings or null; the array
// form takes the values in that order (at least two, at most four).
template <> Result<ProbeRequest, JsonReadError> read_json<ProbeRequest>(std::string_view text);

} // namespace kelvo::core
