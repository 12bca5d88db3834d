// POST /api/update/download: the newest installer onto the disk, kept only when its SHA-256 matches.
#include "http/handlers.hpp"
#include "http/reply.hpp"
#include "kelvo/server/async_lock.hpp"
#include "kelvo/server/server_state.hpp"
#include "kelvo/server/update.hpp"
#include "state/blocking.hpp"

#include "kelvo/core/store.hpp"

#include "update/installer_file.hpp"
#include "update/update_replies.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace kelvo::server {
namespace {

namespace fs = std::filesystem;

constexpr auto kDownloadLimit = std::chrono::seconds(600);

// Two downloads at once would share one part file: they take turns, and the later one then
// finds the verified installer of the earlier one.
AsyncLock& download_turn() {
    static auto* lock = new AsyncLock; // never destroyed: a download may still run at exit
    return *lock;
}

void remember_installer(const fs::path& installer) {
    auto pending = update::lock_pending_installer();
    pending.slot = installer;
}

Response download_reply(const fs::path& installer, const core::Manifest& m, std::uint64_t size, std::string digest,
                        bool cached) {
    update::DownloadReply reply;
    reply.path = installer.string();
    reply.version = m.version;
    reply.size = size;
    reply.sha256 = std::move(digest);
    reply.cached = cached;
    return value_reply(200, reply, kSortedReplyForm);
}

// The installer already on disk, when its length is the manifest's size and its digest matches.
std::optional<std::string> verified_copy(const fs::path& installer, const core::Manifest& m) {
    std::error_code ec;
    if (m.size == 0 || !fs::exists(installer, ec)) return std::nullopt;
    const auto length = fs::file_size(installer, ec);
    if (ec || length != m.size) return std::nullopt;
    auto digest = update::sha256_of_file(installer);
    if (!digest || !update::same_digest(*digest, m.sha256)) return std::nullopt;
    return std::move(digest).value();
}

} // namespace

asio::awaitable<Response> update_download(ServerState& state, Request&) {
    auto fetched = co_await update::fetch_manifest(state.http);
    if (!fetched) co_return error_reply(502, fetched.error());
    const core::Manifest m = std::move(fetched).value();

    if (!update::is_newer_version(m.version, update::kProgramVersion))
        co_return error_reply(400, "当前已是最新版本，无需下载");
    if (!update::is_trusted_download_url(m.download_url) || m.sha256.size() != 64)
        co_return error_reply(400, "更新清单未提供受信任的安装包地址或校验值");
    const auto name = update::installer_file_name(m.download_url);
    if (!name) co_return error_reply(400, "安装包文件名不合法");

    auto turn = co_await download_turn().lock();

    const fs::path folder = state.store->data_dir() / "updates";
    const fs::path installer = folder / *name;
    const fs::path part = folder / (*name + ".part");

    auto made = co_await run_blocking(state, [&]() -> std::optional<std::string> {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return ec.message();
        return std::nullopt;
    });
    if (made) co_return error_reply(500, "无法创建更新目录：" + *made);

    auto reused = co_await run_blocking(state, [&] { return verified_copy(installer, m); });
    if (reused) {
        remember_installer(installer);
        co_return download_reply(installer, m, m.size, std::move(*reused), true);
    }
    co_await run_blocking(state, [&] { update::remove_part_file(part); });

    core::HttpRequest request;
    request.url = m.download_url;
    request.timeout = kDownloadLimit;
    auto opened = co_await state.transfer_http.open(std::move(request));
    if (!opened) co_return error_reply(502, "下载安装包失败：" + opened.error().describe());
    core::HttpStream& stream = *opened;
    if (stream.status() < 200 || stream.status() > 299)
        co_return error_reply(502, "下载服务器返回状态 " + std::to_string(stream.status()));

    auto created = co_await run_blocking(state, [&] { return update::PartFile::create(part); });
    if (!created) co_return error_reply(500, "无法写入更新目录：" + created.error());
    update::PartFile file = std::move(created).value();

    auto received = co_await update::receive_installer(state, stream, file, part, m.size);
    if (!received) co_return std::move(received).error();

    auto saved = co_await run_blocking(state, [&] { return file.finish(); });
    if (!saved) co_return error_reply(500, "保存安装包失败：" + saved.error());

    if (!update::same_digest(received->sha256, m.sha256)) {
        co_await run_blocking(state, [&] { update::remove_part_file(part); });
        co_return error_reply(502, "安装包完整性校验失败（SHA-256 不匹配），已丢弃下载文件");
    }
    auto renamed = co_await run_blocking(state, [&]() -> std::optional<std::string> {
        std::error_code ec;
        fs::rename(part, installer, ec);
        if (ec) return ec.message();
        return std::nullopt;
    });
    if (renamed) co_return error_reply(500, "保存安装包失败：" + *renamed);

    remember_installer(installer);
    co_return download_reply(installer, m, received->bytes, std::move(received->sha256), false);
}

} // namespace kelvo::server
