// The cache tab's routes: statistics, clearing, opening the folder and choosing another one.
#include "cache/cache_replies.hpp"
#include "common/cache_entries.hpp"
#include "common/process.hpp"
#include "http/handlers.hpp"
#include "http/reply.hpp"
#include "kelvo/server/server_state.hpp"
#include "state/blocking.hpp"

#include "kelvo/core/http_client.hpp"
#include "kelvo/core/store.hpp"
#include "kelvo/core/text.hpp"

namespace kelvo::server {
namespace fs = std::filesystem;
namespace {

// The folder chooser's title, as the cache tab names it.
constexpr std::string_view kPickTitle = "选择 Kelvora 图片缓存目录";

std::string path_text(const fs::path& p) { return core::utf8_lossy(p.native()); }

// Walks the cache folder on disk, so the handlers call it only inside run_blocking.
CacheInfo image_cache_stats(const core::Store& store) {
    CacheInfo info;
    fs::path dir = store.image_cache_dir();
    info.dir = path_text(dir);
    // The default is reported even while another folder is in use, so a client can show both.
    info.default_dir = path_text(store.data_dir() / "imgcache");
    // A setting of nothing but white space counts as not custom.
    info.custom = !core::trim_white_space(store.settings_snapshot().cache_dir).empty();
    const CacheCount count = count_cache_files(dir);
    info.exists = count.exists;
    info.files = count.files;
    info.bytes = count.bytes;
    return info;
}

} // namespace

asio::awaitable<Response> cache_info_handler(ServerState& state, Request&) {
    auto info = co_await run_blocking(state, [&] { return image_cache_stats(*state.store); });
    co_return value_reply(200, info);
}

asio::awaitable<Response> cache_clear_handler(ServerState& state, Request&) {
    // Removal and counting share one job in this order, so the statistics describe the folder
    // after clearing, including any file that could not be removed.
    auto [removed, info] = co_await run_blocking(state, [&] {
        std::uint64_t n = remove_cache_files(state.store->image_cache_dir());
        return std::pair{n, image_cache_stats(*state.store)};
    });
    co_return value_reply(200, CacheClearReply{info, removed}, kSortedReplyForm);
}

asio::awaitable<Response> cache_open_handler(ServerState& state, Request&) {
    fs::path dir = state.store->image_cache_dir();
    auto opened = co_await run_blocking(state, [&]() -> Result<Unit, std::string> {
        // Created first, because a cache folder that does not exist yet could not be opened.
        std::error_code ec = create_cache_folder(dir);
        if (ec) return err("无法创建缓存目录: " + ec.message());
        auto started = spawn_detached({"xdg-open", dir.native()});
        if (!started) return err("无法打开目录: " + started.error());
        return Unit{};
    });
    if (!opened) co_return error_reply(500, opened.error());
    co_return value_reply(200, CacheOpenReply{path_text(dir)}, kSortedReplyForm);
}

// Only returns the chosen path and saves nothing: the cache folder changes when the settings are
// stored. The job holds a thread of the blocking pool until the dialog closes.
asio::awaitable<Response> cache_pick_handler(ServerState& state, Request&) {
    // Starts as an empty error only so that the result can be declared outside the try block and
    // read after it.
    Result<std::string> chosen = err(std::string());
    try {
        chosen = co_await run_blocking(state, [] {
            return run_capturing_output(
                {"zenity", "--file-selection", "--directory", "--title=" + std::string(kPickTitle)});
        });
    } catch (const std::exception& e) {
        // An exception thrown by the job becomes a 500 reply here instead of leaving the handler.
        co_return error_reply(500, std::string("目录选择任务失败: ") + e.what());
    }
    if (!chosen) co_return error_reply(500, "无法打开目录选择器: " + chosen.error());
    // The chooser ends its output with a line break, so "/data/img\n" becomes "/data/img".
    std::string text(core::trim_white_space(core::utf8_lossy(*chosen)));
    CachePickReply reply;
    // Empty output is no error: `dir` keeps its initial state and the reply is still 200.
    if (!text.empty()) reply.dir = std::move(text);
    co_return value_reply(200, reply, kSortedReplyForm);
}

} // namespace kelvo::server
