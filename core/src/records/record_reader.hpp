// Typed reading of records from a parsed JSON value: field tables, the value
// rules of each field kind and the reader's failure messages.
#pragma once

#include "util/json_node.hpp"

#include "kelvo/core/json_record.hpp"

#include "kelvo/core/json_read.hpp"
#include "kelvo/core/result.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kelvo::core::detail {

// The state of one read: where it stands and the first failure.
class ReadContext {
  public:
    explicit ReadContext(bool from_text) : from_text_(from_text) {}

    bool from_text() const { return from_text_; }

    bool fail(JsonReadError::Kind kind, std::string message, JsonPos at);
    bool invalid_type(const JsonNode& found, std::string_view expected);
    bool invalid_value(const JsonNode& found, std::string_view expected);

    void push(std::string segment) { path_.push_back(std::move(segment)); }
    void pop() { path_.pop_back(); }

    JsonReadError take_error() { return std::move(error_); }

  private:
    bool from_text_;
    std::vector<std::string> path_;
    JsonReadError error_;
};

// "integer `5`", "string \"x\"", "map", ... as the failure messages name a value.
std::string describe_value(const JsonNode& n);

// Where the reader stands when it refuses a value: after a scalar, just inside a container.
inline JsonPos refusal_pos(const JsonNode& n) {
    return (n.type == JsonNode::Type::Array || n.type == JsonNode::Type::Object) ? n.start : n.end;
}

bool read_value(ReadContext& c, const JsonNode& n, std::string& out);
bool read_value(ReadContext& c, const JsonNode& n, std::optional<std::string>& out);
bool read_value(ReadContext& c, const JsonNode& n, bool& out);
bool read_value(ReadContext& c, const JsonNode& n, std::uint32_t& out);
bool read_value(ReadContext& c, const JsonNode& n, std::uint64_t& out); // named "u64"
bool read_value(ReadContext& c, const JsonNode& n, double& out);
bool read_usize(ReadContext& c, const JsonNode& n, std::uint64_t& out); // named "usize"

template <auto M> bool read_member(ReadContext& c, const JsonNode& n, record_of<M>& r) {
    return read_value(c, n, r.*M);
}
template <auto M> bool read_usize_member(ReadContext& c, const JsonNode& n, record_of<M>& r) {
    return read_usize(c, n, r.*M);
}

// A stored member: written always, read by the rules of its type.
template <auto M> constexpr Field<record_of<M>> stored(std::string_view key) {
    return {key, &write_member<M>, nullptr, &read_member<M>};
}
// The same, written only when set.
template <auto M> constexpr Field<record_of<M>> stored_if_set(std::string_view key) {
    return {key, &write_member<M>, &member_set<M>, &read_member<M>};
}
// A count: read as "usize" (the messages name it so).
template <auto M> constexpr Field<record_of<M>> stored_usize(std::string_view key) {
    return {key, &write_member<M>, nullptr, &read_usize_member<M>};
}

// The same field, which reading refuses to miss.
template <class R> constexpr Field<R> required(Field<R> f) {
    f.required = true;
    return f;
}

// What reading does with a key that is no field: skip it with its value however often it occurs, or
// refuse it when it is given twice as well.
enum class UnknownKeys { Skip, Once };

