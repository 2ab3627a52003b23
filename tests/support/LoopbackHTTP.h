#pragma once
// One HTTP/1.1 request to a server on 127.0.0.1 over a plain socket, read
// until the server closes: enough to see what a browser would get.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <system_error>

#include "LoopbackSocket.h"

namespace tolvane::testing {

struct LoopbackReply {
    int status = 0;                              // 0: no answer
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// A socket connected to the port on 127.0.0.1 whose reads and writes give
// up after half a minute; -1 when it can't connect.
inline int loopbackConnection(std::uint16_t port) {
    try {
        return connectedLoopbackSocket(port, 30);
    } catch (const std::system_error&) {
        return -1;
    }
}

// Sends the request text as it is (it should ask to close the connection)
// and reads the answer.
inline LoopbackReply loopbackExchange(std::uint16_t port, const std::string& request) {
    LoopbackReply reply;
    const int fd = loopbackConnection(port);
    if (fd < 0) return reply;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string raw;
    char buffer[65536];
    for (;;) {
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const auto headEnd = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos) return reply;
    reply.status = std::stoi(raw.substr(9, 3));
    std::size_t line = raw.find("\r\n") + 2;
    while (line < headEnd) {
        const auto end = raw.find("\r\n", line);
        const auto colon = raw.find(':', line);
        if (colon != std::string::npos && colon < end) {
            std::string name = raw.substr(line, colon - line);
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            auto value = raw.substr(colon + 1, end - colon - 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            reply.headers[name] = value;
        }
        line = end + 2;
    }
    reply.body = raw.substr(headEnd + 4);
    return reply;
}

inline LoopbackReply loopbackRequest(std::uint16_t port, const std::string& path,
                                     const std::string& method = "GET") {
    return loopbackExchange(port, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                      std::to_string(port) + "\r\nConnection: close\r\n\r\n");
}

}  // namespace tolvane::testing
