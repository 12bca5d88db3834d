// GET /api/img: serves outside images from the disk cache, fetching and storing them on a miss.
#include "common/cache_entries.hpp"
#include "common/url_parts.hpp"
#include "http/handlers.hpp"
#include "http/reply.hpp"
#include "image/image_cache.hpp"
#include "kelvo/server/server_state.hpp"
#include "state/blocking.hpp"

#include "kelvo/core/http_client.hpp"
#include "kelvo/core/store.hpp"
#include "kelvo/core/text.hpp"

#include <chrono>

namespace kelvo::server {
namespace {

constexpr std::size_t kMaxImageBytes = 15'728'640;
constexpr auto kImageRequestLimit = std::chrono::seconds(18);
constexpr std::string_view kImageAccept = "image/avif,image/webp,image/apng,image/*,*/*;q=0.8";

// One image client for the whole server: browser identity, 18 s for a whole fetch, 5 redirects.
// Shared across misses so that posters from one host reuse their connection.
const core::HttpClient& image_client() {
    // Built on the first call and kept for the life of the process; initialization of a function's
    // static runs once even when several threads arrive together.
    static const core::HttpClient client([] {
        core::HttpClientConfig config = core::with_browser_user_agent({});
        config.request_timeout = kImageRequestLimit;
        config.max_redirects = 5;
        config.max_body_bytes = kMaxImageBytes;
        return config;
    }());
    return client;
}

// Both cache hits and fresh fetches end here, so a type read back from disk is also checked before
// it becomes a header. The max-age of 604800 seconds is 7 days.
Response image_reply(std::string bytes, const std::string& type) {
    if (!image::is_header_field_value(type)) return error_reply(500, "构造图片响应失败");
    Response reply;
    reply.set("Content-Type", type);
    reply.set("Cache-Control", "public, max-age=604800, immutable");
    reply.set("Access-Control-Allow-Origin", "*");
    reply.set("X-Content-Type-Options", "nosniff");
    reply.body = std::move(bytes);
    return reply;
}

struct Fetched {
    std::string bytes;
    std::string type;
};

// Fetches the image, stopping as soon as the body passes the size cap.
asio::awaitable<Result<Fetched, Response>> fetch_image(const std::string& address, std::string referer) {
    core::HttpRequest request;
    request.url = address;
    request.headers = {{"Referer", std::move(referer)}, {"Accept", std::string(kImageAccept)}};
    request.timeout = kImageRequestLimit;
    auto opened = co_await image_client().open(std::move(request));
    if (!opened) co_return err(error_reply(502, "图片拉取失败: " + opened.error().describe()));
    core::HttpStream& stream = *opened;
    if (stream.status() < 200 || stream.status() > 299) {
        co_return err(error_reply(502, "图片源返回 HTTP " + std::to_string(stream.status())));
    }
    Fetched out;
    out.type = image::image_content_type(stream.head().content_type());
    for (;;) {
        auto chunk = co_await stream.read();
        if (!chunk) co_return err(error_reply(502, "图片读取失败: " + chunk.error().describe()));
        // A read that succeeds but holds no chunk marks the end of the body, unlike the failed
        // read above.
        if (!*chunk) break;
        // Tested before appending, so the buffer never grows past the cap. With 15,728,000 bytes
        // held, a chunk of 640 reaches the cap exactly and is accepted, while one of 641 ends the
        // fetch with 502.
        if (out.bytes.size() + (*chunk)->size() > kMaxImageBytes) {
            co_return err(error_reply(502, "图片体积过大"));
        }
        out.bytes += **chunk;
    }
    // An empty body counts as a failure, so it never reaches the cache write in the handler.
    if (out.bytes.empty()) co_return err(error_reply(502, "图片内容为空"));
    co_return out;
}

} // namespace

asio::awaitable<Response> image_proxy_handler(ServerState& state, Request& request) {
    auto query = read_query(request);
    if (!query) co_return std::move(query.error());
    auto found = query->find("url");
    if (found == query->end()) co_return error_reply(400, "缺少 url 参数");

    std::string address(core::trim_white_space(found->second));
    if (address.rfind("//", 0) == 0) address.insert(0, "https:");
    // Empty text skips the parser and is answered as an invalid address below.
    auto parts = address.empty() ? std::nullopt : parse_url_parts(address);
    // Checked before the general parse failure so that an absolute address with no host gets the
    // message about supported schemes.
    if (!parts && is_hostless_absolute_url(address)) co_return error_reply(400, "仅支持 http/https 图片地址");
    if (!parts) co_return error_reply(400, "无效的图片地址");
    if (parts->scheme != "http" && parts->scheme != "https") co_return error_reply(400, "仅支持 http/https 图片地址");
    if (!parts->user_info.empty()) co_return error_reply(400, "不支持的图片地址");

    // The key comes from the trimmed address with its scheme added, not from parts->normalized,
    // which is used only for the fetch. Switching to the normalized form could change the names
    // under which existing entries are looked up.
    const std::string key = image::image_cache_key(address);
    const std::filesystem::path folder = state.store->image_cache_dir();
    // The lambda may capture by reference because folder and key live in this coroutine's frame,
    // which stays suspended until the blocking work is done.
    auto hit = co_await run_blocking(state, [&] { return read_cache_entry(folder, key); });
    if (hit) co_return image_reply(std::move(hit->bytes), hit->type);

    auto fetched = co_await fetch_image(parts->normalized, image::image_referer(address));
    if (!fetched) co_return std::move(fetched.error());
    // The write must finish before the next line moves the bytes into the reply. Failed fetches
    // have already returned, so error replies are not stored.
    co_await run_blocking(state, [&] { write_cache_entry(folder, key, fetched->bytes, fetched->type); });
    co_return image_reply(std::move(fetched->bytes), fetched->type);
}

} // namespace kelvo::server
