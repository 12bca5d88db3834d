// Whole-reply heads written straight to text, as Beast writes them (its status line, "Name: value"
// fields in insertion order, keep-alive as it sets it, Content-Length last).
#include "http/reply_head.hpp"

#include <boost/beast/http/status.hpp>

#include <charconv>

namespace kelvo::server {

std::optional<std::string> whole_reply_head(const Response& response, unsigned version, bool keep_alive) {
    const int status = response.status;
    if (status < 200 || status > 999 || status == 204 || status == 304) return std::nullopt;
    for (const auto& [name, value] : response.headers) {
        if (iequals_ascii(name, "Connection") || iequals_ascii(name, "Content-Length") ||
            iequals_ascii(name, "Transfer-Encoding"))
            return std::nullopt;
    }
    const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    std::string head;
    head.reserve(128);
    const char line[] = {'H',
                         'T',
                         'T',
                         'P',
                         '/',
                         static_cast<char>('0' + version / 10),
                         '.',
                         static_cast<char>('0' + version % 10),
                         ' ',
                         static_cast<char>('0' + status / 100),
                         static_cast<char>('0' + status / 10 % 10),
                         static_cast<char>('0' + status % 10),
                         ' '};
    head.append(line, sizeof line);
    head.append(reason.data(), reason.size()).append("\r\n");
    for (const auto& [name, value] : response.headers) head.append(name).append(": ").append(value).append("\r\n");
    // HTTP/1.1 keeps the connection unless told; HTTP/1.0 closes it unless told.
    if (version >= 11 && !keep_alive) head.append("Connection: close\r\n");
    if (version < 11 && keep_alive) head.append("Connection: keep-alive\r\n");
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, response.body_bytes().size()).ptr;
    head.append("Content-Length: ").append(digits, end).append("\r\n\r\n");
    return head;
}

} // namespace kelvo::server
