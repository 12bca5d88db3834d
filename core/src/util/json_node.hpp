// A parsed JSON value that keeps what nlohmann's tree drops: repeated keys,
// the exact kind of each number, and where in the text each value ended.
#pragma once

#include "kelvo/core/json_read.hpp"
#include "kelvo/core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::core::detail {

// A position in the text: 1-based line, bytes consumed on that line. {0, 0} for trees.
struct JsonPos {
    std::size_t line = 0;
    std::size_t column = 0;
};

struct JsonKey {
    std::string name;
    JsonPos end; // just after the key's closing quote
};

struct JsonNode {
    enum class Type : std::uint8_t { Null, Bool, UInt, NegInt, Float, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    std::uint64_t uint = 0;      // UInt
    std::int64_t sint = 0;       // NegInt (always < 0)
    double number = 0.0;         // Float: every number with a fraction or exponent, -0, and integers beyond 64 bits
    std::string text;            // String
    std::vector<JsonKey> keys;   // Object: keys in document order, repeats kept
    std::vector<JsonNode> items; // Array elements, or Object values parallel to `keys`
    JsonPos start;               // just after the first character of the value
    JsonPos end;                 // just after its last character
};

// Parses one JSON document (RFC 8259, UTF-8 validated, nesting limited to 128)
// with nothing but JSON white space after it. Failures are Kind::Syntax with
// the path at which parsing stood.
Result<JsonNode, JsonReadError> parse_json_text(std::string_view text);

// What parse_json_text would refuse `text` with, or nothing when it would read it; keeps no value,
// so a document of any size is checked in memory that grows only with its nesting.
std::optional<JsonReadError> check_json_text(std::string_view text);

// The root member whose strings parse_json_members hands over instead of keeping them.
struct JsonMemberStrings {
    // The member: the key of a root object's member, or the position of a root array's element.
    std::string_view key;
    std::size_t index = 0;
    // Its value, when that is a string.
    std::function<void(std::string_view)> take_text;
    // Each string element of its value, in order, when that is an array.
    std::function<void(std::string_view)> take_element;
};

// Parses and refuses exactly as parse_json_text does (the same texts, messages and positions), but
// keeps of the root's members (an object's values, an array's elements) only their own type, scalar
// value and positions: a container among them is checked, not kept. The strings that `strings`
// names go to its callbacks as they are read. So memory grows with the root's member count and
// what the callbacks keep, not with the document.
Result<JsonNode, JsonReadError> parse_json_members(std::string_view text, const JsonMemberStrings& strings);

// The same shape from an nlohmann tree (no positions).
JsonNode node_from_tree(const nlohmann::json& tree);

// The value as an nlohmann tree; of a key given twice the last value counts.
nlohmann::json tree_from_node(JsonNode n);

} // namespace kelvo::core::detail
