// Where the data folder is when none is given.
#include "kelvo/core/store.hpp"
#include "kelvo/core/text.hpp"

#include "kelvo/core/utf8.hpp"

#include <cstdlib>
#include <pwd.h>
#include <string_view>
#include <unistd.h>

namespace kelvo::core {
namespace {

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
