// Reading, moving aside and replacing the store's files.
#include "stored_file.hpp"

#include "kelvo/core/atomic_file.hpp"
#include "kelvo/core/clock.hpp"
#include "kelvo/core/store.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvo::core::detail {
namespace {

// Handles the store's files at the system-call level: reading a file whole, setting a damaged one
// aside, clearing leftovers of interrupted writes, and replacing a file in order. Failures do not
// throw from the system calls themselves; they come back as a state or end up in the log, so the
// store can carry on with defaults. Reading separates a missing file from an unreadable one, and
// the writer at the end uses change numbers to keep an older copy from replacing a newer one.
std::string errno_text(int e) { return std::strerror(e); }

// The suffix after "<stem>." in a temporary name: the six letters or digits mkostemps puts in,
// then ".tmp".
bool is_temporary_suffix(std::string_view rest) {
    constexpr std::string_view kTail = ".tmp";
    // For "settings.Ab12Cd.tmp" the rest is "Ab12Cd.tmp", 6 + 4 = 10 characters. A longer or
    // shorter middle part is somebody else's file.
    if (rest.size() != 6 + kTail.size() || !rest.ends_with(kTail)) return false;
    for (char c : rest.substr(0, 6)) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) return false;
    }
    return true;
}

} // namespace

StoredFile read_stored_file(const std::filesystem::path& path) {
    StoredFile out;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist
        // either.
        if (e == ENOENT || e == ENOTDIR) return out;
        out.state = StoredFile::State::Unreadable;
        out.error = errno_text(e);
        return out;
    }
    std::string text;
    char buf[64 * 1024];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A folder in the file's place opens without error but fails here with EISDIR, which makes
        // it Unreadable. EINTR is only a signal arriving, so the read is tried again.
        if (n < 0) {
            if (errno == EINTR) continue;
            out.state = StoredFile::State::Unreadable;
            // errno has to be read before close, which may change it.
            out.error = errno_text(errno);
            ::close(fd);
            return out;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    out.state = StoredFile::State::Read;
    out.text = std::move(text);
    return out;
}

void move_aside(const std::filesystem::path& path, std::string_view why) {
    std::string base = path.string() + ".bad-" + std::to_string(unix_seconds());
    std::string aside = base;
    struct stat st {};
    // rename silently replaces an existing target, so a free name is looked for first: ".bad-100",
    // then ".bad-100-2", ".bad-100-3". lstat also sees a dangling link as a taken name.
    for (int n = 2; ::lstat(aside.c_str(), &st) == 0; ++n) aside = base + "-" + std::to_string(n);
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        spdlog::warn("stored file {} cannot be read ({}) and could not be moved aside: {}", path.string(), why,
                     errno_text(errno));
        return;
    }
    spdlog::warn("stored file {} cannot be read ({}); kept as {}, defaults used", path.string(), why, aside);
}

void remove_stale_temporaries(const std::filesystem::path& dir, std::initializer_list<std::string_view> names) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string entry = it->path().filename().string();
        const bool ours = std::any_of(names.begin(), names.end(), [&](std::string_view name) {
            const std::string prefix = atomic_temporary_prefix(name);
            return entry.starts_with(prefix) && is_temporary_suffix(std::string_view(entry).substr(prefix.size()));
        });
        if (!ours) continue;
        std::error_code stat_ec;
        // symlink_status does not follow links, so a link with a matching name is left alone.
        if (!std::filesystem::is_regular_file(it->symlink_status(stat_ec)) || stat_ec) continue;
        if (::unlink(it->path().c_str()) != 0) {
            spdlog::warn("could not remove the stale temporary file {}: {}", it->path().string(), errno_text(errno));
        } else {
            spdlog::info("removed the stale temporary file {}", it->path().string());
        }
    }
}

void create_data_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return;
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    // Only the last folder gets mode 0700 here; its parents were made with the default
    // permissions. EEXIST is accepted because another process may create the folder after the
    // check above.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        spdlog::warn("could not create data folder {}: {}", dir.string(), errno_text(errno));
    }
}

} // namespace kelvo::core::detail

namespace kelvo::core {

// The mutex is held through the disk write, so two writes to one target cannot overlap. If change
// 5 gets here before change 4, then 4 is dropped.
void OrderedFileWriter::write(std::uint64_t change, const std::string& text) {
    std::lock_guard lock(write_mutex_);
    // A newer copy has reached (or been tried on) the disk already: this one is stale.
    if (change <= written_) return;
    // Recorded before the attempt, so even when this write fails an older copy cannot go to disk
    // afterwards.
    written_ = change;
    auto written = write_file_atomically(target_, text);
    if (!written) spdlog::warn("could not write {}: {}", target_.string(), written.error());
}

} // namespace kelvo::core
