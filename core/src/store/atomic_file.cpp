// Replacing a file whole: temporary file beside it, fsync, rename.
#include "kelvo/core/atomic_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kelvo::core {
namespace {

// Replaces a file by writing the text to a new temporary file, flushing it and renaming it over
// the target, so a reader finds the old or the new content and not half of one. The short overload
// derives the temporary name from the target; the long one does the work with any name that holds
// the six X's. Both names must be on one file system, or the rename fails. A failure after
// creation removes the temporary file.
constexpr std::string_view kUniquePart = "XXXXXX";

std::string errno_text(int e) { return std::strerror(e); }

} // namespace

// Drops only the last extension: data/library.json gives "data/library.".
std::string atomic_temporary_prefix(const std::filesystem::path& target) {
    std::filesystem::path stem = target;
    stem.replace_extension();
    return stem.string() + ".";
}

Result<Unit, std::string> write_file_atomically(const std::filesystem::path& target, std::string_view text) {
    return write_file_atomically(target, text, atomic_temporary_prefix(target) + std::string(kUniquePart) + ".tmp");
}

Result<Unit, std::string> write_file_atomically(const std::filesystem::path& target, std::string_view text,
                                                std::string temporary_template) {
    const auto unique = temporary_template.rfind(kUniquePart);
    if (unique == std::string::npos) return err(std::string("create temporary file: no XXXXXX in its name"));
    // mkostemps finds the X's by the length of what follows them, which is 4 for ".tmp".
    const auto tail = static_cast<int>(temporary_template.size() - unique - kUniquePart.size());
    std::string& name = temporary_template; // mkostemps fills in the X's
    int fd = ::mkostemps(name.data(), tail, O_CLOEXEC);
    if (fd < 0) return err("create temporary file: " + errno_text(errno));
    auto fail = [&](const char* step) {
        // errno is read first, since close and unlink may change it.
        std::string why = std::string(step) + ": " + errno_text(errno);
        if (fd >= 0) ::close(fd);
        ::unlink(name.c_str());
        return err(std::move(why));
    };
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write temporary file");
        }
        // write may take fewer bytes than asked, so the loop goes on with the rest.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Flushed before the rename, so the target's name isn't given to data still waiting to reach
    // the disk.
    if (::fsync(fd) != 0) return fail("flush temporary file");
    int closed = ::close(fd);
    // Cleared before the result is checked, so fail doesn't close the descriptor again.
    fd = -1;
    if (closed != 0) return fail("close temporary file");
    if (::rename(name.c_str(), target.c_str()) != 0) return fail("rename over target");
    return Unit{};
}

} // namespace kelvo::core
