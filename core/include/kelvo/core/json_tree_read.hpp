// Reading a request body as a plain JSON tree, with the same syntax failures as the record readers.
#pragma once

#include "kelvo/core/json_read.hpp"
#include "kelvo/core/result.hpp"

#include <nlohmann/json.hpp>
#include <string_view>

namespace kelvo::core {

template <class T> Result<T, JsonReadError> read_json(std::string_view text);
// Any well-formed JSON value; only syntax failures (Kind::Syntax, with the
// position). Of a key given twice in one object the last value counts.
template <> Result<nlohmann::json, JsonReadError> read_json<nlohmann::json>(std::string_view text);

} // namespace kelvo::core
