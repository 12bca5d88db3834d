// Rewrites HLS playlists so that every address in them passes through the local stream proxy.
#include "kelvo/server/stream/playlist_rewrite.hpp"

#include "kelvo/core/http_client.hpp"
#include "kelvo/core/text.hpp"
#include "kelvo/core/url.hpp"
#include "kelvo/core/utf8.hpp"

#include <array>

namespace kelvo::server::stream {
namespace {

constexpr std::string_view kUriAttr = "URI=\"";

constexpr std::string_view kStreamPrefix = "/api/stream?url=";

void append_encoded(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out.push_back(static_cast<char>(c));
        } else {
            const char escape[3] = {'%', kHex[c >> 4], kHex[c & 0x0F]};
            out.append(escape, 3);
        }
    }
}

// A reference that a browser resolves by appending it to the base's folder, with nothing to
// encode, normalise or remove: a relative path of letters, digits and "-._~!$()*+,;=&/%" with no
// "." or ".." segment, optionally with a non-empty query of the same characters (and "?").
// Everything else (schemes, "//host", "/path", "?query", "#fragment", dot segments, spaces,
// non-ASCII) goes through the general resolver.
bool is_plain_relative(std::string_view ref) {
    if (ref.empty() || ref.front() == '/' || ref.front() == '?' || ref.back() == '?') return false;
    for (unsigned char c : ref) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     std::string_view("-._~!$()*+,;=&/%?").find(static_cast<char>(c)) != std::string_view::npos;
        if (!plain) return false;
    }
    std::string_view path = ref.substr(0, ref.find('?'));
    for (std::size_t start = 0;;) {
        std::size_t slash = path.find('/', start);
        std::string_view segment =
            path.substr(start, slash == std::string_view::npos ? path.size() - start : slash - start);
        if (segment == "." || segment == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// Resolves the references of one playlist against its base. Long playlists are mostly plain
// relative segment names: those are joined to the base's folder, already encoded once, instead
// of a URL parse per line; the result is the same as the general resolver's.
class Resolver {
  public:
    explicit Resolver(std::string_view base) : base_(base) {
        auto normal = core::normalize_url(base);
        if (!normal) return;
        std::string scheme = core::url_scheme(*normal);
        if (scheme != "http" && scheme != "https") return;
        std::size_t authority = normal->find("://");
        std::size_t path = normal->find('/', authority + 3);
        if (authority == std::string::npos || path == std::string::npos) return;
        std::size_t path_end = normal->find_first_of("?#", path);
        std::size_t last_slash = normal->rfind('/', path_end == std::string::npos ? std::string::npos : path_end - 1);
        append_encoded(folder_encoded_, std::string_view(*normal).substr(0, last_slash + 1));
    }

    // Appends the proxied form of `ref`, or `ref` unchanged when it does not resolve.
    void append_proxied(std::string& out, std::string_view ref) const {
        if (!folder_encoded_.empty() && is_plain_relative(ref)) {
            out.append(kStreamPrefix);
            out.append(folder_encoded_);
            append_encoded(out, ref);
            return;
        }
        auto resolved = core::resolve_url(base_, ref);
        if (!resolved) {
            out.append(ref);
            return;
        }
        out.append(kStreamPrefix);
        append_encoded(out, *resolved);
    }

  private:
    std::string_view base_;
    std::string folder_encoded_; // "" when the base is no http(s) address: every reference takes the slow road
};

void rewrite_tag(std::string& out, std::string_view line, const Resolver& resolver) {
    std::size_t pos = 0;
    for (;;) {
        std::size_t at = line.find(kUriAttr, pos);
        if (at == std::string_view::npos) break;
        std::size_t value_start = at + kUriAttr.size();
        out.append(line.substr(pos, value_start - pos));
        std::size_t close = line.find('"', value_start);
        if (close == std::string_view::npos) {
            // No closing quote: the rest of the line stays as it was.
            pos = value_start;
            break;
        }
        resolver.append_proxied(out, line.substr(value_start, close - value_start));
        out.push_back('"');
        pos = close + 1;
    }
    out.append(line.substr(pos));
}

} // namespace

std::string encode_stream_target(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    append_encoded(out, text);
    return out;
}

std::string stream_url(std::string_view absolute_url) {
    std::string out(kStreamPrefix);
    append_encoded(out, absolute_url);
    return out;
}

namespace {

bool is_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

bool is_utf8(std::string_view s) {
    for (std::size_t i = 0, len = 0; i < s.size(); i += len) {
        if (core::utf8_at(s, i, len) == core::kNoCharacter) return false;
    }
    return true;
}

} // namespace

struct PlaylistRewriter::Impl {
    Impl(std::string_view text, std::string_view base) : text(text), resolver(base) {}
    std::string_view text;
    std::size_t pos = 0;
    Resolver resolver;
    std::string decoded; // the current line when it is no valid UTF-8
};

PlaylistRewriter::PlaylistRewriter(std::string_view text, std::string_view base)
    : impl_(std::make_unique<Impl>(text, base)) {}

PlaylistRewriter::~PlaylistRewriter() = default;

bool PlaylistRewriter::done() const { return impl_->pos >= impl_->text.size(); }

void PlaylistRewriter::next(std::string& out, std::size_t budget) {
    Impl& r = *impl_;
    const std::string_view text = r.text;
    while (r.pos < text.size() && out.size() < budget) {
        std::size_t nl = text.find('\n', r.pos);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view raw = text.substr(r.pos, end - r.pos);
        r.pos = nl == std::string_view::npos ? text.size() : nl + 1;
        // A line feed never stands inside a UTF-8 sequence, so decoding line by line replaces the
        // same bytes as decoding the whole text would.
        if (!is_ascii(raw) && !is_utf8(raw)) {
            r.decoded = core::utf8_lossy(raw);
            raw = r.decoded;
        }
        std::string_view line = core::trim_white_space(raw);
        if (line.empty()) {
            // keep empty lines
        } else if (line.front() == '#') {
            if (line.find(kUriAttr) == std::string_view::npos) {
                out.append(line);
            } else {
                rewrite_tag(out, line, r.resolver);
            }
        } else {
            r.resolver.append_proxied(out, line);
        }
        out.push_back('\n');
    }
}

std::string rewrite_playlist(std::string_view text, std::string_view base) {
    std::string out;
    out.reserve(text.size() + 1024);
    PlaylistRewriter rewriter(text, base);
    rewriter.next(out, std::string::npos);
    return out;
}

std::string_view media_type_for_path(std::string_view lower_path) {
    struct Row {
        std::string_view suffix, type;
    };
    static constexpr std::array<Row, 6> kTable{{
        {".ts", "video/mp2t"},
        {".m4s", "video/mp4"},
        {".mp4", "video/mp4"},
        {".aac", "audio/aac"},
        {".key", "application/octet-stream"},
        {".flv", "video/x-flv"},
    }};
    for (const auto& row : kTable) {
        if (lower_path.ends_with(row.suffix)) return row.type;
    }
    return "application/octet-stream";
}

} // namespace kelvo::server::stream
