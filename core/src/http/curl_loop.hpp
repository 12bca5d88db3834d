// The curl thread: one libcurl multi handle driven by curl_multi_poll, fed through a locked queue.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kelvo::core::detail {

// A transfer as the curl thread sees it. Everything here runs on the curl thread.
struct LoopTransfer {
    virtual ~LoopTransfer() = default;
    // The easy handle is finished (removed from the multi handle, not yet cleaned up).
    virtual void on_done(CURLcode code) = 0;
};

// Process-wide; started on first use and never stopped (clients and transfers may outlive any
// one owner, and the thread holds no resource of the program's beyond curl's own).
class CurlLoop {
  public:
    static CurlLoop& get();

    // Runs `fn` on the curl thread, soon. Thread-safe.
    void post(std::function<void()> fn);

    // Curl thread only: start `easy` (with `share` set on it) and keep `t` alive until it ends.
    void add(CURL* easy, CURLSH* share, std::shared_ptr<LoopTransfer> t);
    // Curl thread only: stop `easy` at once if it still runs for `owner`, and clean it up; on_done
    // is not called. Harmless for a handle that has ended (its address may belong to a new one).
    void remove(CURL* easy, const LoopTransfer* owner);
    // Curl thread only: continue a transfer of `owner` paused by its write callback.
    void resume(CURL* easy, const LoopTransfer* owner);
    // Curl thread only: a share handle no client uses any more.
    void release_share(CURLSH* share);

  private:
    CurlLoop();
    void run();
    void finish(CURL* easy, CURLcode code);

    CURLM* multi_ = nullptr;
    std::mutex m_;
    std::vector<std::function<void()>> queue_;
    std::unordered_map<CURL*, std::shared_ptr<LoopTransfer>> running_;
    std::thread thread_;
};

} // namespace kelvo::core::detail
