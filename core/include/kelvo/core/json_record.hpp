// Records described once: a table of fields (key, member, when it is written) per record type
// drives its JSON writer in both key orders and, for the stored records, the strict reader.
// Tables are built with std::to_array, so that their length is always the number of rows.
#pragma once

#include "kelvo/core/json_writer.hpp"
#include "kelvo/core/text_list.hpp"

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::core {

namespace detail {
class ReadContext;
struct JsonNode;
} // namespace detail

// One member of record R as it appears in JSON.
template <class R> struct Field {
    std::string_view key;
    void (*write)(JsonWriter&, const R&);
    // Whether the member is written at all; null: always.
    bool (*present)(const R&) = nullptr;
    // How the stored records read it; null for records that are only written.
    bool (*read)(detail::ReadContext&, const detail::JsonNode&, R&) = nullptr;
    // Whether reading fails when the member is not given.
    bool required = false;
};

template <class> struct member_of;
template <class R, class T> struct member_of<T R::*> {
    using record = R;
    using type = T;
};
template <auto M> using record_of = typename member_of<decltype(M)>::record;

inline void write_value(JsonWriter& w, std::string_view s) { w.value(s); }
inline void write_value(JsonWriter& w, const std::string& s) { w.value(s); }
inline void write_value(JsonWriter& w, bool b) { w.value(b); }
inline void write_value(JsonWriter& w, double d) { w.value(d); }
template <std::integral I>
requires(!std::same_as<I, bool>) void write_value(JsonWriter& w, I i) { w.value(i); }
inline void write_value(JsonWriter& w, const std::optional<std::string>& s) {
    if (s)
        w.value(*s);
    else
        w.null();
}
template <class T> void write_value(JsonWriter& w, const std::vector<T>& list) {
    w.begin_array();
    for (const auto& item : list) write_value(w, item);
    w.end_array();
}
inline void write_value(JsonWriter& w, const TextList& list) {
    w.begin_array();
    for (std::size_t i = 0; i < list.size(); ++i) w.value(list[i]);
    w.end_array();
}

template <auto M> void write_member(JsonWriter& w, const record_of<M>& r) { write_value(w, r.*M); }

// Set: an optional that holds a value, a text or list that is not empty.
template <auto M> bool member_set(const record_of<M>& r) {
    const auto& v = r.*M;
    if constexpr (requires { v.has_value(); })
        return v.has_value();
    else
        return !v.empty();
}

// A member always written.
template <auto M> constexpr Field<record_of<M>> field(std::string_view key) { return {key, &write_member<M>}; }
// A member written only when set (see member_set).
template <auto M> constexpr Field<record_of<M>> field_if_set(std::string_view key) {
    return {key, &write_member<M>, &member_set<M>};
}

// Writes `r` as an object: members in table order, or by key when the writer sorts keys.
template <class R, std::size_t N> void write_record(JsonWriter& w, const R& r, const std::array<Field<R>, N>& fields) {
    std::array<std::size_t, N> order;
    for (std::size_t i = 0; i < N; ++i) order[i] = i;
    if (w.options().sorted_keys)
        std::sort(order.begin(), order.end(),
                  [&](std::size_t a, std::size_t b) { return fields[a].key < fields[b].key; });
    w.begin_object();
    for (std::size_t i : order) {
        const auto& f = fields[i];
        if (f.present && !f.present(r)) continue;
        w.key(f.key);
        f.write(w, r);
    }
    w.end_object();
}

// The JSON text of any value that has a write_value.
template <class T> std::string json_text(const T& value, JsonWriterOptions options = {}) {
    std::string out;
    JsonWriter w(out, options);
    write_value(w, value);
    return out;
}

} // namespace kelvo::core
