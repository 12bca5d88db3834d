// Text bodies: UTF-8 with replacement, and decoding by the charset of a Content-Type (ICU).
#include "kelvo/core/http_client.hpp"
#include "kelvo/core/text.hpp"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <memory>

namespace kelvo::core {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The charset parameter of a media type, lower-case, unquoted; "" when absent.
std::string charset_of(std::string_view content_type) {
    std::size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        std::string_view rest = content_type.substr(pos + 1);
        std::size_t next = rest.find(';');
        std::string_view param = trim_space_tab(rest.substr(0, next));
        auto eq = param.find('=');
        if (eq != std::string_view::npos && lower_ascii(trim_space_tab(param.substr(0, eq))) == "charset") {
            std::string_view v = trim_space_tab(param.substr(eq + 1));
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            return lower_ascii(trim_space_tab(v));
        }
        pos = next == std::string_view::npos ? next : pos + 1 + next;
    }
    return {};
}

// Labels that pages use for a superset of what they name (as browsers read them).
std::string converter_name(const std::string& label) {
    if (label == "gb2312" || label == "gbk" || label == "x-gbk" || label == "csgb2312" || label == "chinese" ||
        label == "gb_2312-80" || label == "iso-ir-58")
        return "gb18030";
    if (label == "iso-8859-1" || label == "latin1" || label == "us-ascii" || label == "ascii") return "windows-1252";
    if (label == "big5") return "big5-hkscs";
    return label;
}

} // namespace

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    const std::size_t n = s.size();
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    while (i < n) {
        unsigned char c = byte(i);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // Length and the allowed range of the second byte, per the well-formed UTF-8 table.
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c == 0xE0)
            len = 3, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC)
            len = 3;
        else if (c == 0xED)
            len = 3, hi = 0x9F;
        else if (c >= 0xEE && c <= 0xEF)
            len = 3;
        else if (c == 0xF0)
            len = 4, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3)
            len = 4;
        else if (c == 0xF4)
            len = 4, hi = 0x8F;
        if (len == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // Consume the longest valid prefix; a broken sequence becomes one U+FFFD (maximal subpart).
        std::size_t k = 1;
        while (k < len && i + k < n) {
            unsigned char b = byte(i + k);
            unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (b < l || b > h) break;
            ++k;
        }
        if (k == len)
            out.append(s.substr(i, len));
        else
            out += kReplacement;
        i += k;
    }
    return out;
}

std::string decode_text(std::string_view bytes, std::string_view content_type) {
    std::string label = charset_of(content_type);
    if (label.empty() || label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8") return utf8_lossy(bytes);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, void (*)(UConverter*)> conv(ucnv_open(converter_name(label).c_str(), &status),
                                                            ucnv_close);
    if (U_FAILURE(status) || !conv) return utf8_lossy(bytes);
    // The default to-Unicode callback substitutes U+FFFD for illegal input.
    icu::UnicodeString text;
    const char* src = bytes.data();
    const char* end = src + bytes.size();
    std::u16string buf(bytes.size() * 2 + 16, u'\0');
    UChar* dst = reinterpret_cast<UChar*>(buf.data());
    UChar* dst_end = dst + buf.size();
    ucnv_toUnicode(conv.get(), &dst, dst_end, &src, end, nullptr, true, &status);
    if (U_FAILURE(status)) return utf8_lossy(bytes);
    text.setTo(reinterpret_cast<const UChar*>(buf.data()),
               static_cast<int32_t>(dst - reinterpret_cast<UChar*>(buf.data())));
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace kelvo::core
