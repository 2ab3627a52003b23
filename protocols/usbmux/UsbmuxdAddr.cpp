#include "UsbmuxdAddr.h"

#include <charconv>
#include <cstdlib>

#include <asio/ip/address.hpp>

#include "UsbmuxdConnection.h"
#include "foundation/Text.h"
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
    const char* value = std::getenv("USBMUXD_SOCKET_ADDRESS");
    if (!value || !text::isValidUTF8(value)) return defaultAddress();
    return parse(value);
}

UsbmuxdAddr UsbmuxdAddr::parse(const std::string& value) {
    if (value.find(':') == std::string::npos) return UnixSocket{value};
    // "host:port", an IPv6 host in brackets; numbers only.
    std::string_view text(value);
    std::string_view host;
    std::string_view port;
    if (text.starts_with('[')) {
        auto close = text.find("]:");
        if (close == std::string_view::npos) throw addressError();
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        auto colon = text.rfind(':');
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    std::error_code error;
    auto address = asio::ip::make_address(std::string(host), error);
    if (error || (text.starts_with('[') != address.is_v6())) throw addressError();
    std::uint16_t number = 0;
    auto [end, failed] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || failed != std::errc() || end != port.data() + port.size()) throw addressError();
    return TcpSocket{address.to_string(), number};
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
