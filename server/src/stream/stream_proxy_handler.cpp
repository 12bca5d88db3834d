// GET /api/stream: fetches outside media for the player; HLS playlists come back rewritten so that
// every segment, key and variant also passes through here, everything else streams through as is.
#include "common/url_parts.hpp"
#include "http/handlers.hpp"
#include "http/reply.hpp"
#include "image/image_cache.hpp"
#include "kelvo/server/server_state.hpp"
#include "kelvo/server/stream/playlist_rewrite.hpp"

#include "kelvo/core/http_client.hpp"
#include "kelvo/core/text.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <charconv>
#include <memory>

namespace kelvo::server {
namespace {

// A playlist is held whole to be rewritten; real ones are a few hundred kilobytes at most.
constexpr std::size_t kMaxPlaylistBytes = std::size_t{16} << 20;
// A rewritten playlist up to this size is answered in one piece; a larger one (a playlist of many
// short lines grows some fifty-fold) is sent in chunks of about kPlaylistChunkBytes as they are
// made, each write waiting for the player, so neither memory nor the worker is held by it.
constexpr std::size_t kWholePlaylistReplyBytes = std::size_t{1} << 20;
constexpr std::size_t kPlaylistChunkBytes = std::size_t{64} << 10;

bool is_playlist(std::string_view lower_type, std::string_view final_path, std::string_view requested) {
    return lower_type.find("mpegurl") != std::string_view::npos || final_path.ends_with(".m3u8") ||
           final_path.ends_with(".m3u") || core::lower_ascii(requested).find(".m3u8") != std::string::npos;
}

std::string media_content_type(const std::string& upstream_type, std::string_view final_path) {
    std::string lower = core::lower_ascii(upstream_type);
    std::string_view by_path = stream::media_type_for_path(final_path);
    if (upstream_type.empty() || lower.rfind("text/", 0) == 0 ||
        (lower == "application/octet-stream" && by_path != "application/octet-stream")) {
        return std::string(by_path);
    }
    return upstream_type;
}

// The text without its leading byte-order marks (any number of them).
std::string_view without_leading_boms(std::string_view text) {
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    return text;
}

// Reads the rest of a playlist body, refusing more than the cap. A stated length is taken as
// the room to read into, so the body is held once and never copied while it grows.
asio::awaitable<Result<std::string, core::HttpError>> read_playlist(core::HttpStream& stream) {
    std::string body;
    if (auto length = stream.head().header("content-length")) {
        std::size_t stated = 0;
        auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), stated);
        if (ec == std::errc{} && end == length->data() + length->size() && stated <= kMaxPlaylistBytes)
            body.reserve(stated);
    }
    for (;;) {
        auto chunk = co_await stream.read();
        if (!chunk) co_return err(std::move(chunk.error()));
        if (!*chunk) co_return body;
        if (body.size() + (*chunk)->size() > kMaxPlaylistBytes) {
            core::HttpError too_large;
            too_large.kind = core::HttpErrorKind::body;
            too_large.url = stream.head().final_url;
            too_large.detail = "playlist larger than the proxy's cap";
            co_return err(std::move(too_large));
        }
        body += **chunk;
    }
}

// A playlist body and its rewriter, kept together for as long as its reply is being sent.
struct Playlist {
    Playlist(std::string body_, std::string base_) : body(std::move(body_)), base(std::move(base_)) {}
    std::string body;
    std::string base;
    stream::PlaylistRewriter rewriter{without_leading_boms(body), base};
};

