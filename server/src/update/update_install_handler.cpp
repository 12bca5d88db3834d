// POST /api/update/install: start the verified installer, then end the program.
#include "http/handlers.hpp"
#include "http/reply.hpp"
#include "kelvo/server/async_lock.hpp"
#include "kelvo/server/server_state.hpp"
#include "kelvo/server/update.hpp"
#include "state/blocking.hpp"

#include "update/installer_process.hpp"
#include "update/update_replies.hpp"

#include <spdlog/spdlog.h>

#include <filesystem>
#include <sys/stat.h>

namespace kelvo::server {
namespace {

namespace fs = std::filesystem;

// Install requests take turns; once an installer has started, later ones start no second one.
struct InstallTurn {
    AsyncLock lock;
    bool started = false; // guarded by `lock`
};
InstallTurn& install_turn() {
    static auto* turn = new InstallTurn; // never destroyed: the process ends from another thread
    return *turn;
}

Response installing_reply() { return value_reply(200, update::InstallReply{}, kSortedReplyForm); }

} // namespace

asio::awaitable<Response> update_install(ServerState& state, Request&) {
    if (state.mode != "desktop") co_return error_reply(400, "在线安装仅在桌面版中可用");
    std::optional<fs::path> installer;
    {
        auto pending = update::lock_pending_installer();
        installer = pending.slot;
    }
    if (!installer) co_return error_reply(400, "安装包尚未下载完成");

    InstallTurn& turn = install_turn();
    auto guard = co_await turn.lock.lock();
    if (turn.started) co_return installing_reply();

    auto started = co_await run_blocking(state, [&]() -> std::optional<Result<Unit>> {
        struct stat metadata {};
        if (::stat(installer->c_str(), &metadata) != 0) return std::nullopt;
        return update::start_installer(*installer);
    });
    if (!started) co_return error_reply(400, "安装包已被清理，请重新下载");
    if (!*started) co_return error_reply(500, "无法启动安装程序：" + started->error());

    turn.started = true;
    spdlog::info("installer started: {}", installer->string());
    update::exit_after_delay();
    co_return installing_reply();
}

} // namespace kelvo::server
