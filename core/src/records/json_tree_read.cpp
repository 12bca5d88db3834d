// Reading a JSON text into a plain tree (the backup import's body).
#include "util/json_node.hpp"

#include "kelvo/core/json_tree_read.hpp"

namespace kelvo::core {
namespace detail {

// The tree is built from the strict parser's nodes rather than by a second parse, so a
// number keeps the kind the record readers give it in text: -0 stays a float (which no
// integer field takes), just as it is refused when the same record is read from text.
nlohmann::json tree_from_node(JsonNode n) {
    using T = JsonNode::Type;
    switch (n.type) {
    case T::Null:
        return nullptr;
    case T::Bool:
        return n.boolean;
    case T::UInt:
        return n.uint;
    case T::NegInt:
        return n.sint;
    case T::Float:
        return n.number;
    case T::String:
        return std::move(n.text);
    case T::Array: {
        nlohmann::json a = nlohmann::json::array();
        for (auto& item : n.items) a.push_back(tree_from_node(std::move(item)));
        return a;
    }
    case T::Object: {
        nlohmann::json o = nlohmann::json::object();
        // Of a key given twice the last value counts.
        for (std::size_t i = 0; i < n.keys.size(); ++i)
            o[std::move(n.keys[i].name)] = tree_from_node(std::move(n.items[i]));
        return o;
    }
    }
    return nullptr;
}

} // namespace detail

template <> Result<nlohmann::json, JsonReadError> read_json<nlohmann::json>(std::string_view text) {
    auto parsed = detail::parse_json_text(text);
    if (!parsed) return err(std::move(parsed).error());
    return detail::tree_from_node(std::move(parsed).value());
}

} // namespace kelvo::core
