// A streaming JSON writer: tokens go straight into one text buffer, in the caller's order,
// compact or indented, texts repaired or (the reply form) refused when they are not UTF-8.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::core {

struct JsonWriterOptions {
    // Two spaces per level, one member or element per line, ": " after keys.
    bool indented = false;
    // Records (see json_record.hpp) write their members in ascending byte order of the keys
    // instead of declaration order, as a sorted-key tree would.
    bool sorted_keys = false;
    // A text that is not UTF-8: true writes U+FFFD for the bad bytes, false (the reply form)
    // makes the whole write a failure (see error()).
    bool repair_utf8 = true;
};

class JsonWriter {
  public:
    explicit JsonWriter(std::string& out, JsonWriterOptions options = {}) : out_(out), options_(options) {}
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    const JsonWriterOptions& options() const { return options_; }
    // Makes room for `bytes` more of output at once (a known large body).
    void reserve(std::size_t bytes) { out_.reserve(out_.size() + bytes); }

    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    // The key of the next member of the open object.
    JsonWriter& key(std::string_view name);

    JsonWriter& value(std::string_view text);
    JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(bool b);
    JsonWriter& value(double d); // not finite: null
    JsonWriter& null();
    template <std::integral I>
    requires(!std::same_as<I, bool>) JsonWriter& value(I i) {
        if constexpr (std::is_signed_v<I>)
            return signed_value(static_cast<std::int64_t>(i));
        else
            return unsigned_value(static_cast<std::uint64_t>(i));
    }
    // Carries on after text that holds one open object ending just after a key (a constant head
    // written once by another writer): the next token is that key's value.
    JsonWriter& resume_after_key() {
        first_.assign(1, false);
        after_key_ = true;
        return *this;
    }
    // A text that is JSON already, copied as it is.
    JsonWriter& raw(std::string_view json);

    template <class V> JsonWriter& member(std::string_view name, const V& v) { return key(name).value(v); }

    // The first failure (a text that is not UTF-8 while repair_utf8 is off), in the words of the
    // tree writer ("[json.exception.type_error.316] ..."); the output is then unusable.
    const std::optional<std::string>& error() const { return error_; }

  private:
    JsonWriter& signed_value(std::int64_t i);
    JsonWriter& unsigned_value(std::uint64_t u);
    void separate(); // what goes before a value or key at the current place
    void open(char bracket);
    void close(char bracket);
    void newline_indent(std::size_t level);
    void string(std::string_view text);

    std::string& out_;
    JsonWriterOptions options_;
    std::vector<bool> first_; // per open container: nothing written in it yet
    bool after_key_ = false;
    std::optional<std::string> error_;
};

} // namespace kelvo::core
