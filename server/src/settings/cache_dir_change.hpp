// Image-cache folder rules of the settings save: the path check, the folder
// comparison and the move of cached images from the old folder to the new one.
#pragma once

#include "kelvo/core/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvo::server {

// The message of a cacheDir that is set but not an absolute path.
inline constexpr std::string_view kCacheDirNotAbsolute = "缓存目录必须是绝对路径";

// cacheDir as the store keeps it: trimmed, leading and trailing '"' removed, trimmed again.
std::string normalize_cache_dir(std::string_view text);

// True for an absolute path of this platform: it begins with "/" and holds no NUL character.
bool is_absolute_cache_dir(std::string_view text) noexcept;

// Same folder, compared component by component: repeated and trailing "/" do
// not count, every other character compares exactly.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// Blocking. Creates `to` with its parents (failure: "无法创建缓存目录: <reason>"),
// then renames every entry of `from` whose name passes `is_cache_file_name`
// into `to` under the same name. An entry whose target exists, or whose rename
// fails (another file system, say), stays where it is; a folder that cannot be
// listed moves nothing. Those cases are not failures.
Result<Unit> move_cache_folder(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace kelvo::server
