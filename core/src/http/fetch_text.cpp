// fetch_text: a GET whose 2xx body is returned as UTF-8 text, whole or line by line as it
// arrives, with the user-facing failure texts.
#include "kelvo/core/http_client.hpp"

namespace kelvo::core {

asio::awaitable<Result<Unit, std::string>> fetch_text_lines(const HttpClient& client, std::string url,
                                                            std::function<void(std::string_view)> on_text) {
    HttpRequest req;
    req.url = std::move(url);
    req.headers = {{"Accept", "*/*"}};
    auto opened = co_await client.open(std::move(req));
    if (!opened) co_return err("请求失败: " + opened.error().describe());
    HttpStream stream = std::move(*opened);
    const int status = stream.status();
    // A failing status is reported without reading its body.
    if (status < 200 || status > 299) co_return err("上游返回 HTTP " + std::to_string(status));
    LineTextDecoder decoder;
    std::size_t read = 0;
    const std::size_t cap = client.config().max_body_bytes;
    for (;;) {
        auto chunk = co_await stream.read();
        if (!chunk) co_return err("读取失败: " + chunk.error().describe());
        if (!*chunk) break;
        if (read + (*chunk)->size() > cap) {
            HttpError e{HttpErrorKind::body, stream.head().final_url, false, false, "body over the cap"};
            co_return err("读取失败: " + e.describe());
        }
        read += (*chunk)->size();
        if (const auto text = decoder.add(**chunk); !text.empty()) on_text(text);
    }
    if (const auto text = decoder.finish(); !text.empty()) on_text(text);
    co_return Unit{};
}

asio::awaitable<Result<std::string, std::string>> fetch_text(const HttpClient& client, std::string url) {
    std::string text;
    auto read = co_await fetch_text_lines(client, std::move(url), [&text](std::string_view piece) { text += piece; });
    if (!read) co_return err(std::move(read).error());
    co_return text;
}

} // namespace kelvo::core
