// Recognises the file names of the image cache.
#include "kelvo/core/cache_files.hpp"

namespace kelvo::core {

// Tests names only, without touching the disk: a cache file is 16 hex digits in either case, alone
// or followed by .mime, and a temporary is such a name with .tmp- and a tail.
bool is_cache_file_name(std::string_view name) noexcept {
    constexpr std::string_view kMime = ".mime";
    // The size is tested first, so substr(16) can't throw inside this noexcept function.
    if (name.size() == 16 + kMime.size() && name.substr(16) == kMime) name = name.substr(0, 16);
    if (name.size() != 16) return false;
    for (char c : name) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

// A .mime name may have a temporary too, as in 0123456789abcdef.mime.tmp-1.
bool is_cache_temporary_name(std::string_view name) noexcept {
    constexpr std::string_view kMark = ".tmp-";
    const auto mark = name.find(kMark);
    if (mark == std::string_view::npos || !is_cache_file_name(name.substr(0, mark))) return false;
    const auto tail = name.substr(mark + kMark.size());
    if (tail.empty()) return false;
    for (char c : tail) {
        const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!allowed) return false;
    }
    return true;
}

} // namespace kelvo::core
