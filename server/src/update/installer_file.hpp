// Disk side of the installer download: the SHA-256 digest and the part file being written.
#pragma once

#include "kelvo/core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace kelvo::server::update {

// Bytes read from disk at a time when an installer already there is checked.
inline constexpr std::size_t kDigestReadBytes = 262'144;

// An incremental SHA-256 (OpenSSL). Move-only.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    void update(std::string_view bytes);
    // The digest as 64 lower-case hexadecimal characters; the object is spent afterwards.
    std::string hex();

  private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};

// The digest of a whole file, read through one buffer of kDigestReadBytes, or the system's
// description of the failure.
Result<std::string> sha256_of_file(const std::filesystem::path& path);

// True when a and b are the same text up to ASCII letter case.
bool same_digest(std::string_view a, std::string_view b);

// A file opened for writing (created 0600, emptied when it exists). Failures carry the system's
// description. Closed (without flushing) at destruction.
class PartFile {
  public:
    static Result<PartFile> create(const std::filesystem::path& path);
    PartFile(PartFile&&) noexcept;
    PartFile& operator=(PartFile&&) = delete;
    PartFile(const PartFile&) = delete;
    ~PartFile();

    // Writes every byte, retrying interrupted writes; a write that takes no byte is a failure.
    Result<Unit> write_all(std::string_view bytes);
    // Flushes to the disk and closes.
    Result<Unit> finish();

  private:
    explicit PartFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Removes the part files that downloads cut short by the end of an earlier run left in the updates
// folder: regular files named after an installer with ".part" added. Symbolic links and every
// other file stay; a folder that does not exist is nothing to clean.
void remove_stale_part_files(const std::filesystem::path& updates_folder);

} // namespace kelvo::server::update
