// fetch_text: a GET whose 2xx body is returned as UTF-8 text, with the user-facing failure texts.
#include "kelvo/core/http_client.hpp"

namespace kelvo::core {

asio::awaitable<Result<std::string, std::string>> fetch_text(const HttpClient& client, std::string url) {
    HttpRequest req;
    req.url = std::move(url);
    req.headers = {{"Accept", "*/*"}};
    auto opened = co_await client.open(std::move(req));
    if (!opened) co_return err("请求失败: " + opened.error().describe());
    HttpStream stream = std::move(*opened);
    const int status = stream.status();
    // A failing status is reported without reading its body.
    if (status < 200 || status > 299) co_return err("上游返回 HTTP " + std::to_string(status));
    std::string body;
    const std::size_t cap = client.config().max_body_bytes;
    for (;;) {
        auto chunk = co_await stream.read();
        if (!chunk) co_return err("读取失败: " + chunk.error().describe());
        if (!*chunk) break;
        if (body.size() + (*chunk)->size() > cap) {
            HttpError e{HttpErrorKind::body, stream.head().final_url, false, false, "body over the cap"};
            co_return err("读取失败: " + e.describe());
        }
        body += **chunk;
    }
    co_return utf8_lossy(body);
}

} // namespace kelvo::core
