// Fetching and reading the update manifest.
#include "kelvo/server/update.hpp"

#include "kelvo/core/clock.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace kelvo::server::update {
namespace {

namespace asio = boost::asio;

constexpr auto kManifestRequestLimit = std::chrono::seconds(10);
constexpr auto kManifestHeadLimit = std::chrono::seconds(12);
constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;

// The body as text: a byte-order mark decides the encoding where present, else the charset of
// the Content-Type (UTF-8 when none or unknown).
std::string decode_manifest(std::string_view bytes, std::string_view content_type) {
    if (bytes.starts_with("\xEF\xBB\xBF")) return core::utf8_lossy(bytes.substr(3));
    if (bytes.starts_with("\xFF\xFE")) return core::decode_text(bytes.substr(2), "text/plain; charset=utf-16le");
    if (bytes.starts_with("\xFE\xFF")) return core::decode_text(bytes.substr(2), "text/plain; charset=utf-16be");
    return core::decode_text(bytes, content_type);
}

asio::awaitable<std::optional<Result<core::HttpStream, core::HttpError>>> open_optional(const core::HttpClient& http,
                                                                                        core::HttpRequest request) {
    co_return co_await http.open(std::move(request));
}

} // namespace

asio::awaitable<Result<core::Manifest>> fetch_manifest(const core::HttpClient& http) {
    using namespace asio::experimental::awaitable_operators;
    core::HttpRequest request;
    request.url = update_manifest_url() + "?t=" + std::to_string(core::unix_seconds());
    request.headers = {{"Cache-Control", "no-cache, no-store"}};
    request.timeout = kManifestRequestLimit;

    asio::steady_timer timer(co_await asio::this_coro::executor, kManifestHeadLimit);
    auto raced = co_await (open_optional(http, request) || timer.async_wait(asio::use_awaitable));
    if (raced.index() == 1) co_return err(std::string("检查更新超时，请检查网络后重试"));
    auto opened = std::move(*std::get<0>(raced));
    if (!opened) {
        spdlog::info("update manifest request failed: {}", opened.error().detail);
        co_return err("无法连接更新服务器：" + opened.error().describe());
    }
    core::HttpStream& stream = *opened;
    if (stream.status() < 200 || stream.status() > 299) {
        co_return err("更新服务器返回异常状态 " + std::to_string(stream.status()));
    }

    std::string bytes;
    for (;;) {
        auto chunk = co_await stream.read();
        if (!chunk) co_return err("读取更新清单失败：" + chunk.error().describe());
        if (!*chunk) break;
        // One small document: anything larger is no manifest, and is not read on.
        if (bytes.size() + (*chunk)->size() > kMaxManifestBytes) {
            co_return err("更新清单格式错误：" + std::string("manifest larger than 1 MiB"));
        }
        bytes += **chunk;
    }

    std::string text = decode_manifest(bytes, stream.head().content_type());
    bytes = std::string(); // the text alone is read on
    auto manifest = core::read_json<core::Manifest>(text);
    if (!manifest) co_return err("更新清单格式错误：" + manifest.error().located());
    const auto parts = parse_version(manifest->version);
    if (std::all_of(parts.begin(), parts.end(), [](std::uint64_t p) { return p == 0; })) {
        co_return err(std::string("更新清单缺少有效版本号"));
    }
    co_return std::move(manifest).value();
}

} // namespace kelvo::server::update
