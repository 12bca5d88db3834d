// Download destinations that never overwrite and never leave the downloads folder.
#include "download_name.hpp"

#include <string>

namespace kelvo::desktop {

std::filesystem::path unique_download_path(const std::filesystem::path& folder, std::string_view suggested,
                                           const std::function<bool(const std::filesystem::path&)>& exists) {
    // The name comes from the page or a server: keep its last part only.
    std::string name(suggested);
    if (const auto slash = name.find_last_of("/\\"); slash != std::string::npos) name.erase(0, slash + 1);
    if (name.empty() || name == "." || name == "..") name = "download";

    std::filesystem::path candidate = folder / name;
    if (!exists(candidate)) return candidate;
    // "backup.json" -> "backup (1).json"; a leading dot is part of the stem (".profile (1)").
    const auto dot = name.rfind('.');
    const bool has_ext = dot != std::string::npos && dot != 0;
    const std::string stem = has_ext ? name.substr(0, dot) : name;
    const std::string ext = has_ext ? name.substr(dot) : std::string();
    for (int n = 1; n <= 9999; ++n) {
        candidate = folder / (stem + " (" + std::to_string(n) + ")" + ext);
        if (!exists(candidate)) break;
    }
    return candidate;
}

} // namespace kelvo::desktop
