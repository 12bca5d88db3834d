// The curl thread: runs queued commands, drives the multi handle and reports finished transfers.
#include "curl_loop.hpp"

#include <spdlog/spdlog.h>

#include <pthread.h>

namespace kelvo::core::detail {

namespace {
// Idle connections kept per client pool. curl has no per-host cap; its default (four per running
// transfer) would drop the pool to four after a burst, so a fixed size is set.
constexpr long kMaxPooledConnections = 64;
} // namespace

CurlLoop& CurlLoop::get() {
    // Never destroyed: transfers may finish on the curl thread after static destruction began.
    static CurlLoop* loop = new CurlLoop();
    return *loop;
}

CurlLoop::CurlLoop() {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("curl_global_init failed");
    multi_ = curl_multi_init();
    if (!multi_) throw std::runtime_error("curl_multi_init failed");
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxPooledConnections);
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), "kelvo-curl");
    thread_.detach();
}

void CurlLoop::post(std::function<void()> fn) {
    {
        std::lock_guard lock(m_);
        queue_.push_back(std::move(fn));
    }
    curl_multi_wakeup(multi_);
}

void CurlLoop::add(CURL* easy, CURLSH* share, std::shared_ptr<LoopTransfer> t) {
    // The share handle is touched only here, on this thread: it has no lock callbacks.
    curl_easy_setopt(easy, CURLOPT_SHARE, share);
    CURLMcode rc = curl_multi_add_handle(multi_, easy);
    if (rc != CURLM_OK) {
        // on_done still reads the handle's info.
        t->on_done(CURLE_FAILED_INIT);
        curl_easy_cleanup(easy);
        return;
    }
    running_.emplace(easy, std::move(t));
}

void CurlLoop::remove(CURL* easy, const LoopTransfer* owner) {
    auto it = running_.find(easy);
    if (it == running_.end() || it->second.get() != owner) return;
    auto keep = std::move(it->second);
    running_.erase(it);
    curl_multi_remove_handle(multi_, easy);
    curl_easy_cleanup(easy);
}

void CurlLoop::resume(CURL* easy, const LoopTransfer* owner) {
    auto it = running_.find(easy);
    if (it != running_.end() && it->second.get() == owner) curl_easy_pause(easy, CURLPAUSE_CONT);
}

void CurlLoop::release_share(CURLSH* share) {
    if (curl_share_cleanup(share) != CURLSHE_OK) spdlog::warn("curl share handle still in use at release");
}

void CurlLoop::finish(CURL* easy, CURLcode code) {
    auto it = running_.find(easy);
    if (it == running_.end()) return;
    auto t = std::move(it->second);
    running_.erase(it);
    curl_multi_remove_handle(multi_, easy);
    try {
        t->on_done(code);
    } catch (const std::exception& e) {
        spdlog::error("curl transfer completion failed: {}", e.what());
    } catch (...) {
        spdlog::error("curl transfer completion failed: unknown exception");
    }
    curl_easy_cleanup(easy);
}

void CurlLoop::run() {
    std::vector<std::function<void()>> work;
    for (;;) {
        {
            std::lock_guard lock(m_);
            work.swap(queue_);
        }
        for (auto& fn : work) {
            try {
                fn();
            } catch (const std::exception& e) {
                spdlog::error("curl thread command failed: {}", e.what());
            } catch (...) {
                spdlog::error("curl thread command failed: unknown exception");
            }
        }
        work.clear();
        int running = 0;
        curl_multi_perform(multi_, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
            if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
        }
        // Waits for socket activity, curl's next timer, or a wakeup from post().
        curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
}

} // namespace kelvo::core::detail
