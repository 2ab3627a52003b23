#pragma once
// Where usbmuxd listens, for the device protocol library's asynchronous
// client: a Unix socket path or an IP socket address.
#include <cstdint>
#include <string>
#include <variant>

#include "protocols/quellink/Async.h"
#include "protocols/usbmux/DaemonSocket.h"

namespace tolvane::quellink {

class UsbmuxdConnection;

class UsbmuxdAddr {
public:
    struct UnixSocket {
        std::string path;
        bool operator==(const UnixSocket&) const = default;
    };
    struct TcpSocket {
        std::string address;  // numeric IPv4 or IPv6, without brackets
        std::uint16_t port = 0;
        bool operator==(const TcpSocket&) const = default;
    };

    UsbmuxdAddr(UnixSocket socket) : value_(std::move(socket)) {}
    UsbmuxdAddr(TcpSocket socket) : value_(std::move(socket)) {}

    static constexpr const char* defaultPath = Usbmux::systemDaemonPath;
    // UnixSocket("/var/run/usbmuxd"); the environment is not looked at.
    static UsbmuxdAddr defaultAddress();
    // USBMUXD_SOCKET_ADDRESS: unset or empty, the default; else read as
    // Usbmux::daemonSocket reads it: a path ("/…", or any text without ":"),
    // "UNIX:" and a path, or a numeric IP address and port
    // ("127.0.0.1:27015", "[::1]:27015"); anything else is AddrParseError.
    static UsbmuxdAddr fromEnvVar();
    // The same for a value the caller read.
    static UsbmuxdAddr parse(const std::string& value);

    // Opens the stream; a failure is Socket.
    Awaitable<UsbmuxdConnection> connect(std::uint32_t tag) const;

    const UnixSocket* unixSocket() const { return std::get_if<UnixSocket>(&value_); }
    const TcpSocket* tcpSocket() const { return std::get_if<TcpSocket>(&value_); }

    // UnixSocket("/var/run/usbmuxd"), TcpSocket(127.0.0.1:27015)
    std::string debugText() const;

    bool operator==(const UsbmuxdAddr&) const = default;

private:
    std::variant<UnixSocket, TcpSocket> value_;
};

}  // namespace tolvane::quellink
