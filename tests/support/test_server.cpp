// The embedded server for tests, a temporary data folder and a small blocking HTTP/1.1 client.
#include "kelvo/test/test_server.hpp"

#include "kelvo/core/text.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace kelvo::test {

namespace {

// Spaces and tabs at both ends and the carriage return of a header line.

} // namespace

// mkdtemp overwrites the six X's in the string itself with a unique suffix and creates the folder.
// The pattern must therefore be a writable copy, and it is the real path only after the call
// succeeds.
TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

// Uses the error_code overload so that a failed removal is dropped instead of being thrown out of
// a destructor.
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// Gives the first field of that name, compared without regard to ASCII case. nullopt means the
// field is absent, while a field sent without a value gives an empty string. Use header_count
// where a repeated field matters.
std::optional<std::string> HttpReply::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (core::iequals_ascii(n, name)) return v;
    return std::nullopt;
}

std::size_t HttpReply::header_count(std::string_view name) const {
    std::size_t count = 0;
    for (const auto& [n, v] : headers) count += core::iequals_ascii(n, name) ? 1 : 0;
    return count;
}

// Connects to the loopback address. The timeout is applied by the polls in send_raw and fill, once
// for each wait, so it does not limit a whole exchange.
HttpConnection::HttpConnection(std::uint16_t port, std::chrono::milliseconds timeout) : port_(port), timeout_(timeout) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // An exception thrown in a constructor skips the destructor, so the descriptor has to be
    // closed here by hand.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd_);
        throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
    }
    // With Nagle's algorithm off, small writes such as a request sent in pieces through send_raw
    // leave at once instead of waiting for an acknowledgement.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

HttpConnection::~HttpConnection() {
    if (fd_ >= 0) ::close(fd_);
}

// send may take only part of the bytes: if 60 of 100 are taken, remove_prefix leaves the last 40
// for the next round. The method returns once the kernel has accepted everything, which does not
// mean the peer has read it.
void HttpConnection::send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(timeout_.count())) <= 0) throw std::runtime_error("send timed out");
        // MSG_NOSIGNAL turns a write to a closed peer into an error return, and so into an
        // exception, where SIGPIPE would end the test process.
        const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            throw std::runtime_error(std::string("send failed: ") + std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Appends the result of one recv, at most 16384 bytes, to buffer_. True means that bytes arrived
// and false that the peer ended the connection; a timeout or another error throws. One call may
// bring part of a reply or more than one reply, so callers loop and check buffer_ themselves.
bool HttpConnection::fill() {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeout_.count()));
    if (ready == 0) throw std::runtime_error("reply timed out");
    if (ready < 0) throw std::runtime_error("poll failed");
    char chunk[16384];
    const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0) {
        // A reset counts as the end of the connection, just like an orderly close, so
        // closed_by_peer reports true for both.
        if (errno == ECONNRESET) return false;
        throw std::runtime_error(std::string("recv failed: ") + std::strerror(errno));
    }
    if (n == 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

// Keeps receiving until the peer closes. fill takes its limit from timeout_, which is why that is
// swapped for the duration and put back on both outcomes. A peer that stays silent for the wait
// makes fill throw, which becomes false here. Bytes received meanwhile stay in buffer_ for later
// reads.
bool HttpConnection::closed_by_peer(std::chrono::milliseconds wait) {
    const auto saved = timeout_;
    timeout_ = wait;
    bool closed = false;
    try {
        while (fill()) {}
        closed = true;
    } catch (const std::runtime_error&) {
        closed = false;
    }
    timeout_ = saved;
    return closed;
}

// n is the amount to wait for, not a cap: with n = 4 and 10 bytes buffered, all 10 are returned.
// The result is shorter than n if the peer closes first, and a silent peer throws through fill.
std::string HttpConnection::read_bytes(std::size_t n) {
    while (buffer_.size() < n && fill()) {}
    std::string out = std::move(buffer_);
    // A moved-from string has unspecified content, so it is cleared before the next read relies on
    // it being empty.
    buffer_.clear();
    return out;
}

// Takes one reply off the front of buffer_, receiving more as needed. Bytes after its end stay
// buffered, so several replies can be read from one connection in turn. The end of the body is
// decided by status first, then chunked coding, then Content-Length, and last by the close of the
// connection.
HttpReply HttpConnection::read_reply() {
    auto need_line = [&](std::size_t from) {
        std::size_t pos;
        while ((pos = buffer_.find("\r\n", from)) == std::string::npos)
            if (!fill()) throw std::runtime_error("connection closed before a whole reply");
        return pos;
    };
    HttpReply reply;
    std::size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos)
        if (!fill()) throw std::runtime_error("connection closed before the reply head");
    const std::string head = buffer_.substr(0, head_end);
    buffer_.erase(0, head_end + 4);
    std::size_t line_end = head.find("\r\n");
    const std::string status_line = head.substr(0, line_end);
    // For "HTTP/1.1 404 Not Found" atoi starts behind the first space and stops at the next one,
    // giving 404.
    const auto sp = status_line.find(' ');
    if (sp == std::string::npos) throw std::runtime_error("bad status line: " + status_line);
    reply.status = std::atoi(status_line.c_str() + sp + 1);
    // Without a line break the head is the status line alone; pos then starts at the end and the
    // header loop does not run.
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        auto end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        const std::string line = head.substr(pos, end - pos);
        const auto colon = line.find(':');
        if (colon != std::string::npos)
            reply.headers.emplace_back(line.substr(0, colon),
                                       std::string(core::trim_of(line.substr(colon + 1), " \t\r")));
        pos = end + 2;
    }
    // The interim head is already erased from buffer_, so the recursive call starts at the next
    // status line.
    if (reply.status / 100 == 1) return read_reply(); // 100 Continue: the real reply follows
    const bool no_body = reply.status == 204 || reply.status == 304;
    const auto length = reply.header("Content-Length");
    const auto encoding = reply.header("Transfer-Encoding");
    if (no_body) return reply;
    // Tested before the length, so a reply that carries both fields is read by its chunks.
    if (encoding && core::iequals_ascii(*encoding, "chunked")) {
        for (;;) {
            const auto end = need_line(0);
            // Chunk sizes are hexadecimal, and stoul stops at the first character that is no hex
            // digit: "1a;x=1" gives 26.
            const auto size = std::stoul(buffer_.substr(0, end), nullptr, 16);
            buffer_.erase(0, end + 2);
            // The line behind the zero-size chunk is taken off as well; left in buffer_, it would
            // stand before the next reply's status line.
            if (size == 0) {
                need_line(0);
                buffer_.erase(0, buffer_.find("\r\n") + 2);
                break;
            }
            // The two extra bytes are the line break that closes the chunk data. They are awaited
            // and erased but not added to the body.
            while (buffer_.size() < size + 2)
                if (!fill()) throw std::runtime_error("connection closed inside a chunk");
            reply.body += buffer_.substr(0, size);
            buffer_.erase(0, size + 2);
        }
    } else if (length) {
        const auto size = std::stoul(*length);
        while (buffer_.size() < size)
            if (!fill()) throw std::runtime_error("connection closed inside the body");
        reply.body = buffer_.substr(0, size);
        buffer_.erase(0, size);
    } else {
        while (fill()) {}
        reply.body = std::move(buffer_);
        buffer_.clear();
    }
    return reply;
}

