// Reading a JSON text into a plain tree (the backup import's body).
#include "util/json_node.hpp"

#include <kelvo/core/json_tree_read.hpp>

namespace kelvo::core {

template <> Result<nlohmann::json, JsonReadError> read_json<nlohmann::json>(std::string_view text) {
    // The strict parser gives the failure text and position the other bodies get;
    // once it accepts the text, nlohmann's parser cannot refuse it.
    auto checked = detail::parse_json_text(text);
    if (!checked) return err(std::move(checked).error());
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return err(JsonReadError{JsonReadError::Kind::Syntax, {}, e.what(), 0, 0});
    }
}

} // namespace kelvo::core
