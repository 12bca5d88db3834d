// URL helpers: browser-like normalising and resolving on curl's URL API, and form encoding.
#include "kelvo/core/url.hpp"
#include "kelvo/core/text.hpp"

#include <curl/curl.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <memory>

namespace kelvo::core {

namespace {

struct UrlDeleter {
    void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

constexpr char kHex[] = "0123456789ABCDEF";

// Where the path starts: after "scheme://authority" or "//authority"; 0 for other references.
std::size_t path_start(std::string_view url) {
    std::size_t from;
    if (url.substr(0, 2) == "//") {
        from = 2;
    } else if (auto p = url.find("://"); p != std::string_view::npos && url.find_first_of("/?#") > p) {
        from = p + 3;
    } else {
        return 0;
    }
    auto end = url.find_first_of("/?#", from);
    return end == std::string_view::npos ? url.size() : end;
}

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// What a browser does to the text before parsing: tabs and line breaks anywhere are dropped, and
// for special schemes a backslash before the query counts as "/".
std::string browser_clean(std::string_view url, bool special) {
    std::string out;
    out.reserve(url.size());
    bool in_query_or_fragment = false;
    for (char c : url) {
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (c == '?' || c == '#') in_query_or_fragment = true;
        out += (special && c == '\\' && !in_query_or_fragment) ? '/' : c;
    }
    return out;
}

// Percent-encodes what a browser encodes: in the path controls, space, quote, angle brackets,
// backtick, braces and every non-ASCII byte; in the query the same but backtick and braces, plus
// the apostrophe for special schemes; in the fragment the path's set but braces. The authority
// is left alone.
std::string browser_encode(std::string_view url, bool special) {
    std::size_t start = path_start(url);
    std::string out(url.substr(0, start));
    enum { path, query, fragment } part = path;
    for (char ch : url.substr(start)) {
        auto c = static_cast<unsigned char>(ch);
        if (ch == '?' && part == path)
            part = query;
        else if (ch == '#' && part != fragment)
            part = fragment;
        bool encode = c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>';
        if (part == path)
            encode = encode || c == '`' || c == '{' || c == '}';
        else if (part == query)
            encode = encode || (special && c == '\'');
        else
            encode = encode || c == '`';
        if (encode) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// The host as a browser writes it: ASCII letters lower-cased; a name with other characters
// mapped and converted by UTS #46 (non-transitional, as browsers do).
Result<std::string> ascii_host(std::string_view host) {
    if (std::all_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return lower_ascii(host);
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
        uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status),
        &uidna_close);
    if (U_FAILURE(status)) return err(std::string("International host names are not available"));
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    std::string out(host.size() * 4 + 64, '\0');
    int32_t n = uidna_nameToASCII_UTF8(idna.get(), host.data(), static_cast<int32_t>(host.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &status);
    if (U_FAILURE(status) || info.errors != 0) return err(std::string("Bad hostname"));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// curl drops an empty query ("x?") and an empty fragment ("x#"); a browser keeps both marks.
// `source` is the text that was parsed (or the reference that was resolved).
std::string keep_empty_marks(std::string out, std::string_view source) {
    std::size_t start = path_start(source);
    std::size_t hash = source.find('#', start);
    std::size_t q = source.substr(0, hash).find('?', start);
    bool empty_query = q != std::string_view::npos && q + 1 == std::min(hash, source.size());
    bool empty_fragment = hash != std::string_view::npos && hash + 1 == source.size();
    std::size_t out_hash = out.find('#');
    if (empty_query && out.substr(0, out_hash).find('?') == std::string::npos)
        out.insert(out_hash == std::string::npos ? out.size() : out_hash, "?");
    if (empty_fragment && out.find('#') == std::string::npos) out += '#';
    return out;
}

Result<std::string> get_normalised(CURLU* h, std::string_view source) {
    // curl keeps the host's case; browsers lower-case it, and write an international name in
    // its ASCII (punycode) form.
    char* host = nullptr;
    if (curl_url_get(h, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
        std::string name(host);
        curl_free(host);
        auto ascii = ascii_host(name);
        if (!ascii) return err(std::move(ascii).error());
        curl_url_set(h, CURLUPART_HOST, ascii->c_str(), 0);
    }
    char* out = nullptr;
    CURLUcode rc = curl_url_get(h, CURLUPART_URL, &out, CURLU_NO_DEFAULT_PORT);
    if (rc != CURLUE_OK) return err(std::string(curl_url_strerror(rc)));
    std::string s(out);
    curl_free(out);
    return keep_empty_marks(std::move(s), source);
}

// `text` receives what was handed to curl.
Result<UrlHandle> parse(std::string_view url, std::string& text) {
    UrlHandle h(curl_url());
    if (!h) throw std::bad_alloc();
    url = trim_c0_control_or_space(url);
    bool special = is_special_scheme(url_scheme(url));
    text = browser_encode(browser_clean(url, special), special);
    CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return err(std::string(curl_url_strerror(rc)));
    return h;
}

std::string without_fragment(std::string s) {
    if (auto p = s.find('#'); p != std::string::npos) s.resize(p);
    return s;
}

} // namespace

Result<std::string> normalize_url(std::string_view url) {
    std::string text;
    auto h = parse(url, text);
    if (!h) return err(std::move(h).error());
    return get_normalised(h->get(), text);
}

Result<std::string> resolve_url(std::string_view base, std::string_view ref) {
    std::string base_text;
    auto h = parse(base, base_text);
    if (!h) return err(std::move(h).error());
    // A reference without a scheme of its own is read by the base's rules.
    std::string ref_scheme = url_scheme(ref);
    bool special = is_special_scheme(ref_scheme.empty() ? url_scheme(base) : ref_scheme);
    std::string cleaned = browser_clean(trim_c0_control_or_space(ref), special);
    // curl resolves "" and "#f" against the base's directory; a browser keeps the base document.
    if (cleaned.empty() || cleaned.front() == '#') {
        auto b = get_normalised(h->get(), base_text);
        if (!b) return b;
        return without_fragment(std::move(*b)) + browser_encode(cleaned, special);
    }
    std::string text = browser_encode(cleaned, special);
    CURLUcode rc = curl_url_set(h->get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return err(std::string(curl_url_strerror(rc)));
    return get_normalised(h->get(), text);
}

std::string url_scheme(std::string_view url) {
    url = trim_c0_control_or_space(url);
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        char c = url[i];
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool ok = letter || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok) return {};
        scheme += lower_ascii(c);
    }
    return scheme;
}

std::string form_urlencode(std::string_view value) {
    std::string out;
    out.reserve(value.size() * 3);
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                    c == '-' || c == '.' || c == '_';
        if (keep) {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [k, v] : pairs) {
        if (!out.empty()) out += '&';
        out += form_urlencode(k);
        out += '=';
        out += form_urlencode(v);
    }
    return out;
}

std::string percent_decode(std::string_view text, bool plus_as_space) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else if (c == '+' && plus_as_space) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace kelvo::core