// Reads record `name` ("Settings": named "struct Settings" in messages) in object or array form.
// Fields not given keep the value `out` holds.
template <class R, std::size_t N> bool read_record(ReadContext& c, const JsonNode& n, R& out, std::string_view name,
                                                   const std::array<Field<R>, N>& fields,
                                                   UnknownKeys unknown_keys = UnknownKeys::Skip) {
    const std::string expected = "struct " + std::string(name);
    if (n.type == JsonNode::Type::Object) {
        std::array<bool, N> seen{};
        std::unordered_set<std::string_view> unknown;
        for (std::size_t m = 0; m < n.keys.size(); ++m) {
            const auto& key = n.keys[m];
            std::size_t f = 0;
            while (f < N && fields[f].key != key.name) ++f;
            if (f == N) { // not a field: skipped with its value
                if (unknown_keys == UnknownKeys::Once && !unknown.insert(key.name).second)
                    return c.fail(JsonReadError::Kind::Data, "duplicate field `" + key.name + "`", key.end);
                continue;
            }
            if (seen[f]) return c.fail(JsonReadError::Kind::Data, "duplicate field `" + key.name + "`", key.end);
            seen[f] = true;
            c.push(key.name);
            if (!fields[f].read(c, n.items[m], out)) return false;
            c.pop();
        }
        for (std::size_t f = 0; f < N; ++f) {
            if (fields[f].required && !seen[f]) {
                return c.fail(JsonReadError::Kind::Data, "missing field `" + std::string(fields[f].key) + "`", n.end);
            }
        }
        return true;
    }
    if (n.type == JsonNode::Type::Array) {
        const std::size_t given = n.items.size();
        // The array form gives the leading fields: it is short when a required one is left out.
        std::size_t needed = 0;
        for (std::size_t f = 0; f < N; ++f)
            if (fields[f].required) needed = f + 1;
        for (std::size_t i = 0; i < given && i < N; ++i) {
            c.push("[" + std::to_string(i) + "]");
            if (!fields[i].read(c, n.items[i], out)) return false;
            c.pop();
        }
        if (given < needed) {
            return c.fail(JsonReadError::Kind::Data,
                          "invalid length " + std::to_string(given) + ", expected " + expected + " with " +
                              std::to_string(N) + " elements",
                          n.end);
        }
        if (given > N) {
            if (c.from_text()) return c.fail(JsonReadError::Kind::Syntax, "trailing characters", n.items[N].start);
            return c.fail(JsonReadError::Kind::Data,
                          "invalid length " + std::to_string(given) + ", expected fewer elements in array", n.end);
        }
        return true;
    }
    return c.invalid_type(n, expected);
}

// Reads a list whose elements are read by `read_element`.
template <class T, class ReadElement>
bool read_list(ReadContext& c, const JsonNode& n, std::vector<T>& out, ReadElement&& read_element) {
    if (n.type != JsonNode::Type::Array) return c.invalid_type(n, "a sequence");
    std::vector<T> list;
    list.reserve(n.items.size());
    for (std::size_t i = 0; i < n.items.size(); ++i) {
        c.push("[" + std::to_string(i) + "]");
        T item{};
        if (!read_element(c, n.items[i], item)) return false;
        list.push_back(std::move(item));
        c.pop();
    }
    out = std::move(list);
    return true;
}

// A list of records (or values) that have a read_value of their own.
template <class T> bool read_value(ReadContext& c, const JsonNode& n, std::vector<T>& out) {
    return read_list(c, n, out, [](ReadContext& rc, const JsonNode& item, T& v) { return read_value(rc, item, v); });
}

template <class T> bool read_one(ReadContext& c, const JsonNode& n, T& out) { return read_value(c, n, out); }

// Parses text (or converts a tree) and reads one value with `read`.
template <class T, class Read> Result<T, JsonReadError> read_text_with(std::string_view text, Read&& read) {
    auto parsed = parse_json_text(text);
    if (!parsed) return err(std::move(parsed).error());
    ReadContext c(true);
    T out{};
    if (!read(c, *parsed, out)) return err(c.take_error());
    return out;
}

template <class T, class Read> Result<T, JsonReadError> read_tree_with(const nlohmann::json& tree, Read&& read) {
    JsonNode node = node_from_tree(tree);
    ReadContext c(false);
    T out{};
    if (!read(c, node, out)) return err(c.take_error());
    return out;
}

} // namespace kelvo::core::detail

// The public readers of T, from text and from a tree, through its read_value.
#define KELVO_RECORD_READERS(T)                                                                                        \
    template <> Result<T, JsonReadError> read_json<T>(std::string_view text) {                                         \
        return detail::read_text_with<T>(text, detail::read_one<T>);                                                   \
    }                                                                                                                  \
    template <> Result<T, JsonReadError> read_json_tree<T>(const nlohmann::json& tree) {                               \
        return detail::read_tree_with<T>(tree, detail::read_one<T>);                                                   \
    }