// Opens the upstream and builds the reply: a playlist read whole and rewritten, anything else
// streamed through.
// A cancellation (the player left) ends the transfer and comes back as the failed-request reply.
asio::awaitable<Response> open_upstream(ServerState& state, core::HttpRequest upstream, std::string requested) {
    co_await asio::this_coro::throw_if_cancelled(false);
    auto opened = co_await state.transfer_http.open(std::move(upstream));
    if (!opened) co_return error_reply(502, "上游媒体请求失败: " + opened.error().describe());
    auto stream = std::make_shared<core::HttpStream>(std::move(*opened));
    const core::HttpResponse& head = stream->head();
    if (head.status < 200 || head.status > 299) {
        co_return error_reply(502, "上游媒体返回 HTTP " + std::to_string(head.status));
    }

    std::string upstream_type(head.content_type());
    if (!image::is_plain_header_value(upstream_type)) upstream_type.clear();
    std::string final_path;
    if (auto final_parts = parse_url_parts(head.final_url)) final_path = core::lower_ascii(final_parts->path);

    if (is_playlist(core::lower_ascii(upstream_type), final_path, requested)) {
        auto body = co_await read_playlist(*stream);
        if (!body) co_return error_reply(502, "读取上游播放列表失败: " + body.error().describe());
        Response reply;
        reply.set("Content-Type", "application/vnd.apple.mpegurl; charset=utf-8");
        reply.set("Cache-Control", "no-store");
        reply.set("Access-Control-Allow-Origin", "*");
        reply.set("X-Content-Type-Options", "nosniff");
        // The rewriter reads the body as it came (decoding each line as it goes) and the base in place.
        auto playlist = std::make_shared<Playlist>(std::move(*body), head.final_url);
        std::string first;
        playlist->rewriter.next(first, kWholePlaylistReplyBytes);
        if (playlist->rewriter.done()) {
            reply.body = std::move(first);
            co_return reply;
        }
        reply.stream = [playlist, first = std::make_shared<std::string>(std::move(first))](
                           BodyWriter& writer) -> asio::awaitable<void> {
            std::string chunk = std::move(*first);
            while (!chunk.empty()) {
                if (!co_await writer.write(chunk)) co_return;
                chunk.clear();
                playlist->rewriter.next(chunk, kPlaylistChunkBytes);
            }
        };
        co_return reply;
    }

    Response reply;
    reply.status = head.status;
    reply.set("Content-Type", media_content_type(upstream_type, final_path));
    reply.set("Cache-Control", "no-store");
    reply.set("Access-Control-Allow-Origin", "*");
    for (std::string_view name : {"Content-Length", "Content-Range", "Accept-Ranges"}) {
        if (auto value = head.header(name); value && image::is_plain_header_value(*value)) {
            reply.set(name, std::string(*value));
        }
    }
    reply.set("X-Content-Type-Options", "nosniff");
    // The body goes on chunk by chunk: each write waits for the player's socket, and the upstream
    // transfer pauses while we do not read, so a slow player slows the upstream down and a player
    // that leaves ends the transfer (the stream is dropped with this function).
    reply.stream = [stream](BodyWriter& writer) -> asio::awaitable<void> {
        for (;;) {
            auto chunk = co_await stream->read();
            if (!chunk) {
                // The upstream broke off: the player must see a cut body, never a whole one.
                writer.abort();
                co_return;
            }
            if (!*chunk) co_return;
            if (!co_await writer.write(**chunk)) co_return;
        }
    };
    co_return reply;
}

} // namespace

asio::awaitable<Response> stream_proxy_handler(ServerState& state, Request& request) {
    auto query = read_query(request);
    if (!query) co_return std::move(query.error());
    auto found = query->find("url");
    if (found == query->end()) co_return error_reply(400, "缺少 url 参数");
    const std::string& requested = found->second;

    std::string_view trimmed = core::trim_white_space(requested);
    auto target = trimmed.empty() ? std::nullopt : parse_url_parts(trimmed);
    if (!target && is_hostless_absolute_url(trimmed)) co_return error_reply(400, "仅支持 http/https 媒体地址");
    if (!target) co_return error_reply(400, "无效的 url");
    if (target->scheme != "http" && target->scheme != "https") {
        co_return error_reply(400, "仅支持 http/https 媒体地址");
    }

    core::HttpRequest upstream;
    upstream.url = target->normalized;
    upstream.headers = {
        {"User-Agent", std::string(core::kBrowserUserAgent)},
        {"Accept", "*/*"},
        {"Referer", target->scheme + "://" + target->host + "/"},
    };
    if (auto range = request.header("Range"); range && image::is_plain_header_value(*range)) {
        upstream.headers.emplace_back("Range", std::string(*range));
    }

    // Until the reply starts, the player's connection is watched beside the upstream: a player that
    // hangs up while the upstream has not answered (or sends a playlist slowly) drops the transfer
    // at once instead of holding its connection and ours for as long as the upstream stays silent.
    if (!request.client_departure) co_return co_await open_upstream(state, std::move(upstream), requested);
    auto executor = co_await asio::this_coro::executor;
    auto opening = open_upstream(state, std::move(upstream), requested);
    auto [order, failure, reply, departure_failure] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, std::move(opening), asio::deferred),
            asio::co_spawn(executor, request.client_departure(), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    // When the player has gone, `reply` is the cancelled opening's own failure, sent to nobody.
    if (failure) std::rethrow_exception(failure);
    co_return std::move(reply);
}

} // namespace kelvo::server
