#include "UsbmuxdAddr.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "DaemonSocket.h"
#include "UsbmuxdConnection.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "protocols/quellink/DebugText.h"
#include "protocols/quellink/IoError.h"
#include "protocols/quellink/QuellinkError.h"

namespace tolvane::quellink {

namespace {

QuellinkError addressError() {
    return QuellinkError::lowerLayer(QuellinkError::Kind::AddrParseError, "AddrParseError(Socket)",
                                     "invalid socket address syntax");
}

}  // namespace

UsbmuxdAddr UsbmuxdAddr::defaultAddress() { return UnixSocket{defaultPath}; }

UsbmuxdAddr UsbmuxdAddr::fromEnvVar() {
    const auto named = Usbmux::namedDaemonAddress();
    if (!named || !text::isValidUTF8(*named)) return defaultAddress();
    return parse(*named);
}

// Read as every other reader of the address reads it, the device listing's
// among them: a device listed through one form is reached through it too.
UsbmuxdAddr UsbmuxdAddr::parse(const std::string& value) {
    Usbmux::DaemonSocket socket;
    try {
        socket = Usbmux::daemonSocket(value);
    } catch (const TolvaneError&) {
        throw addressError();
    }
    if (socket.family() == AF_UNIX) return UnixSocket{socket.path};
    char host[INET6_ADDRSTRLEN] = {};
    std::uint16_t port = 0;
    if (socket.family() == AF_INET6) {
        const auto& six = reinterpret_cast<const sockaddr_in6&>(socket.storage);
        ::inet_ntop(AF_INET6, &six.sin6_addr, host, sizeof host);
        port = ntohs(six.sin6_port);
    } else {
        const auto& four = reinterpret_cast<const sockaddr_in&>(socket.storage);
        ::inet_ntop(AF_INET, &four.sin_addr, host, sizeof host);
        port = ntohs(four.sin_port);
    }
    return TcpSocket{host, port};
}

Awaitable<UsbmuxdConnection> UsbmuxdAddr::connect(std::uint32_t tag) const {
    OwnedStream socket;
    try {
        if (const auto* path = unixSocket())
            socket = co_await SocketStream::connectUnix(path->path);
        else
            socket = co_await SocketStream::connectTcp(tcpSocket()->address, tcpSocket()->port);
    } catch (const IoError& e) {
        throw QuellinkError::socket(e);
    }
    co_return UsbmuxdConnection(std::move(socket), tag);
}

std::string UsbmuxdAddr::debugText() const {
    if (const auto* path = unixSocket()) return "UnixSocket(" + debugQuoted(path->path) + ")";
    const auto* tcp = tcpSocket();
    const bool v6 = tcp->address.find(':') != std::string::npos;
    return "TcpSocket(" + (v6 ? "[" + tcp->address + "]" : tcp->address) + ":" + std::to_string(tcp->port) + ")";
}

}  // namespace tolvane::quellink
