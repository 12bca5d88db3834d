// Disk side of the image cache: entries, statistics and clearing of the flat cache folder.
#include "kelvo/server/media/cache_folder.hpp"

#include "kelvo/core/cache_files.hpp"
#include "kelvo/core/http_client.hpp"
#include "kelvo/core/text.hpp"

#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace kelvo::server::media {
namespace fs = std::filesystem;
namespace {

// Keeps each cached image as two files in one flat folder: the bytes under the key, and the media
// type in a sidecar named after the key plus .mime. Both are written to a temporary file and
// renamed into place, so a reader that opens either name gets a whole file, old or new. Counting
// and clearing walk that folder and touch only names that core::is_cache_file_name accepts.
// Filesystem failures show up as an absent entry, a skipped file or a smaller count.
std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return data;
}

// Strict UTF-8: overlong forms, surrogates and code points past U+10FFFF are not text.
bool valid_utf8(std::string_view s) { return core::utf8_lossy(s) == s; }

// Writes `data` to a unique temporary file beside `target`, then renames it over the target.
bool write_atomically(const fs::path& target, const std::string& data) {
    // The process id separates processes and the counter separates writes within this one, so
    // writers of the same key do not share a temporary file. In process 4211 the first write of
    // "abc" goes to "abc.tmp-4211-0".
    static std::atomic<unsigned> counter{0};
    fs::path tmp = target;
    tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < data.size()) {
        // A write may take only part of what is offered, so each turn goes on from the bytes
        // already done.
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    bool ok = done == data.size() && ::close(fd) == 0;
    std::error_code ec;
    if (ok) fs::rename(tmp, target, ec);
    if (!ok || ec) {
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

} // namespace

// An empty image file counts as absent. The sidecar is optional: when it is missing or not valid
// UTF-8, the type stays image/jpeg.
std::optional<CacheEntry> read_cache_entry(const fs::path& folder, const std::string& key) {
    auto bytes = read_file(folder / key);
    if (!bytes || bytes->empty()) return std::nullopt;
    CacheEntry entry{std::move(*bytes), "image/jpeg"};
    fs::path sidecar = folder / (key + ".mime");
    if (auto type = read_file(sidecar); type && valid_utf8(*type)) {
        entry.type = std::string(core::trim_white_space(*type));
    }
    return entry;
}

void write_cache_entry(const fs::path& folder, const std::string& key, const std::string& bytes,
                       const std::string& type) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return;
    // Sidecar first: an image file that is visible always has its type beside it.
    write_atomically(folder / (key + ".mime"), type);
    write_atomically(folder / key, bytes);
}

CacheCount count_cache_files(const fs::path& folder) {
    CacheCount count;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return count;
    // Set before the folder is opened, so a folder that is there but cannot be listed reports as
    // existing with zero files.
    count.exists = true;
    fs::directory_iterator it(folder, ec);
    if (ec) return count;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!core::is_cache_file_name(it->path().filename().string())) continue;
        std::error_code stat_ec;
        // The link itself is examined, not what it points to, so a symbolic link is not a regular
        // file and adds nothing to either total.
        auto status = it->symlink_status(stat_ec);
        if (stat_ec || !fs::is_regular_file(status)) continue;
        auto size = it->file_size(stat_ec);
        if (stat_ec) continue;
        ++count.files;
        count.bytes += size;
    }
    return count;
}

std::uint64_t remove_cache_files(const fs::path& folder) {
    std::uint64_t removed = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!core::is_cache_file_name(it->path().filename().string())) continue;
        std::error_code stat_ec;
        if (fs::is_directory(it->symlink_status(stat_ec))) continue;
        // Unlinking a symbolic link removes the link and leaves its target alone. Only deletions
        // that succeed are counted.
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

} // namespace kelvo::server::media
