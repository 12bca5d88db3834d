// Value rules and failure messages shared by every record reader.
#include "record_reader.hpp"

#include "kelvo/core/json_write.hpp"

#include <limits>

namespace kelvo::core::detail {

// Turns single JSON nodes into C++ values or, on a mismatch, into a recorded error with message,
// position and path. The read_value overloads check the node's type first and leave their output
// untouched when they refuse it. Refusals go through invalid_type or invalid_value to fail, which
// returns false so that callers can return its result directly. The record and list readers push a
// path segment before reading a member and pop it only on success, so on failure the path still
// names the spot.
bool ReadContext::fail(JsonReadError::Kind kind, std::string message, JsonPos at) {
    error_.kind = kind;
    error_.message = std::move(message);
    // A value converted from a tree has no place in a text, so its line and column are reported as
    // 0.
    error_.line = from_text_ ? at.line : 0;
    error_.column = from_text_ ? at.column : 0;
    std::string path;
    for (const auto& seg : path_) {
        // Index segments attach without a dot: "vod", "[0]", "url" become vod[0].url.
        if (!seg.empty() && seg.front() != '[' && !path.empty()) path += '.';
        path += seg;
    }
    error_.path = std::move(path);
    return false;
}

bool ReadContext::invalid_type(const JsonNode& found, std::string_view expected) {
    return fail(JsonReadError::Kind::Data,
                "invalid type: " + describe_value(found) + ", expected " + std::string(expected), refusal_pos(found));
}

// For a node of a fitting kind whose value is out of range, such as -5 for a u32; a wrong kind of
// node goes to invalid_type.
bool ReadContext::invalid_value(const JsonNode& found, std::string_view expected) {
    return fail(JsonReadError::Kind::Data,
                "invalid value: " + describe_value(found) + ", expected " + std::string(expected), refusal_pos(found));
}

std::string describe_value(const JsonNode& n) {
    using T = JsonNode::Type;
    switch (n.type) {
    case T::Null:
        return "null";
    case T::Bool:
        return std::string("boolean `") + (n.boolean ? "true" : "false") + "`";
    case T::UInt:
        return "integer `" + std::to_string(n.uint) + "`";
    case T::NegInt:
        return "integer `" + std::to_string(n.sint) + "`";
    case T::Float:
        return "floating point `" + dump_compact(nlohmann::json(n.number)) + "`";
    case T::String:
        return "string " + dump_compact(nlohmann::json(n.text));
    case T::Array:
        return "sequence";
    case T::Object:
        return "map";
    }
    return "value";
}

bool read_value(ReadContext& c, const JsonNode& n, std::string& out) {
    if (n.type != JsonNode::Type::String) return c.invalid_type(n, "a string");
    out = n.text;
    return true;
}

// An explicit null clears the value, whereas a missing key never gets here and leaves it alone.
bool read_value(ReadContext& c, const JsonNode& n, std::optional<std::string>& out) {
    if (n.type == JsonNode::Type::Null) {
        out.reset();
        return true;
    }
    if (n.type != JsonNode::Type::String) return c.invalid_type(n, "a string");
    out = n.text;
    return true;
}

bool read_value(ReadContext& c, const JsonNode& n, bool& out) {
    if (n.type != JsonNode::Type::Bool) return c.invalid_type(n, "a boolean");
    out = n.boolean;
    return true;
}

namespace {

// The name only serves the messages. A Float node is refused as a wrong type even if its number is
// whole, while 4294967296 for a u32 is a wrong value.
bool read_unsigned(ReadContext& c, const JsonNode& n, std::uint64_t max, std::string_view name, std::uint64_t& out) {
    if (n.type == JsonNode::Type::NegInt) return c.invalid_value(n, name);
    if (n.type != JsonNode::Type::UInt) return c.invalid_type(n, name);
    if (n.uint > max) return c.invalid_value(n, name);
    out = n.uint;
    return true;
}

} // namespace

bool read_value(ReadContext& c, const JsonNode& n, std::uint32_t& out) {
    std::uint64_t v = 0;
    if (!read_unsigned(c, n, std::numeric_limits<std::uint32_t>::max(), "u32", v)) return false;
    // The cast loses nothing: read_unsigned has refused anything above 4294967295.
    out = static_cast<std::uint32_t>(v);
    return true;
}

bool read_value(ReadContext& c, const JsonNode& n, std::uint64_t& out) {
    return read_unsigned(c, n, std::numeric_limits<std::uint64_t>::max(), "u64", out);
}

bool read_usize(ReadContext& c, const JsonNode& n, std::uint64_t& out) {
    return read_unsigned(c, n, std::numeric_limits<std::uint64_t>::max(), "usize", out);
}

// Takes all three number forms; integers beyond 2^53 may be rounded to the nearest double.
bool read_value(ReadContext& c, const JsonNode& n, double& out) {
    switch (n.type) {
    case JsonNode::Type::UInt:
        out = static_cast<double>(n.uint);
        return true;
    case JsonNode::Type::NegInt:
        out = static_cast<double>(n.sint);
        return true;
    case JsonNode::Type::Float:
        out = n.number;
        return true;
    default:
        return c.invalid_type(n, "f64");
    }
}

} // namespace kelvo::core::detail
