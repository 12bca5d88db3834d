// Where the data folder is when none is given.
#include <kelvo/core/store.hpp>
#include <kelvo/core/text.hpp>

#include <cstdlib>
#include <pwd.h>
#include <string_view>
#include <unistd.h>

namespace kelvo::core {
namespace {

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        if (len == 0 || i + len > s.size()) return false;
        char32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) {
            auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += len;
    }
    return true;
}

const char* env(const char* name) {
    const char* v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? v : nullptr;
}

} // namespace

std::filesystem::path find_data_dir() {
    if (const char* home = std::getenv("KELVO_HOME"); home != nullptr && is_valid_utf8(home) && !is_blank(home)) {
        return std::filesystem::path(home); // untrimmed: only the blank test trims
    }
    // The per-user data folder of the XDG rules stands in for the roaming application data.
    if (const char* xdg = env("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg) / "Kelvora";
    }
    const char* user_home = env("HOME");
    if (user_home == nullptr) {
        if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0')
            user_home = pw->pw_dir;
    }
    if (user_home != nullptr) return std::filesystem::path(user_home) / ".local" / "share" / "Kelvora";
    return std::filesystem::path(".") / "Kelvora";
}

} // namespace kelvo::core
