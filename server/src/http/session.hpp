// One HTTP/1.1 connection: keep-alive request loop with limits and time-outs (Beast inside).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>

#include "kelvo/server/server.hpp"

namespace kelvo::server {

struct SessionContext {
    std::shared_ptr<ServerState> state;
    ServerLimits limits;
    std::uint16_t port = 0;
};

// Whether a connection is waiting for its next request (its first one included), and since when:
// such a connection can be closed without losing anything when descriptors run out. Written by
// the session, read by its owner; both on the connection's own thread.
struct IdleMark {
    bool idle = false;
    std::chrono::steady_clock::time_point since;
};

// Serves requests on `socket` until the client leaves, a limit is passed or the reply says
// close. Never throws: a handler's exception is answered 500 and logged. `idle`, when given,
// must outlive the session.
boost::asio::awaitable<void> run_session(boost::asio::ip::tcp::socket socket,
                                         std::shared_ptr<const SessionContext> context, IdleMark* idle = nullptr);

} // namespace kelvo::server
