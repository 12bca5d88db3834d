// The embedded server started for a test on a free port with a fresh data folder, and a small
// blocking HTTP/1.1 client to talk to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kelvo/server/server.hpp"
#include "kelvo/server/server_state.hpp"

namespace kelvo::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A folder under the system's temporary folder, removed with everything in it at destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// One reply as read off the wire.
struct HttpReply {
    int status = 0;
    Headers headers;  // names as sent, in order
    std::string body; // de-chunked
    // First value of a header (case-insensitive name).
    std::optional<std::string> header(std::string_view name) const;
    // How many times a header occurs.
    std::size_t header_count(std::string_view name) const;
};

// One keep-alive connection to 127.0.0.1:port. Every call waits at most `timeout`.
class HttpConnection {
  public:
    explicit HttpConnection(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Sends a request with Host 127.0.0.1:port (unless `headers` names a Host), Content-Length
    // when there is a body, and reads the reply.
    HttpReply request(std::string_view method, std::string_view target, const Headers& headers = {},
                      std::string_view body = {});
    // Sends bytes as they are.
    void send_raw(std::string_view bytes);
    // Reads one reply; throws on time-out or a closed connection before a whole reply.
    HttpReply read_reply();
    // Reads at least `n` raw bytes (reply head included); fewer only when the server closes.
    std::string read_bytes(std::size_t n);
    // True when the server closes the connection (end of stream) within `wait`.
    bool closed_by_peer(std::chrono::milliseconds wait);

  private:
    bool fill(); // reads more into the buffer; false at end of stream
    std::uint16_t port_;
    std::chrono::milliseconds timeout_;
    int fd_ = -1;
    std::string buffer_;
};

// Throws when a JSON reply is not in the one written form of every JSON reply (compact, keys as
// written, texts and numbers as the tree writer spells them). TestServer requests check each reply.
void check_json_reply_form(const HttpReply& reply);

struct TestServerOptions {
    // Files written into the data folder before the server starts (name -> content); a name may
    // hold folders ("updates/x"), which are made.
    std::map<std::string, std::string> files;
    std::string mode = "desktop";
    kelvo::server::ServerLimits limits;
};

// The embedded server on 127.0.0.1:<free port> with a fresh data folder; stopped at destruction.
class TestServer {
  public:
    explicit TestServer(TestServerOptions options = {});
    ~TestServer();

    std::uint16_t port() const { return server_->port(); }
    std::string origin() const; // "http://127.0.0.1:PORT"
    const std::filesystem::path& data_dir() const { return home_.path(); }
    kelvo::server::ServerState& state() const { return *server_->state(); }

    // One request on a fresh connection.
    HttpReply request(std::string_view method, std::string_view target, const Headers& headers = {},
                      std::string_view body = {}) const;
    HttpReply get(std::string_view target, const Headers& headers = {}) const {
        return request("GET", target, headers);
    }
    // A request with a JSON body (Content-Type: application/json).
    HttpReply send_json(std::string_view method, std::string_view target, std::string_view json) const;

    void stop() { server_->stop(); }

  private:
    TempDir home_;
    std::unique_ptr<kelvo::server::RunningServer> server_;
};

} // namespace kelvo::test
