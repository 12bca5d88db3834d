// Programs the server starts must not inherit its listening socket or its client connections:
// a folder opener or a web-view helper that lives on would otherwise keep the port taken.
#include "kelvo/test/test_server.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Inodes of the sockets whose local port is `port` (the listener and accepted connections).
std::set<std::string> socket_inodes_on_port(std::uint16_t port) {
    std::set<std::string> inodes;
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line); // header
    char want[8];
    std::snprintf(want, sizeof want, "%04X", port);
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
        row >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
        if (local.size() > 5 && local.substr(local.size() - 4) == want) inodes.insert(inode);
    }
    return inodes;
}

// The socket inodes a freshly exec'd child holds open, inherited from this process.
std::set<std::string> inherited_socket_inodes() {
    int out[2];
    if (::pipe(out) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::execl("/bin/sh", "sh", "-c", "for f in /proc/$$/fd/*; do readlink \"$f\"; done", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    std::set<std::string> inodes;
    std::istringstream lines(text);
    std::string link;
    while (std::getline(lines, link)) {
        if (link.rfind("socket:[", 0) == 0) inodes.insert(link.substr(8, link.size() - 9));
    }
    return inodes;
}

TEST(SocketInheritance, ListenerAndConnectionsAreCloseOnExec) {
    kelvo::test::TestServer server;
    kelvo::test::HttpConnection keep_alive(server.port());
    ASSERT_EQ(keep_alive.request("GET", "/api/status").status, 200);

    auto server_sockets = socket_inodes_on_port(server.port());
    ASSERT_GE(server_sockets.size(), 2u) << "expected the listener and one accepted connection";
    for (const auto& inode : inherited_socket_inodes()) {
        EXPECT_EQ(server_sockets.count(inode), 0u) << "a child inherited server socket " << inode;
    }
}

} // namespace
