// Strict JSON text parser into JsonNode, with the reader's positions and messages.
#include "json_node.hpp"

#include "kelvo/core/utf8.hpp"

#include <charconv>
#include <limits>
#include <system_error>

namespace kelvo::core::detail {
namespace {

// Reads JSON text in a single pass by recursive descent, either into a JsonNode tree, as a mere
// check, or keeping only the root's members while handing chosen strings to callbacks. All three
// modes share one parser, so they accept the same texts and fail with the same messages and
// positions. A failure is recorded once and passed up as false, with the cursor and path left
// where parsing stopped. The conversion at the end builds the same node shape from an nlohmann
// tree.
constexpr int kMaxDepth = 128;

// One object parses one text: the cursor, line count and path are not reset between runs. The text
// and the callbacks are borrowed and must outlive the run.
class Parser {
  public:
    // A parser that does not keep values only checks the text: its memory stays in proportion to
    // the nesting, whatever the size of the document.
    Parser(std::string_view s, bool keep) : s_(s), keep_(keep) {}
    // A parser that keeps the root and its members' own values, and hands the strings of one member
    // over (see parse_json_members).
    Parser(std::string_view s, const JsonMemberStrings& strings) : s_(s), strings_(&strings) {}

    // Succeeds only when nothing but white space follows the root value.
    Result<JsonNode, JsonReadError> run() {
        JsonNode root;
        skip_ws();
        if (!parse_value(root, 0)) return err(std::move(error_));
        skip_ws();
        if (i_ < s_.size()) {
            ++i_; // the reader stands on the offending character
            fail("trailing characters");
            return err(std::move(error_));
        }
        return root;
    }

  private:
    JsonPos pos() const { return {line_, i_ - line_start_}; }

    // Returns false so that callers can write `return fail(...)`. They must then return at once,
    // because the position and path are captured at this moment.
    bool fail(std::string message) {
        error_.kind = JsonReadError::Kind::Syntax;
        error_.message = std::move(message);
        JsonPos p = pos();
        error_.line = p.line;
        error_.column = p.column;
        error_.path = render_path();
        return false;
    }

    // Index segments attach directly and names get a dot: "vod", "[0]" and "url" give
    // "vod[0].url".
    std::string render_path() const {
        std::string out;
        for (const auto& seg : path_) {
            if (!seg.empty() && seg.front() != '[' && !out.empty()) out += '.';
            out += seg;
        }
        return out;
    }

