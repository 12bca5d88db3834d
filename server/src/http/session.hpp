// One HTTP/1.1 connection: keep-alive request loop with limits and time-outs (Beast inside).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>

#include "kelvo/server/server.hpp"

namespace kelvo::server {

struct SessionContext {
    std::shared_ptr<ServerState> state;
    ServerLimits limits;
    std::uint16_t port = 0;
};

// Serves requests on `socket` until the client leaves, a limit is passed or the reply says
// close. Never throws: a handler's exception is answered 500 and logged.
boost::asio::awaitable<void> run_session(boost::asio::ip::tcp::socket socket, std::shared_ptr<const SessionContext> context);

} // namespace kelvo::server
