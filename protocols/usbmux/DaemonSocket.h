#pragma once
// The socket an address of the usbmuxd daemon names, as other usbmuxd
// clients read USBMUXD_SOCKET_ADDRESS: the path of a Unix socket ("/…", or
// any text without ":"), "UNIX:" followed by a path (which may hold ":"), or
// a numeric IP address and a port 1…65535 ("127.0.0.1:27015",
// "[::1]:27015"); host names are not looked up.
//
//     const auto target = Usbmux::daemonSocket("[::1]:27015");
//     ::connect(fd, reinterpret_cast<const sockaddr*>(&target.storage), target.length);
#include <optional>
#include <string>

#include <sys/socket.h>

namespace tolvane::Usbmux {

// Where the system's usbmuxd listens.
constexpr const char* systemDaemonPath = "/var/run/usbmuxd";

// The address USBMUXD_SOCKET_ADDRESS names, as it is written: nothing when
// it is unset or empty. Every reader of the variable asks here, so that the
// device listing, the event listener and the protocol library's client all
// reach the daemon the user named.
std::optional<std::string> namedDaemonAddress();

// The socket an address names, ready for connect().
struct DaemonSocket {
    sockaddr_storage storage{};
    socklen_t length = 0;
    // A Unix path longer than a socket address holds: nothing to connect to.
    bool pathTooLong = false;
    // The Unix socket's path as the address gives it (without "UNIX:").
    std::string path;
    int family() const { return storage.ss_family; }
};

// Throws a TolvaneError that says the forms an address may take when
// `address` is none of them (a text holding a NUL byte is none).
DaemonSocket daemonSocket(const std::string& address);

}  // namespace tolvane::Usbmux
