// Reading an address of the usbmuxd daemon into a socket address, form by
// form, and the addresses that are none.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

#include "foundation/TolvaneError.h"
#include "protocols/usbmux/DaemonSocket.h"

using namespace tolvane;
using namespace std::string_literals;

namespace {

// What a socket address names, as "unix <path>", "ipv4 <address> <port>"
// or "ipv6 <address> <port>"; the text of the failure when there is none.
std::string daemonSocketReadBack(const std::string& address) {
    Usbmux::DaemonSocket socket;
    try {
        socket = Usbmux::daemonSocket(address);
    } catch (const TolvaneError& error) {
        return error.message();
    }
    char text[INET6_ADDRSTRLEN] = {};
    switch (socket.family()) {
        case AF_UNIX: {
            const auto& unixAddress = reinterpret_cast<const sockaddr_un&>(socket.storage);
            EXPECT_EQ(socket.length, sizeof unixAddress);
            if (socket.pathTooLong) return "unix, too long";
            return "unix " + std::string(unixAddress.sun_path);
        }
        case AF_INET: {
            const auto& four = reinterpret_cast<const sockaddr_in&>(socket.storage);
            EXPECT_EQ(socket.length, sizeof four);
            ::inet_ntop(AF_INET, &four.sin_addr, text, sizeof text);
            return "ipv4 " + std::string(text) + " " + std::to_string(ntohs(four.sin_port));
        }
        case AF_INET6: {
            const auto& six = reinterpret_cast<const sockaddr_in6&>(socket.storage);
            EXPECT_EQ(socket.length, sizeof six);
            ::inet_ntop(AF_INET6, &six.sin6_addr, text, sizeof text);
            return "ipv6 " + std::string(text) + " " + std::to_string(ntohs(six.sin6_port));
        }
    }
    return "family " + std::to_string(socket.family());
}

}  // namespace

TEST(DaemonSocket, ReadsEveryFormAndRefusesWhatIsNone) {
    const std::string longest(sizeof(sockaddr_un::sun_path) - 1, 'p');
    struct Case {
        std::string address;
        std::optional<std::string> socket;  // nothing: refused
    };
    const std::vector<Case> cases = {
        {"/var/run/usbmuxd", "unix /var/run/usbmuxd"},
        {"/tmp/with:colon", "unix /tmp/with:colon"},
        {"UNIX:/var/run/usbmuxd", "unix /var/run/usbmuxd"},
        {"UNIX:relative:with:colons", "unix relative:with:colons"},
        {"relative", "unix relative"},
        {"UNIX:" + longest, "unix " + longest},
        {"UNIX:" + longest + "p", "unix, too long"},
        {"/" + longest, "unix, too long"},
        {"127.0.0.1:27015", "ipv4 127.0.0.1 27015"},
        {"10.0.0.2:1", "ipv4 10.0.0.2 1"},
        {"127.0.0.1:65535", "ipv4 127.0.0.1 65535"},
        {"[::1]:27015", "ipv6 ::1 27015"},
        {"[fe80::1:2]:8", "ipv6 fe80::1:2 8"},
        // Empty.
        {"", std::nullopt},
        {"UNIX:", std::nullopt},
        // Bad ports.
        {"127.0.0.1:", std::nullopt},
        {"127.0.0.1:0", std::nullopt},
        {"127.0.0.1:65536", std::nullopt},
        {"127.0.0.1:99999", std::nullopt},
        {"127.0.0.1:027015", std::nullopt},
        {"127.0.0.1:27o15", std::nullopt},
        {"127.0.0.1:+80", std::nullopt},
        {"127.0.0.1:-1", std::nullopt},
        {"127.0.0.1: 80", std::nullopt},
        {"[::1]:", std::nullopt},
        // Hosts that are no numeric address, and IPv6 without its brackets.
        {"localhost:27015", std::nullopt},
        {":27015", std::nullopt},
        {"127.0.0.256:27015", std::nullopt},
        {"::1:27015", std::nullopt},
        {"[::1:27015", std::nullopt},
        {"::1]:27015", std::nullopt},
        {"[::1]27015", std::nullopt},
        {"[]:27015", std::nullopt},
        {"[127.0.0.1]:27015", std::nullopt},
        // A NUL byte ends the text a socket address is read from: what
        // follows would be lost, and a path that starts with one names an
        // abstract socket.
        {"/tmp/usbmuxd\0-elsewhere"s, std::nullopt},
        {"UNIX:\0usbmuxd"s, std::nullopt},
        {"127.0.0.1\0x:27015"s, std::nullopt},
        {"[::1\0x]:27015"s, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const std::string refusal =
            "No usbmuxd socket at \"" + c.address +
            "\": USBMUXD_SOCKET_ADDRESS takes a path, UNIX: and a path, or an IP address and port such as "
            "127.0.0.1:27015";
        EXPECT_EQ(daemonSocketReadBack(c.address), c.socket.value_or(refusal));
    }
}
