// The streaming JSON writer. Its forms are those of nlohmann's dump (which the stored files and
// replies have always used): floats through the same shortest round-trip conversion, texts with
// only '"', '\\' and control characters escaped.
#include "kelvo/core/json_writer.hpp"

#include "kelvo/core/utf8.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kelvo::core {
namespace {

// Builds JSON text by appending straight to one output string, with no tree in between. Keys,
// values and opening brackets first pass through separate(), which uses a stack of flags, one per
// open container, to decide on commas and line breaks. A key leaves a mark that makes the next
// value follow it directly. Texts are copied in runs, broken only for escapes, and a text with bad
// UTF-8 is handed to nlohmann as a whole. Calls must nest properly: a key before each object
// member, and one end for each begin.
bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Whether any of the 8 bytes at `p` is a control character, '"', '\\' or not ASCII: the bytes
// that need a look of their own. (The usual word-at-a-time byte tests.)
bool word_needs_look(const unsigned char* p) {
    // memcpy because `p` may have no 8-byte alignment. The subtractions can borrow into a higher
    // byte, but only when a lower byte is already a hit, so the yes or no for the whole word stays
    // exact.
    std::uint64_t x;
    std::memcpy(&x, p, sizeof x);
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const auto zero_byte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    const std::uint64_t below_space = (x - ones * 0x20) & ~x & highs;
    return ((x & highs) | below_space | zero_byte(x ^ (ones * '"')) | zero_byte(x ^ (ones * '\\'))) != 0;
}

void escape(std::string& out, unsigned char c) {
    switch (c) {
    case '\b':
        out += "\\b";
        return;
    case '\t':
        out += "\\t";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\f':
        out += "\\f";
        return;
    case '\r':
        out += "\\r";
        return;
    case '"':
        out += "\\\"";
        return;
    case '\\':
        out += "\\\\";
        return;
    default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(u, 6);
    }
    }
}

} // namespace

void JsonWriter::newline_indent(std::size_t level) {
    out_ += '\n';
    out_.append(level * 2, ' ');
}

void JsonWriter::separate() {
    // A value after its key takes neither comma nor line break; the key has already dealt with
    // both. Clearing the mark here lets the next key get its comma.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // At top level there is no container, so nothing is put between values.
    if (first_.empty()) return;
    if (first_.back())
        first_.back() = false;
    else
        out_ += ',';
    if (options_.indented) newline_indent(first_.size());
}

void JsonWriter::open(char bracket) {
    separate();
    out_ += bracket;
    // Pushed after separate(), which must still see the flag of the enclosing container.
    first_.push_back(true);
}

void JsonWriter::close(char bracket) {
    // Still true when nothing was written inside, so an empty container stays "{}" or "[]" even
    // when indented. The pop comes before the line break to put the bracket at the parent's level.
    // Needs an open container, as back() on an empty stack is undefined.
    const bool empty = first_.back();
    first_.pop_back();
    if (options_.indented && !empty) newline_indent(first_.size());
    out_ += bracket;
}

JsonWriter& JsonWriter::begin_object() {
    open('{');
    return *this;
}
JsonWriter& JsonWriter::end_object() {
    close('}');
    return *this;
}
JsonWriter& JsonWriter::begin_array() {
    open('[');
    return *this;
}
JsonWriter& JsonWriter::end_array() {
    close(']');
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    separate();
    string(name);
    out_ += options_.indented ? ": " : ":";
    // Set only after the name is written, so that separate() treats the coming value, not the key,
    // as the second half of the pair.
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
    separate();
    string(text);
    return *this;
}

JsonWriter& JsonWriter::value(bool b) {
    separate();
    out_ += b ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    separate();
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::value(double d) {
    separate();
    // JSON has no form for NaN or the infinities.
    if (!std::isfinite(d)) {
        out_ += "null";
        return *this;
    }
    std::array<char, 64> buf;
    char* end = nlohmann::detail::to_chars(buf.data(), buf.data() + buf.size(), d);
    out_.append(buf.data(), static_cast<std::size_t>(end - buf.data()));
    return *this;
}

JsonWriter& JsonWriter::signed_value(std::int64_t i) {
    separate();
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room and its error code needs no test.
    std::array<char, 24> buf;
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), i);
    out_.append(buf.data(), static_cast<std::size_t>(r.ptr - buf.data()));
    return *this;
}

JsonWriter& JsonWriter::unsigned_value(std::uint64_t u) {
    separate();
    std::array<char, 24> buf;
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), u);
    out_.append(buf.data(), static_cast<std::size_t>(r.ptr - buf.data()));
    return *this;
}

// The text goes in unchecked and is not re-indented; it has to be one complete JSON value for the
// output to stay valid.
JsonWriter& JsonWriter::raw(std::string_view json) {
    separate();
    out_ += json;
    return *this;
}

void JsonWriter::string(std::string_view text) {
    // Remembered so that a bad sequence found late can undo everything this text has added, its
    // opening quote included.
    const std::size_t start = out_.size();
    out_ += '"';
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* p = begin;
    const auto* end = p + text.size();
    const auto* run = p; // start of the bytes copied as they are
    while (p < end) {
        // Only `p` moves, not `run`, so long plain stretches end up in a single append. Fewer than
        // 8 remaining bytes go one by one, since the word test would read past the end.
        if (end - p >= 8 && !word_needs_look(p)) {
            p += 8;
            continue;
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            if (needs_escape(c)) {
                out_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
                escape(out_, c);
                // The next run starts behind the escaped byte. For a"b the first append copies a,
                // then the escape is written, and the last append copies b.
                run = ++p;
            } else {
                ++p;
            }
            continue;
        }
        const Utf8Sequence seq = utf8_sequence_at(text, static_cast<std::size_t>(p - begin));
        if (!seq.ok) {
            // Rare: the tree writer's own repair (or refusal, with its message) is the reference.
            out_.resize(start);
            try {
                out_ += nlohmann::json(std::string(text))
                            .dump(-1, ' ', false,
                                  options_.repair_utf8 ? nlohmann::json::error_handler_t::replace
                                                       : nlohmann::json::error_handler_t::strict);
            } catch (const nlohmann::json::exception& e) {
                // The first failure is kept; later ones still write null but leave the message
                // alone.
                if (!error_) error_ = e.what();
                out_ += "null";
            }
            return;
        }
        // A valid multi-byte sequence stays in the run and is copied unescaped.
        p += seq.len;
    }
    out_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    out_ += '"';
}

} // namespace kelvo::core
