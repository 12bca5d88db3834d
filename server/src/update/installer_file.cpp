// SHA-256 over OpenSSL, the installer's part file on POSIX descriptors, the download written into
// it, and the clean-up of part files left by an earlier run.
#include "update/installer_file.hpp"

#include "http/reply.hpp"
#include "state/blocking.hpp"

#include "kelvo/core/text.hpp"
#include "kelvo/server/update.hpp"

#include <spdlog/spdlog.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace kelvo::server::update {
namespace {

namespace asio = boost::asio;

// Received bytes are written (and digested) on the blocking pool in pieces of about this size.
constexpr std::size_t kWriteBatchBytes = 262'144;

std::string system_text(int code) { return std::strerror(code); }

} // namespace

struct Sha256::Ctx {
    EVP_MD_CTX* md = nullptr;
    ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
    ctx_->md = EVP_MD_CTX_new();
    if (ctx_->md == nullptr || EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 cannot be started");
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
    if (EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size()) != 1) throw std::runtime_error("SHA-256 update failed");
}

std::string Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_->md, digest, &length) != 1) throw std::runtime_error("SHA-256 cannot be finished");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0x0F];
    }
    return out;
}

Result<std::string> sha256_of_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(system_text(errno));
    Sha256 digest;
    std::vector<char> buffer(kDigestReadBytes);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int code = errno;
            ::close(fd);
            return err(system_text(code));
        }
        if (n == 0) break;
        digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
    return digest.hex();
}

bool same_digest(std::string_view a, std::string_view b) { return core::iequals_ascii(a, b); }

Result<PartFile> PartFile::create(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return err(system_text(errno));
    return PartFile(fd);
}

PartFile::PartFile(PartFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

PartFile::~PartFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<Unit> PartFile::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return err(system_text(errno));
        if (n == 0) return err(system_text(EIO));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return Unit{};
}

Result<Unit> PartFile::finish() {
    const int fd = fd_;
    fd_ = -1;
    if (::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        return err(system_text(code));
    }
    if (::close(fd) != 0) return err(system_text(errno));
    return Unit{};
}

void remove_part_file(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

asio::awaitable<Result<ReceivedInstaller, Response>> receive_installer(ServerState& state, core::HttpStream& stream,
                                                                       PartFile& file,
                                                                       const std::filesystem::path& part,
                                                                       std::uint64_t size) {
    Sha256 digest;
    std::uint64_t received = 0; // written and digested
    std::uint64_t arrived = 0;  // read from the stream
    std::string batch;
    auto write_batch = [&]() -> asio::awaitable<Result<Unit>> {
        auto written = co_await run_blocking(state, [&]() -> Result<Unit> {
            auto w = file.write_all(batch);
            if (w) digest.update(batch);
            return w;
        });
        received += batch.size();
        batch.clear();
        co_return written;
    };
    for (;;) {
        auto chunk = co_await stream.read();
        if (!chunk) {
            spdlog::warn("installer download broken: {}", chunk.error().detail);
            co_await run_blocking(state, [&] { remove_part_file(part); });
            co_return err(error_reply(502, "下载中断：" + chunk.error().describe()));
        }
        const bool end = !*chunk;
        if (!end) {
            arrived += (*chunk)->size();
            // A body longer than the manifest says is not the installer it describes: stopped here
            // rather than written on until the time limit or a full disk.
            if (size != 0 && arrived > size) {
                spdlog::warn("installer download passed the manifest's size of {} bytes; stopped", size);
                co_await run_blocking(state, [&] { remove_part_file(part); });
                core::HttpError too_long;
                too_long.kind = core::HttpErrorKind::body;
                too_long.url = stream.head().final_url;
                co_return err(error_reply(502, "下载中断：" + too_long.describe()));
            }
            batch += **chunk;
        }
        if (batch.size() >= kWriteBatchBytes || (end && !batch.empty())) {
            auto written = co_await write_batch();
            if (!written) co_return err(error_reply(500, "写入安装包失败：" + written.error()));
        }
        if (end) break;
    }
    co_return ReceivedInstaller{received, digest.hex()};
}

void remove_stale_part_files(const std::filesystem::path& updates_folder) {
    namespace fs = std::filesystem;
    constexpr std::string_view kPart = ".part";
    std::error_code ec;
    for (fs::directory_iterator it(updates_folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.ends_with(kPart)) continue;
        const std::string installer = name.substr(0, name.size() - kPart.size());
        if (installer_file_name(installer) != installer) continue;
        std::error_code kind_ec;
        if (!fs::is_regular_file(it->symlink_status(kind_ec)) || kind_ec) continue;
        std::error_code removed;
        if (fs::remove(it->path(), removed)) {
            spdlog::info("removed an unfinished installer download: {}", it->path().string());
        } else if (removed) {
            spdlog::warn("could not remove {}: {}", it->path().string(), removed.message());
        }
    }
}

} // namespace kelvo::server::update
