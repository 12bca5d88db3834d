// Rewrites HLS playlists so that every address in them passes through the local stream proxy.
#include "kelvo/server/media/playlist_rewrite.hpp"

#include "kelvo/core/url.hpp"
#include "kelvo/core/text.hpp"

#include <array>

namespace kelvo::server::media {
namespace {

// Turns a playlist into one whose addresses lead back to /api/stream, with the real address
// percent-encoded in the url parameter. The text is taken line by line: a line that does not start
// with # is an address as a whole, while a tag line is searched for quoted URI attributes and
// otherwise copied. Both paths resolve the reference against the playlist's own base before
// encoding it. Media types for the streamed files are picked separately, by path suffix.
constexpr std::string_view kUriAttr = "URI=\"";

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Appends the proxied form of `ref` resolved against `base`, or `ref` unchanged when it does not
// resolve to an absolute address.
void append_proxied(std::string& out, std::string_view base, std::string_view ref) {
    auto resolved = core::resolve_url(base, ref);
    if (!resolved) {
        out.append(ref);
        return;
    }
    out.append("/api/stream?url=");
    out.append(encode_stream_target(*resolved));
}

void rewrite_tag(std::string& out, std::string_view line, std::string_view base) {
    std::size_t pos = 0;
    for (;;) {
        std::size_t at = line.find(kUriAttr, pos);
        if (at == std::string_view::npos) break;
        std::size_t value_start = at + kUriAttr.size();
        // Copies everything up to and including the opening quote. For
        // #EXT-X-KEY:METHOD=AES-128,URI="k.bin",IV=0x1 that ends at URI=", then come the proxied
        // address and the closing quote, and the tail ,IV=0x1 is left for the next search or the
        // final append.
        out.append(line.substr(pos, value_start - pos));
        std::size_t close = line.find('"', value_start);
        if (close == std::string_view::npos) {
            // No closing quote: the rest of the line stays as it was.
            pos = value_start;
            break;
        }
        append_proxied(out, base, line.substr(value_start, close - value_start));
        out.push_back('"');
        pos = close + 1;
    }
    out.append(line.substr(pos));
}

} // namespace

std::string encode_stream_target(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The worst case is three output bytes for each input byte.
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out.push_back(static_cast<char>(c));
        } else {
            // All bytes but ASCII letters and digits are escaped, including the & and = that would
            // otherwise end or split the url parameter. A slash, 0x2F, becomes %2F: high half 2,
            // low half F.
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string stream_url(std::string_view absolute_url) {
    return "/api/stream?url=" + encode_stream_target(absolute_url);
}

// Lines come out trimmed and each ends in a newline, even when the last input line had none:
// "a\nb" gives "a\nb\n". Text that already ends in a newline gains no extra empty line, because
// `start` then equals the size and the loop stops.
std::string rewrite_playlist(std::string_view text, std::string_view base) {
    std::string out;
    out.reserve(text.size() + 1024);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = core::trim_white_space(text.substr(start, end - start));
        if (line.empty()) {
            // keep empty lines
        } else if (line.front() == '#') {
            if (line.find(kUriAttr) == std::string_view::npos) {
                out.append(line);
            } else {
                rewrite_tag(out, line, base);
            }
        } else {
            append_proxied(out, base, line);
        }
        out.push_back('\n');
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

// The comparison is case-sensitive, so the path must already be in lower case, and without a
// query, since only its very end is compared. An unlisted suffix gets the generic binary type.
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
        if (ends_with(lower_path, row.suffix)) return row.type;
    }
    return "application/octet-stream";
}

} // namespace kelvo::server::media
