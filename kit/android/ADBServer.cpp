#include "android/ADBServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "platform/Shell.h"
#include "platform/SocketIO.h"

namespace tolvane {
namespace {

std::optional<std::uint16_t> serverPortNumber(std::string_view text) {
    auto value = ADB::decimal(text);
    if (!value || *value < 0 || *value > 65535 || text.starts_with('-')) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

std::optional<std::string> variable(const std::map<std::string, std::string>& environment, const char* name) {
    if (auto it = environment.find(name); it != environment.end()) return it->second;
    return std::nullopt;
}

// Four bytes as hexadecimal; 0 when they are not a hexadecimal number.
std::size_t hexLength(const std::string& word) {
    std::size_t value = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, 16);
    if (error != std::errc() || end != word.data() + word.size()) return 0;
    return value;
}

struct SocketCloser {
    int fd;
    ~SocketCloser() { ::close(fd); }
};

}  // namespace

ADBServer ADBServer::current(const std::map<std::string, std::string>& environment) {
    if (auto socket = variable(environment, "ADB_SERVER_SOCKET"); socket && socket->starts_with("tcp:")) {
        auto pieces = text::nonEmptyPieces(std::string_view(*socket).substr(4), ':');
        if (!pieces.empty()) {
            if (auto port = serverPortNumber(pieces.back())) {
                ADBServer server;
                server.port = *port;
                if (pieces.size() >= 2 && pieces.front() != "localhost") server.host = std::string(pieces.front());
                return server;
            }
        }
    }
    ADBServer server;
    if (auto host = variable(environment, "ANDROID_ADB_SERVER_ADDRESS"); host && !host->empty() && *host != "localhost")
        server.host = *host;
    if (auto text = variable(environment, "ANDROID_ADB_SERVER_PORT"))
        if (auto port = serverPortNumber(*text)) server.port = *port;
    return server;
}

ADBServer ADBServer::current() { return current(Shell::processEnvironment()); }

std::string ADB::hostMessage(const std::string& request) {
    char length[8];
    std::snprintf(length, sizeof length, "%04zx", request.size());
    return length + request;
}

namespace {

// A connection to the server with 3-second time-outs; false when none could
// be made (no server).
bool connectTo(int fd, const ADBServer& server) {
    setSocketTimeout(fd, 3);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port);
    if (::inet_pton(AF_INET, server.host.c_str(), &address.sin_addr) != 1) return false;
    int result;
    do result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

int newSocket() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw TolvaneError("adb: socket() failed (" + std::to_string(errno) + ")");
    return fd;
}

void send(int fd, const std::string& request) {
    const auto message = ADB::hostMessage(request);
    writeAll(fd, reinterpret_cast<const std::uint8_t*>(message.data()),
             reinterpret_cast<const std::uint8_t*>(message.data() + message.size()));
}

}  // namespace

std::optional<std::string> ADB::hostRequest(const std::string& request, const ADBServer& server) {
    const int fd = newSocket();
    SocketCloser closer{fd};
    if (!connectTo(fd, server)) return std::nullopt;
    send(fd, request);
    return readHostAnswer(fd);
}

std::string ADB::readHostAnswer(int fd) {
    const auto status = text::fromBytesLossy(readExactly(fd, 4));
    const auto length = hexLength(text::fromBytesLossy(readExactly(fd, 4)));
    const auto payload = length > 0 ? text::fromBytesLossy(readExactly(fd, length)) : std::string();
    if (status == "OKAY") return payload;
    throw TolvaneError("adb: " + (payload.empty() ? status : payload));
}

bool ADB::announceEmulator(std::uint16_t adbPort, const ADBServer& server) {
    const int fd = newSocket();
    SocketCloser closer{fd};
    if (!connectTo(fd, server)) return false;
    try {
        send(fd, "host:emulator:" + std::to_string(adbPort));
    } catch (const TolvaneError&) {
        return false;
    }
    // No answer comes: the server closes the connection once it has read
    // the request (or the time-out ends the wait).
    char ignored[16];
    while (::recv(fd, ignored, sizeof ignored, 0) > 0) {
    }
    return true;
}

std::optional<std::vector<ADBDevice>> ADB::listDevices(const ADBServer& server) {
    auto answer = hostRequest("host:devices-l", server);
    if (!answer) return std::nullopt;
    return devices(*answer);
}

}  // namespace tolvane