    // The only place that advances the line count. That is enough because a raw newline inside a
    // string is refused, and no other accepted token can contain one.
    void skip_ws() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == '\n') {
                ++i_;
                ++line_;
                line_start_ = i_;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++i_;
            } else {
                break;
            }
        }
    }

    bool at_end() const { return i_ >= s_.size(); }

    // `depth` is the number of containers around the value, 0 for the root. Each branch expects i_
    // on the value's first character and, on success, leaves it just after the last.
    bool parse_value(JsonNode& out, int depth) {
        if (at_end()) return fail("EOF while parsing a value");
        char c = s_[i_];
        switch (c) {
        case '{':
            return parse_object(out, depth);
        case '[':
            return parse_array(out, depth);
        case '"':
            out.type = JsonNode::Type::String;
            ++i_;
            out.start = pos();
            if (!parse_string_body(out.text)) return false;
            out.end = pos();
            return true;
        case 't':
            return parse_literal(out, "true", JsonNode::Type::Bool, true);
        case 'f':
            return parse_literal(out, "false", JsonNode::Type::Bool, false);
        case 'n':
            return parse_literal(out, "null", JsonNode::Type::Null, false);
        default:
            if (c == '-' || (c >= '0' && c <= '9')) return parse_number(out);
            ++i_;
            return fail("expected value");
        }
    }

    bool parse_literal(JsonNode& out, std::string_view word, JsonNode::Type type, bool value) {
        // Nothing has been consumed yet, so 1 is added to get the position just after the first
        // character.
        out.start = {line_, i_ + 1 - line_start_};
        // Goes byte by byte so that the error stands on the first wrong one: "trux" fails at its
        // fourth byte. Extra characters after a complete word, as in "truex", are left for the
        // caller to refuse.
        for (char w : word) {
            if (at_end()) return fail("EOF while parsing a value");
            ++i_;
            if (s_[i_ - 1] != w) return fail("expected ident");
        }
        out.type = type;
        out.boolean = value;
        out.end = pos();
        return true;
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // Checks the JSON grammar by hand first, because from_chars accepts forms that JSON does not,
    // such as leading zeros. Only then is the text converted.
    bool parse_number(JsonNode& out) {
        const std::size_t begin = i_;
        out.start = {line_, i_ + 1 - line_start_};
        bool negative = false;
        if (s_[i_] == '-') {
            negative = true;
            ++i_;
        }
        if (at_end()) return fail("EOF while parsing a value");
        if (!is_digit(s_[i_])) {
            ++i_;
            return fail("invalid number");
        }
        // A leading zero must stand alone: "0" and "0.5" pass, while "012" is refused after its
        // second byte.
        if (s_[i_] == '0') {
            ++i_;
            if (!at_end() && is_digit(s_[i_])) {
                ++i_;
                return fail("invalid number");
            }
        } else {
            while (!at_end() && is_digit(s_[i_])) ++i_;
        }
        const std::size_t int_end = i_;
        bool is_float = false;
        if (!at_end() && s_[i_] == '.') {
            is_float = true;
            ++i_;
            if (at_end()) return fail("EOF while parsing a value");
            if (!is_digit(s_[i_])) {
                ++i_;
                return fail("invalid number");
            }
            while (!at_end() && is_digit(s_[i_])) ++i_;
        }
        if (!at_end() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            is_float = true;
            ++i_;
            if (!at_end() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (at_end()) return fail("EOF while parsing a value");
            if (!is_digit(s_[i_])) {
                ++i_;
                return fail("invalid number");
            }
            while (!at_end() && is_digit(s_[i_])) ++i_;
        }
        out.end = pos();
        // The sign is cut off because from_chars does not take one for unsigned types: "-42" is
        // read as the magnitude 42.
        std::string_view digits = s_.substr(negative ? begin + 1 : begin, int_end - (negative ? begin + 1 : begin));
        if (!is_float) {
            std::uint64_t magnitude = 0;
            auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
            (void)p;
            // 18446744073709551615 still fits and becomes UInt; one more overflows and falls
            // through to the float conversion below.
            if (ec == std::errc{}) {
                if (!negative) {
                    out.type = JsonNode::Type::UInt;
                    out.uint = magnitude;
                    return true;
                }
                if (magnitude == 0) { // -0 reads as a float
                    out.type = JsonNode::Type::Float;
                    out.number = -0.0;
                    return true;
                }
                constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
                // Negating 2^63 as a signed value would overflow, so the smallest int64 is picked
                // by name. -9223372036854775809 fits the unsigned magnitude but not int64, and so
                // falls through to a float.
                if (magnitude <= kMinMagnitude) {
                    out.type = JsonNode::Type::NegInt;
                    out.sint = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                          : -static_cast<std::int64_t>(magnitude);
                    return true;
                }
            }
            // Integers beyond 64 bits read as floats, as the reader has always done.
        }
        std::string_view full = s_.substr(begin, i_ - begin);
        double value = 0.0;
        auto [p, ec] = std::from_chars(full.data(), full.data() + full.size(), value);
        (void)p;
        // from_chars reports overflow and underflow with the same code, so the exponent's sign
        // tells them apart: 1e-400 reads as 0.0, -1e-400 as -0.0, and 1e400 is refused.
        if (ec == std::errc::result_out_of_range) {
            // Underflow reads as zero; overflow is refused.
            auto e = full.find_first_of("eE");
            bool tiny = e != std::string_view::npos && e + 1 < full.size() && full[e + 1] == '-';
            if (!tiny) return fail("number out of range");
            value = negative ? -0.0 : 0.0;
        } else if (ec != std::errc{}) {
            return fail("invalid number");
        }
        out.type = JsonNode::Type::Float;
        out.number = value;
        return true;
    }

    // Reads exactly four hex digits in either letter case, so "00e9" gives 0xE9. A wrong digit is
    // consumed before the failure, which puts the error on it.
    bool read_hex4(char32_t& out) {
        out = 0;
        for (int k = 0; k < 4; ++k) {
            if (at_end()) return fail("EOF while parsing a string");
            char c = s_[i_++];
            int v = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
            if (v < 0) return fail("invalid escape");
            out = (out << 4) | static_cast<char32_t>(v);
        }
        return true;
    }

    // After the opening quote; consumes up to and including the closing quote.
    bool parse_string_body(std::string& out) {
        while (true) {
            if (at_end()) return fail("EOF while parsing a string");
            auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            // Control characters must be escaped in JSON. Refusing a raw newline here is also what
            // keeps the line count right.
            if (c < 0x20) {
                ++i_;
                return fail("control character (\\u0000-\\u001F) found while parsing a string");
            }
            if (c == '\\') {
                ++i_;
                if (at_end()) return fail("EOF while parsing a string");
                char e = s_[i_++];
                switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    char32_t cp = 0;
                    if (!read_hex4(cp)) return false;
                    // A low surrogate is valid only as the second half of a pair, so one that
                    // comes first is refused.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("invalid unicode code point");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
                            return fail("lone leading surrogate in hex escape");
                        }
                        i_ += 2;
                        char32_t low = 0;
                        if (!read_hex4(low)) return false;
                        if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(out, cp);
                    break;
                }
                default:
                    return fail("invalid escape");
                }
                continue;
            }
            if (c < 0x80) {
                out += static_cast<char>(c);
                ++i_;
                continue;
            }
            const Utf8Sequence seq = utf8_sequence_at(s_, i_);
            if (seq.ok) {
                out.append(s_.substr(i_, seq.len));
                i_ += seq.len;
                continue;
            }
            return fail_ill_formed(c);
        }
    }

    // Refuses the ill-formed UTF-8 sequence at i_ (lead byte `lead`), standing where the reading
    // of a sequence stops, which the message's position shows: after a byte that begins none, at
    // the end of a text too short for the sequence its lead byte announces, at the first byte that
    // does not continue it, else (an overlong form, a surrogate, past U+10FFFF) after all of it.
    bool fail_ill_formed(unsigned char lead) {
        // Bytes 0x80 to 0xC1 cannot begin a sequence and get length 0. Bytes above 0xF4 would get
        // 4, so the next test refuses them separately.
        const std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        if (len == 0 || lead > 0xF4) {
            ++i_;
            return fail("invalid unicode code point");
        }
        if (i_ + len > s_.size()) {
            i_ = s_.size();
            return fail("EOF while parsing a string");
        }
        // For E4 BD 41 the count stops at 2, since 41 continues nothing. For the encoded surrogate
        // ED A0 80 it reaches 3, and the error stands after the whole sequence.
        std::size_t k = 1;
        while (k < len && (static_cast<unsigned char>(s_[i_ + k]) & 0xC0) == 0x80) ++k;
        i_ += k;
        return fail("invalid unicode code point");
    }

    // A member of the root: its own value kept, what it contains only checked; the strings of the
    // member that strings_ names handed over.
    bool parse_member(JsonNode& out, bool named) {
        // With keep_ off, parse_value still fills in this node's own type, scalar and positions,
        // but containers below it add no children. It must be switched on again afterwards, or the
        // root would stop recording its next members.
        keep_ = false;
        handing_over_ = named;
        const bool ok = parse_value(out, 1);
        keep_ = true;
        handing_over_ = false;
        if (ok && named && out.type == JsonNode::Type::String) {
            strings_->take_text(out.text);
            // Assigning a fresh string lets go of the buffer, which clear() need not do. The view
            // given to the callback is no longer valid after this, so the callback has to copy
            // what it wants to keep.
            out.text = std::string();
        }
        return ok;
    }

    bool parse_array(JsonNode& out, int depth) {
        out.type = JsonNode::Type::Array;
        ++i_;
        out.start = pos();
        // The root container has depth 0, so 128 nested containers pass and the 129th is refused.
        // This bounds the recursion and with it the stack.
        if (depth + 1 > kMaxDepth) return fail("recursion limit exceeded");
        skip_ws();
        if (at_end()) return fail("EOF while parsing a list");
        if (s_[i_] == ']') {
            ++i_;
            out.end = pos();
            return true;
        }
        JsonNode dropped;
        for (std::size_t index = 0;; ++index) {
            path_.push_back("[" + std::to_string(index) + "]");
            // When nothing is kept, one node serves every element, so memory does not grow with
            // the array. It is reset each time because parse_value sets only the fields its type
            // needs. When kept, the reference lasts only until the next emplace_back, so it is
            // fetched anew for each element.
            JsonNode& item = keep_ ? out.items.emplace_back() : (dropped = JsonNode{});
            if (depth == 0 && strings_ != nullptr) {
                if (!parse_member(item, index == strings_->index)) return false;
            } else {
                if (!parse_value(item, depth + 1)) return false;
                // Depth 1 is the named member's own array, so only its direct string elements are
                // handed over. Strings in arrays or objects nested further down are merely
                // checked.
                if (handing_over_ && depth == 1 && item.type == JsonNode::Type::String) {
                    strings_->take_element(item.text);
                    item.text = std::string();
                }
            }
            // Popped on success only; after a failure the segment stays, though the error's path
            // has been rendered by then.
            path_.pop_back();
            skip_ws();
            if (at_end()) return fail("EOF while parsing a list");
            char c = s_[i_++];
            if (c == ']') break;
            if (c != ',') return fail("expected `,` or `]`");
            skip_ws();
            // Looked for here so that "[1,]" is reported as a trailing comma and not as a missing
            // value.
            if (!at_end() && s_[i_] == ']') {
                ++i_;
                return fail("trailing comma");
            }
        }
        out.end = pos();
        return true;
    }

    bool parse_object(JsonNode& out, int depth) {
        out.type = JsonNode::Type::Object;
        ++i_;
        out.start = pos();
        if (depth + 1 > kMaxDepth) return fail("recursion limit exceeded");
        skip_ws();
        if (at_end()) return fail("EOF while parsing an object");
        if (s_[i_] == '}') {
            ++i_;
            out.end = pos();
            return true;
        }
        JsonNode dropped;
        JsonKey dropped_key;
        while (true) {
            if (at_end()) return fail("EOF while parsing an object");
            if (s_[i_] != '"') {
                ++i_;
                // An empty object has returned above, so a closing brace at this point can only
                // follow a comma.
                return fail(s_[i_ - 1] == '}' ? "trailing comma" : "key must be a string");
            }
            ++i_;
            // The key is added here and its value further down, so `keys` and `items` match in
            // length only once the member has been read. A repeated key gets an entry of its own
            // each time.
            JsonKey& key = keep_ ? out.keys.emplace_back() : (dropped_key = JsonKey{});
            if (!parse_string_body(key.name)) return false;
            key.end = pos();
            skip_ws();
            if (at_end()) return fail("EOF while parsing an object");
            if (s_[i_++] != ':') return fail("expected `:`");
            skip_ws();
            path_.push_back(key.name);
            JsonNode& value = keep_ ? out.items.emplace_back() : (dropped = JsonNode{});
            if (depth == 0 && strings_ != nullptr) {
                // The key is compared after its escapes are decoded. If the document repeats the
                // named key, the callbacks receive the strings of every occurrence.
                if (!parse_member(value, key.name == strings_->key)) return false;
            } else {
                if (!parse_value(value, depth + 1)) return false;
            }
            path_.pop_back();
            skip_ws();
            if (at_end()) return fail("EOF while parsing an object");
            char c = s_[i_++];
            if (c == '}') break;
            if (c != ',') return fail("expected `,` or `}`");
            skip_ws();
        }
        out.end = pos();
        return true;
    }

    std::string_view s_;
    bool keep_ = true;
    // Null except in the mode that hands strings over, where it also makes the root's children go
    // through parse_member.
    const JsonMemberStrings* strings_ = nullptr;
    bool handing_over_ = false; // within the member whose strings are handed over
    std::size_t i_ = 0;
    std::size_t line_ = 1;
    // Offset of the current line's first byte, from which columns are worked out.
    std::size_t line_start_ = 0;
    // One segment for each member or element now being read, outermost first.
    std::vector<std::string> path_;
    JsonReadError error_;
};

} // namespace

