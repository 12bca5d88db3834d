// Recognises the file names of the image cache.
#include <kelvo/core/cache_files.hpp>

namespace kelvo::core {

bool is_cache_file_name(std::string_view name) noexcept {
    constexpr std::string_view kMime = ".mime";
    if (name.size() == 16 + kMime.size() && name.substr(16) == kMime) name = name.substr(0, 16);
    if (name.size() != 16) return false;
    for (char c : name) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

} // namespace kelvo::core
