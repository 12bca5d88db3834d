// Benchmark: the outbound client (curl thread + awaitables) against plain blocking curl on the same
// loopback fixture, in the same run: small requests one by one and 64 at a time, and a streamed body.
#include "kelvo/core/http_client.hpp"
#include "kelvo/test/fixture_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr int kRequests = 3000;
constexpr int kParallel = 64;
// The braces make the left operand 64 bits wide before the shift. 512 << 20 is 536,870,912 bytes,
// the exact count both stream measures must reach to report a rate.
constexpr std::uint64_t kStreamBytes = std::uint64_t{512} << 20;

// Write callback for curl: it drops the data and adds its length to the std::uint64_t behind
// `counter`, so WRITEDATA must point to that type.
std::size_t count_bytes(char*, std::size_t size, std::size_t n, void* counter) {
    *static_cast<std::uint64_t*>(counter) += size * n;
    // curl takes any other return value as a write error and ends the transfer.
    return size * n;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Blocking curl with one reused handle (keep-alive): the reference.
double direct_requests_per_second(const std::string& url, int n) {
    CURL* h = curl_easy_init();
    std::uint64_t got = 0;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, count_bytes);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &got);
    auto start = Clock::now();
    for (int i = 0; i < n; ++i) curl_easy_perform(h);
    double s = seconds_since(start);
    curl_easy_cleanup(h);
    return n / s;
}

// Megabytes here are 1e6 bytes, so a full body of 536.9 MB in 0.5 s gives about 1074. A body of
// any other length gives 0 instead of a rate.
double direct_stream_mb_per_second(const std::string& url) {
    CURL* h = curl_easy_init();
    std::uint64_t got = 0;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, count_bytes);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &got);
    // The option is read as a long through varargs, hence the L suffix.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 64L * 1024);
    auto start = Clock::now();
    curl_easy_perform(h);
    double s = seconds_since(start);
    curl_easy_cleanup(h);
    return got == kStreamBytes ? (got / 1e6) / s : 0;
}

// `n` fetches one after another, each awaited before the next.
asio::awaitable<void> fetch_in_turn(kelvo::core::HttpClient client, std::string url, int n, int& ok) {
    for (int i = 0; i < n; ++i) {
        // Built anew each round, because the fetch is given the request by move.
        kelvo::core::HttpRequest req;
        req.url = url;
        auto r = co_await client.fetch(std::move(req));
        if (r && r->status == 200) ++ok;
    }
}

// Each lane is a coroutine with one request in flight. They all run on the single thread inside
// ctx.run(), so they share `ok` without a lock.
double client_requests_per_second(const kelvo::core::HttpClient& client, const std::string& url, int lanes, int n) {
    asio::io_context ctx;
    int ok = 0;
    auto start = Clock::now();
    for (int i = 0; i < lanes; ++i) asio::co_spawn(ctx, fetch_in_turn(client, url, n / lanes, ok), asio::detached);
    ctx.run();
    double s = seconds_since(start);
    // The division rounds down: 3000 requests over 64 lanes are 46 each, 2944 in all, and that is
    // the number `ok` must match. One failed or non-200 reply makes the result 0.
    return ok == n / lanes * lanes ? ok / s : 0;
}

// The client and URL are taken by value so that the coroutine frame owns them across suspensions.
// `got` is a reference and must outlive the run.
asio::awaitable<void> drain(kelvo::core::HttpClient client, std::string url, std::uint64_t& got) {
    kelvo::core::HttpRequest req;
    req.url = std::move(url);
    auto s = co_await client.open(std::move(req));
    if (!s) co_return;
    for (;;) {
        auto chunk = co_await s->read();
        // A failed read and the end of the body both stop here; the caller tells them apart by the
        // byte count.
        if (!chunk || !*chunk) co_return;
        got += (*chunk)->size();
    }
}

double client_stream_mb_per_second(const kelvo::core::HttpClient& client, const std::string& url) {
    asio::io_context ctx;
    std::uint64_t got = 0;
    auto start = Clock::now();
    asio::co_spawn(ctx, drain(client, url, got), asio::detached);
    ctx.run();
    double s = seconds_since(start);
    return got == kStreamBytes ? (got / 1e6) / s : 0;
}

} // namespace

int main() {
    kelvo::test::FixtureServer site;
    // 2048 spaces before the braces make a body of 2050 bytes that is still valid JSON.
    site.route("/small", kelvo::test::FixtureReply::json(std::string(2048, ' ') + "{}"));
    kelvo::test::FixtureReply big;
    big.generated_bytes = kStreamBytes;
    big.chunk_size = 256 * 1024;
    site.route("/big", big);
    const std::string small = site.url("/small"), large = site.url("/big");
    auto client = kelvo::core::build_transfer_client();

    client_requests_per_second(client, small, 1, 100); // warm the pool
    double ref_seq = direct_requests_per_second(small, kRequests);
    double seq = client_requests_per_second(client, small, 1, kRequests);
    std::printf("small GETs one by one: client %.0f req/s, blocking curl %.0f req/s, ratio %.2f\n", seq, ref_seq,
                seq / ref_seq);
    double par = client_requests_per_second(client, small, kParallel, kRequests);
    std::printf("small GETs %d at a time: client %.0f req/s, ratio to blocking curl one by one %.2f\n", kParallel, par,
                par / ref_seq);
    double ref_stream = direct_stream_mb_per_second(large);
    double stream = client_stream_mb_per_second(client, large);
    std::printf("%llu MiB streamed: client %.0f MB/s, blocking curl %.0f MB/s, ratio %.2f\n",
                static_cast<unsigned long long>(kStreamBytes >> 20), stream, ref_stream, stream / ref_stream);
    return 0;
}
