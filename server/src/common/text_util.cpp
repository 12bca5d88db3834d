// Splitting texts at White_Space and separators, and joining them, for the search, person and
// category code.
#include "common/text_util.hpp"

namespace kelvo::server {

std::vector<std::string_view> split_tokens(std::string_view s, const std::vector<std::string_view>& separators) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t sep_len = 0;
        for (auto sep : separators) {
            if (!sep.empty() && s.substr(i, sep.size()) == sep) {
                sep_len = sep.size();
                break;
            }
        }
        // No separator and no White_Space character starts with a UTF-8 continuation byte, so
        // stepping a byte at a time finds the same places as stepping a character at a time.
        if (sep_len == 0) sep_len = core::white_space_length_at(s, i);
        if (sep_len > 0) {
            out.push_back(s.substr(start, i - start));
            i += sep_len;
            start = i;
        } else {
            ++i;
        }
    }
    out.push_back(s.substr(start));
    return out;
}

std::vector<std::string> split_source_ids(std::string_view text, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t pos = text.find(sep, start);
        const auto piece = core::trim_white_space(
            text.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (!piece.empty()) out.emplace_back(piece);
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

} // namespace kelvo::server
