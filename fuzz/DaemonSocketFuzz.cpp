// An address of the usbmuxd daemon, as USBMUXD_SOCKET_ADDRESS gives it: read
// into a socket address or refused with a message, never anything else; an
// accepted one names the path the text names, and the address written back
// as text reads as the same socket.
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

#include "foundation/TolvaneError.h"
#include "fuzz/FuzzSupport.h"
#include "protocols/usbmux/DaemonSocket.h"

namespace {

using namespace tolvane;

// The socket as text in the form that names it most plainly.
std::string writtenBack(const Usbmux::DaemonSocket& socket) {
    char text[INET6_ADDRSTRLEN] = {};
    if (socket.family() == AF_INET) {
        const auto& four = reinterpret_cast<const sockaddr_in&>(socket.storage);
        ::inet_ntop(AF_INET, &four.sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(four.sin_port));
    }
    if (socket.family() == AF_INET6) {
        const auto& six = reinterpret_cast<const sockaddr_in6&>(socket.storage);
        ::inet_ntop(AF_INET6, &six.sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(six.sin6_port));
    }
    const auto& unixAddress = reinterpret_cast<const sockaddr_un&>(socket.storage);
    return "UNIX:" + std::string(unixAddress.sun_path, ::strnlen(unixAddress.sun_path, sizeof unixAddress.sun_path));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string address(fuzz::text(data, size));
    Usbmux::DaemonSocket socket;
    try {
        socket = Usbmux::daemonSocket(address);
    } catch (const TolvaneError& refused) {
        fuzz::check(!refused.message().empty(), "a refusal says why");
        return 0;
    }
    switch (socket.family()) {
        case AF_UNIX:
            fuzz::check(socket.length == sizeof(sockaddr_un), "a Unix socket's whole address is given");
            if (socket.pathTooLong) return 0;
            fuzz::check(address == writtenBack(socket) || "UNIX:" + address == writtenBack(socket),
                        "a Unix socket's path is the one the text names");
            break;
        case AF_INET:
            fuzz::check(socket.length == sizeof(sockaddr_in), "an IPv4 address is given whole");
            break;
        case AF_INET6:
            fuzz::check(socket.length == sizeof(sockaddr_in6), "an IPv6 address is given whole");
            break;
        default:
            fuzz::check(false, "an address is a Unix, IPv4 or IPv6 socket");
    }
    const auto again = Usbmux::daemonSocket(writtenBack(socket));
    fuzz::check(again.length == socket.length && !again.pathTooLong &&
                    std::memcmp(&again.storage, &socket.storage, socket.length) == 0,
                "the socket written back as text reads as the same socket");
    return 0;
}
