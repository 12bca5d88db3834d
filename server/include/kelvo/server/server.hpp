// Starting the embedded local server on its own thread "kelvo-http".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "kelvo/core/result.hpp"
#include "kelvo/server/server_config.hpp"

namespace kelvo::server {

struct ServerState;

struct StartedServer {
    std::uint16_t port = 0; // the port actually bound (another one when the asked one was taken)
    std::thread thread;     // "kelvo-http"; never joined, ends with the process
};

struct StartError {
    enum class Kind { Runtime, Bind, TimedOut };
    Kind kind = Kind::Bind;
    std::string text; // the system's message, or "内嵌服务启动超时"
};

// The body limit of POST /api/import (see ServerLimits).
inline constexpr std::size_t kMaxBackupBody = 48 * 1024 * 1024;

// What one connection may cost the server.
struct ServerLimits {
    // A connection that sends nothing (no request, or a request head that never ends) this
    // long is closed; a body gets the same time again.
    std::chrono::milliseconds idle_timeout{30'000};
    // Writing one piece of a reply to a client that does not read: the connection is dropped.
    std::chrono::milliseconds write_timeout{90'000};
    std::size_t header_limit = 32 * 1024;     // request line and headers; above: 431
    std::size_t body_limit = 2 * 1024 * 1024; // above: the body is not kept (413 from the body reader)
    // The body limit of POST /api/import, which takes a whole backup: the largest the export can
    // write is about 39 MiB (120 history entries and 500 favourites with every text at its 4 KiB
    // limit, 24.8 MiB; settings up to 2 MiB; sources up to 12 MiB).
    std::size_t backup_body_limit = kMaxBackupBody;
};

// The body limit of one request, by its method and target.
std::size_t body_limit_for(const ServerLimits& limits, std::string_view method, std::string_view target);

// Starts the server thread and waits at most 20 s for its ready report. The server builds its
// state, binds 127.0.0.1:port (any free port, with a warning, when that fails and port is not 0),
// reports the bound port and serves for the rest of the process's life.
Result<StartedServer, StartError> start_embedded_server(ServerConfig config, std::string mode, std::uint16_t port);

// The same server with an owner that can stop it: kelvo-serve and the tests use it.
class RunningServer {
  public:
    struct Runtime;
    RunningServer(std::shared_ptr<Runtime> runtime, std::uint16_t port, std::thread thread);
    RunningServer(const RunningServer&) = delete;
    RunningServer& operator=(const RunningServer&) = delete;
    ~RunningServer(); // stop()

    std::uint16_t port() const { return port_; }
    // The shared state (tests move its clock or look into its caches).
    const std::shared_ptr<ServerState>& state() const;
    // Stops accepting, cancels every connection (and what its handler awaits), waits briefly for
    // them to end and joins the server's threads. Idempotent.
    void stop();
    // Gives up ownership: the server then runs until the process ends.
    StartedServer detach();

  private:
    std::shared_ptr<Runtime> runtime_;
    std::uint16_t port_;
    std::thread thread_;
};

// As start_embedded_server, keeping the right to stop the server.
Result<std::unique_ptr<RunningServer>, StartError> start_local_server(ServerConfig config, std::string mode,
                                                                      std::uint16_t port, ServerLimits limits = {});

} // namespace kelvo::server
