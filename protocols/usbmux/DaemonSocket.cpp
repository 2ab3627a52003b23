#include "protocols/usbmux/DaemonSocket.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

#include "foundation/TolvaneError.h"

namespace tolvane::Usbmux {

namespace {

[[noreturn]] void unusableAddress(const std::string& address) {
    throw TolvaneError("No usbmuxd socket at \"" + address +
                       "\": USBMUXD_SOCKET_ADDRESS takes a path, UNIX: and a path, or an IP address and port such as "
                       "127.0.0.1:27015");
}

std::optional<std::uint16_t> portNumber(std::string_view text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const auto number = std::stoul(std::string(text));
    if (number == 0 || number > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(number);
}

}  // namespace

std::optional<std::string> namedDaemonAddress() {
    const char* named = std::getenv("USBMUXD_SOCKET_ADDRESS");
    if (!named || !*named) return std::nullopt;
    return std::string(named);
}

DaemonSocket daemonSocket(const std::string& address) {
    // A socket address is read up to its first NUL byte: an address holding
    // one would name another socket than its text says.
    if (address.find('\0') != std::string::npos) unusableAddress(address);
    DaemonSocket socket;
    std::string_view path = address;
    constexpr std::string_view unixPrefix = "UNIX:";
    const bool named = path.substr(0, unixPrefix.size()) == unixPrefix;
    if (named) path.remove_prefix(unixPrefix.size());
    // A path: after "UNIX:", one that starts at the root (it may hold ":"),
    // or any text without ":".
    if (named || path.substr(0, 1) == "/" || path.find(':') == std::string_view::npos) {
        if (path.empty()) unusableAddress(address);
        auto& unixAddress = reinterpret_cast<sockaddr_un&>(socket.storage);
        unixAddress.sun_family = AF_UNIX;
        socket.length = sizeof unixAddress;
        socket.path = std::string(path);
        if (path.size() >= sizeof unixAddress.sun_path)
            socket.pathTooLong = true;
        else
            std::memcpy(unixAddress.sun_path, path.data(), path.size());
        return socket;
    }
    // host:port, the host a numeric address, IPv6 in brackets.
    const auto colon = path.rfind(':');
    std::string host(path.substr(0, colon));
    const auto port = portNumber(path.substr(colon + 1));
    if (!port) unusableAddress(address);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        auto& six = reinterpret_cast<sockaddr_in6&>(socket.storage);
        six.sin6_family = AF_INET6;
        six.sin6_port = htons(*port);
        if (::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &six.sin6_addr) != 1)
            unusableAddress(address);
        socket.length = sizeof six;
        return socket;
    }
    auto& four = reinterpret_cast<sockaddr_in&>(socket.storage);
    four.sin_family = AF_INET;
    four.sin_port = htons(*port);
    if (::inet_pton(AF_INET, host.c_str(), &four.sin_addr) != 1) unusableAddress(address);
    socket.length = sizeof four;
    return socket;
}

}  // namespace tolvane::Usbmux