// Writes the caller's headers in their order and unchanged, duplicates included. Host and
// Content-Length are added only when the caller gave none, so a length that does not match the
// body goes out as given. An empty body gets no Content-Length.
HttpReply HttpConnection::request(std::string_view method, std::string_view target, const Headers& headers,
                                  std::string_view body) {
    std::string out;
    out.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
    bool has_host = false, has_length = false;
    for (const auto& [n, v] : headers) {
        has_host |= core::iequals_ascii(n, "Host");
        has_length |= core::iequals_ascii(n, "Content-Length");
        out.append(n).append(": ").append(v).append("\r\n");
    }
    if (!has_host) out.append("Host: 127.0.0.1:").append(std::to_string(port_)).append("\r\n");
    if (!body.empty() && !has_length) out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    out.append("\r\n").append(body);
    send_raw(out);
    return read_reply();
}

// The files are written before the server starts, so they are in place when it first looks at its
// data folder. Names may contain subfolders, whose parents are created here.
TestServer::TestServer(TestServerOptions options) {
    for (const auto& [name, content] : options.files) {
        std::filesystem::create_directories((home_.path() / name).parent_path());
        std::ofstream out(home_.path() / name, std::ios::binary);
        out << content;
    }
    kelvo::server::ServerConfig config;
    config.data_dir = home_.path();
    auto started = kelvo::server::start_local_server(config, options.mode, 0, options.limits);
    if (!started) throw std::runtime_error("test server did not start: " + started.error().text);
    server_ = std::move(started).value();
}

// A destructor's body runs before the members are destroyed, so the server is stopped while its
// data folder still exists.
TestServer::~TestServer() { server_->stop(); }

std::string TestServer::origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

// Opens a new connection for each call; tests that need several requests on one connection use
// HttpConnection directly. The form check throws on a malformed JSON body even when the test looks
// only at the status.
HttpReply TestServer::request(std::string_view method, std::string_view target, const Headers& headers,
                              std::string_view body) const {
    HttpConnection connection(port());
    auto reply = connection.request(method, target, headers, body);
    check_json_reply_form(reply);
    return reply;
}

// The prefix test also admits types with parameters, such as "application/json; charset=utf-8".
// The ordered tree matters: the plain json type sorts its keys, so {"b":1,"a":2} would come back
// changed.
void check_json_reply_form(const HttpReply& reply) {
    const auto type = reply.header("Content-Type");
    if (!type || !type->starts_with("application/json") || reply.body.empty()) return;
    // Every JSON reply was once the compact dump of an ordered tree; read back into such a tree
    // and dumped again it must come out byte for byte the same (escapes, number forms, spacing).
    std::string again;
    try {
        // An indent of -1 gives the one-line form, false leaves non-ASCII characters unescaped,
        // and strict throws on invalid UTF-8, which the handler below reports along with parse
        // errors.
        again = nlohmann::ordered_json::parse(reply.body).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(std::string("JSON reply does not read back: ") + e.what() + "\n" + reply.body);
    }
    if (again != reply.body)
        throw std::runtime_error("JSON reply differs from the tree writer's form:\n" + reply.body + "\n" + again);
}

HttpReply TestServer::send_json(std::string_view method, std::string_view target, std::string_view json) const {
    return request(method, target, {{"Content-Type", "application/json"}}, json);
}

} // namespace kelvo::test
