// Text bodies: UTF-8 with replacement, and decoding by the charset of a Content-Type (ICU).
#include "kelvo/core/http_client.hpp"
#include "kelvo/core/text.hpp"
#include "kelvo/core/utf8.hpp"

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
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            out += s[i++];
            continue;
        }
        // An ill-formed sequence becomes one U+FFFD per maximal subpart, as browsers decode.
        const Utf8Sequence seq = utf8_sequence_at(s, i);
        if (seq.ok)
            out.append(s.substr(i, seq.len));
        else
            out += kReplacement;
        i += seq.len;
    }
    return out;
}

std::string_view LineTextDecoder::add(std::string_view bytes) {
    const std::size_t nl = bytes.rfind('\n');
    if (nl == std::string_view::npos) {
        open_.append(bytes);
        return {};
    }
    std::string_view lines = bytes.substr(0, nl + 1);
    if (!open_.empty()) {
        open_.append(lines);
        joined_.swap(open_);
        open_.clear();
        lines = joined_;
    }
    const std::string_view text = repaired(lines);
    open_.assign(bytes.substr(nl + 1));
    return text;
}

std::string_view LineTextDecoder::finish() {
    joined_.swap(open_);
    open_.clear();
    return repaired(joined_);
}

std::string_view LineTextDecoder::repaired(std::string_view text) {
    if (is_valid_utf8(text)) return text;
    fixed_ = utf8_lossy(text);
    return fixed_;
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
