// Disk side of the installer download: the SHA-256 digest, the part file, and the download's
// stream written into it.
#pragma once

#include "kelvo/core/http_client.hpp"
#include "kelvo/core/result.hpp"
#include "kelvo/server/http_types.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace kelvo::server {
struct ServerState;
} // namespace kelvo::server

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

// Removes the part file at `path`; the outcome is ignored.
void remove_part_file(const std::filesystem::path& path);

// What a download brought into its part file.
struct ReceivedInstaller {
    std::uint64_t bytes = 0; // received, written and digested
    std::string sha256;      // their digest, 64 lower-case hexadecimal characters
};

// Reads the body of `stream` to its end into `file`, writing and digesting it on the blocking pool
// of `state` in pieces of about 256 KiB, and stops as soon as more than `size` bytes have arrived
// (0: the size is unknown). A broken stream, or one longer than `size`, removes the part file at
// `part` and answers 502 "下载中断：…"; a write failure leaves it and answers 500 "写入安装包失败：…".
boost::asio::awaitable<Result<ReceivedInstaller, Response>> receive_installer(ServerState& state,
                                                                              core::HttpStream& stream, PartFile& file,
                                                                              const std::filesystem::path& part,
                                                                              std::uint64_t size);

} // namespace kelvo::server::update
