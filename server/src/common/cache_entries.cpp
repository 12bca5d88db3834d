// Disk side of the image cache: entries, statistics and clearing of the flat cache folder.
#include "common/cache_entries.hpp"

#include "kelvo/core/atomic_file.hpp"
#include "kelvo/core/cache_files.hpp"
#include "kelvo/core/text.hpp"
#include "kelvo/core/utf8.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvo::server {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return data;
}

// Replaces `target` whole; the temporary is named "<target>.tmp-XXXXXX", as the cache counts and
// clears temporaries left by interrupted writes.
void write_atomically(const fs::path& target, const std::string& data) {
    (void)core::write_file_atomically(target, data, target.string() + ".tmp-XXXXXX");
}

// Cache files and the temporaries of interrupted writes: what counting and clearing take in.
bool is_cache_entry_name(const std::string& name) {
    return core::is_cache_file_name(name) || core::is_cache_temporary_name(name);
}

// Unlinks every entry of `folder` but folders whose name passes `wanted`; returns how many went.
template <class Wanted> std::uint64_t remove_entries(const fs::path& folder, Wanted wanted) {
    std::uint64_t removed = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!wanted(it->path().filename().string())) continue;
        std::error_code stat_ec;
        if (fs::is_directory(it->symlink_status(stat_ec))) continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

} // namespace

std::optional<CacheEntry> read_cache_entry(const fs::path& folder, const std::string& key) {
    auto bytes = read_file(folder / key);
    if (!bytes || bytes->empty()) return std::nullopt;
    CacheEntry entry{std::move(*bytes), "image/jpeg"};
    fs::path sidecar = folder / (key + ".mime");
    if (auto type = read_file(sidecar); type && core::is_valid_utf8(*type)) {
        entry.type = std::string(core::trim_white_space(*type));
    }
    return entry;
}

void write_cache_entry(const fs::path& folder, const std::string& key, const std::string& bytes,
                       const std::string& type) {
    if (create_cache_folder(folder)) return;
    // Sidecar first: an image file that is visible always has its type beside it.
    write_atomically(folder / (key + ".mime"), type);
    write_atomically(folder / key, bytes);
}

CacheCount count_cache_files(const fs::path& folder) {
    CacheCount count;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return count;
    count.exists = true;
    fs::directory_iterator it(folder, ec);
    if (ec) return count;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!is_cache_entry_name(it->path().filename().string())) continue;
        std::error_code stat_ec;
        auto status = it->symlink_status(stat_ec);
        if (stat_ec || !fs::is_regular_file(status)) continue;
        auto size = it->file_size(stat_ec);
        if (stat_ec) continue;
        ++count.files;
        count.bytes += size;
    }
    return count;
}

std::uint64_t remove_cache_files(const fs::path& folder) { return remove_entries(folder, is_cache_entry_name); }

void remove_cache_temporaries(const fs::path& folder) { remove_entries(folder, core::is_cache_temporary_name); }

std::error_code create_cache_folder(const fs::path& given) {
    const fs::path folder = given.has_filename() ? given : given.parent_path(); // "/a/b/" is "/a/b"
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return {};
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
    if (ec) return ec;
    if (::mkdir(folder.c_str(), 0700) != 0) {
        const int failure = errno;
        if (failure == EEXIST && fs::is_directory(folder, ec)) return {};
        return std::error_code(failure, std::generic_category());
    }
    // mkdir's mode passes through the umask; the folder is the owner's alone whatever it is.
    ::chmod(folder.c_str(), 0700);
    return {};
}

} // namespace kelvo::server
