// Image-cache folder rules of the settings save (path check, comparison, move).
#include "settings/cache_dir_change.hpp"

#include "common/cache_entries.hpp"
#include "kelvo/core/cache_files.hpp"
#include "kelvo/core/text.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <system_error>
#include <vector>

namespace kelvo::server {
namespace fs = std::filesystem;

namespace {

std::vector<std::string_view> components(const std::string& text) {
    std::vector<std::string_view> parts;
    std::string_view rest = text;
    while (!rest.empty()) {
        auto cut = rest.find('/');
        auto part = rest.substr(0, cut);
        if (!part.empty()) parts.push_back(part);
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    return parts;
}

// A rename that never replaces a file already at the target, even one that
// appeared after the existence test.
bool rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without RENAME_NOREPLACE: the existence test has been made already.
    return std::rename(from.c_str(), to.c_str()) == 0;
}

} // namespace

std::string normalize_cache_dir(std::string_view text) {
    auto inner = core::strip_double_quotes(core::trim_white_space(text));
    return std::string(core::trim_white_space(inner));
}

bool is_absolute_cache_dir(std::string_view text) noexcept {
    // No path holds a NUL: the system calls would see the text cut short there.
    return text.starts_with('/') && text.find('\0') == std::string_view::npos;
}

bool same_folder(const fs::path& a, const fs::path& b) {
    const bool a_rooted = a.native().starts_with('/');
    const bool b_rooted = b.native().starts_with('/');
    return a_rooted == b_rooted && components(a.native()) == components(b.native());
}

Result<Unit> move_cache_folder(const fs::path& from, const fs::path& to) {
    std::error_code ec = create_cache_folder(to);
    if (ec) return err("无法创建缓存目录: " + ec.message());

    fs::directory_iterator it(from, ec);
    if (ec) return Unit{};
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const auto name = it->path().filename().string();
        if (!core::is_cache_file_name(name)) continue;
        const auto target = to / name;
        std::error_code exists_ec;
        if (fs::exists(fs::symlink_status(target, exists_ec))) continue;
        rename_no_replace(it->path(), target);
    }
    return Unit{};
}

} // namespace kelvo::server