Result<JsonNode, JsonReadError> parse_json_text(std::string_view text) { return Parser(text, true).run(); }

Result<JsonNode, JsonReadError> parse_json_members(std::string_view text, const JsonMemberStrings& strings) {
    return Parser(text, strings).run();
}

std::optional<JsonReadError> check_json_text(std::string_view text) {
    auto checked = Parser(text, false).run();
    if (checked) return std::nullopt;
    return std::move(checked).error();
}

// Recurses once per level of the tree and applies no depth limit of its own. Positions stay at {0,
// 0}.
JsonNode node_from_tree(const nlohmann::json& tree) {
    JsonNode n;
    using V = nlohmann::json::value_t;
    switch (tree.type()) {
    case V::null:
    // nlohmann uses `discarded` for the result of a failed parse that was told not to throw; it is
    // treated as null here.
    case V::discarded:
        n.type = JsonNode::Type::Null;
        break;
    case V::boolean:
        n.type = JsonNode::Type::Bool;
        n.boolean = tree.get<bool>();
        break;
    case V::number_unsigned:
        n.type = JsonNode::Type::UInt;
        n.uint = tree.get<std::uint64_t>();
        break;
    case V::number_integer: {
        auto v = tree.get<std::int64_t>();
        // nlohmann can hold a non-negative number as a signed integer, for example one built from
        // a C++ int. Those go to UInt, which keeps NegInt strictly negative, so 5 has the same
        // form whichever way it arrived.
        if (v >= 0) {
            n.type = JsonNode::Type::UInt;
            n.uint = static_cast<std::uint64_t>(v);
        } else {
            n.type = JsonNode::Type::NegInt;
            n.sint = v;
        }
        break;
    }
    case V::number_float:
        n.type = JsonNode::Type::Float;
        n.number = tree.get<double>();
        break;
    case V::string:
        n.type = JsonNode::Type::String;
        n.text = tree.get<std::string>();
        break;
    case V::array:
        n.type = JsonNode::Type::Array;
        n.items.reserve(tree.size());
        for (const auto& item : tree) n.items.push_back(node_from_tree(item));
        break;
    case V::object:
        n.type = JsonNode::Type::Object;
        n.keys.reserve(tree.size());
        n.items.reserve(tree.size());
        // nlohmann's default object is a sorted map, so keys come out in sorted order and without
        // repeats, unlike those from parsed text.
        for (const auto& [key, value] : tree.items()) {
            n.keys.push_back(JsonKey{key, {}});
            n.items.push_back(node_from_tree(value));
        }
        break;
    case V::binary:
        // JSON text has no binary type, so the bytes become an array of numbers from 0 to 255; a
        // binary subtype is not carried over.
        n.type = JsonNode::Type::Array;
        for (auto b : tree.get_binary()) {
            JsonNode byte;
            byte.type = JsonNode::Type::UInt;
            byte.uint = b;
            n.items.push_back(std::move(byte));
        }
        break;
    }
    return n;
}

} // namespace kelvo::core::detail
