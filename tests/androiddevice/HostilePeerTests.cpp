// Peers that break the adb framing lose their connection, as adbd drops
// them, and the phone goes on serving the next peer.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "VirtualAndroidPhone.h"
#include "androiddevice/AdbMessage.h"

namespace tolvane::androiddevice {
namespace {

using testing::VirtualAndroidPhone;

class Peer {
public:
    explicit Peer(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) throw std::runtime_error("connect");
        // This peer speaks the version without sums, so the phone sends none.
        reader_.setCheckSums(false);
    }
    ~Peer() { ::close(fd_); }
    void send(const std::vector<std::uint8_t>& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void send(const AdbMessage& message, bool sums = false) { send(encodeMessage(message, sums)); }
    // The next message, or none when the phone closes the connection (or
    // says nothing within the deadline, which fails the test).
    std::optional<AdbMessage> next(bool* closed = nullptr) {
        for (;;) {
            if (auto m = reader_.next()) return m;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0) {
                ADD_FAILURE() << "the phone said nothing";
                return std::nullopt;
            }
            std::uint8_t buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                if (closed) *closed = true;
                return std::nullopt;
            }
            reader_.append(std::span(buffer, std::size_t(n)));
        }
    }
    AdbMessage connect() {
        // Until the versions are agreed, the peer's CNXN carries its sum.
        const std::string host = "host::features=shell_v2";
        send(AdbMessage{A_CNXN, versionSkipChecksum, maxPayload, {host.begin(), host.end()}}, true);
        auto reply = next();
        if (!reply) throw std::runtime_error("no CNXN");
        return *reply;
    }
    void closeHalf() { ::shutdown(fd_, SHUT_WR); }
    // The phone closed the connection without a message first.
    bool dropped() {
        bool closed = false;
        return !next(&closed) && closed;
    }

private:
    int fd_;
    AdbMessageReader reader_;
};

std::vector<std::uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

TEST(HostilePeers, AreDroppedAndThePhoneServesTheNext) {
    VirtualAndroidPhone phone;
    {
        SCOPED_TRACE("bad magic");
        Peer peer(phone.port());
        auto bytes = encodeMessage(AdbMessage{A_CNXN, versionSkipChecksum, maxPayload, text("host::")}, false);
        bytes[20] ^= 0xff;
        peer.send(bytes);
        EXPECT_TRUE(peer.dropped());
    }
    {
        SCOPED_TRACE("wrong checksum from a peer of the first version, which must send sums");
        Peer peer(phone.port());
        auto bytes = encodeMessage(AdbMessage{A_CNXN, versionMin, maxPayload, text("host::")}, true);
        bytes[16] ^= 1;
        peer.send(bytes);
        EXPECT_TRUE(peer.dropped());
    }
    {
        SCOPED_TRACE("a payload longer than the phone takes");
        Peer peer(phone.port());
        peer.connect();
        auto bytes = encodeMessage(AdbMessage{A_WRTE, 1, 1, {}}, false);
        bytes[15] = 0x7f;  // a length of about two gigabytes
        peer.send(bytes);
        EXPECT_TRUE(peer.dropped());
    }
    {
        SCOPED_TRACE("a peer that vanishes mid-message");
        Peer peer(phone.port());
        peer.connect();
        auto bytes = encodeMessage(AdbMessage{A_OPEN, 5, 0, text("shell:getprop")}, false);
        bytes.resize(30);
        peer.send(bytes);
        peer.closeHalf();
        EXPECT_TRUE(peer.dropped());
    }
    {
        SCOPED_TRACE("streams before the handshake, unknown services, writes to no stream");
        Peer peer(phone.port());
        peer.send(AdbMessage{A_OPEN, 9, 0, text("shell:echo early")}, true);
        const auto hello = peer.connect();
        EXPECT_EQ(hello.command, A_CNXN);
        EXPECT_EQ(hello.arg0, versionSkipChecksum);
        EXPECT_EQ(hello.text().rfind("device::ro.product.name=tokay;ro.product.model=Pixel 9;", 0), 0u) << hello.text();
        EXPECT_NE(hello.text().find("features=shell_v2,cmd"), std::string::npos);
        for (const std::string service : {"nosuchservice:", "localabstract:tolvane-nobody-listens", "tcp:0", "shell"}) {
            peer.send(AdbMessage{A_OPEN, 11, 0, text(service + std::string(1, '\0'))});
            const auto refused = peer.next();
            ASSERT_TRUE(refused) << service;
            EXPECT_EQ(refused->command, A_CLSE) << service;
            EXPECT_EQ(refused->arg1, 11u) << service;
        }
        peer.send(AdbMessage{A_WRTE, 12, 999, text("to nobody")});
        const auto gone = peer.next();
        ASSERT_TRUE(gone);
        EXPECT_EQ(gone->command, A_CLSE);
        EXPECT_EQ(gone->arg1, 12u);
        // After all this the connection still serves a stream.
        peer.send(AdbMessage{A_OPEN, 13, 0, text(std::string("shell:echo still here") + '\0')});
        const auto opened = peer.next();
        ASSERT_TRUE(opened);
        ASSERT_EQ(opened->command, A_OKAY);
        std::string out;
        for (;;) {
            auto m = peer.next();
            ASSERT_TRUE(m);
            if (m->command == A_WRTE) {
                out += m->text();
                peer.send(AdbMessage{A_OKAY, 13, m->arg0, {}});
            } else if (m->command == A_CLSE) {
                break;
            }
        }
        EXPECT_EQ(out, "still here\n");
    }
    EXPECT_FALSE(phone.process().waitForEnd(std::chrono::milliseconds(0))) << "the phone ended";
}

}  // namespace
}  // namespace tolvane::androiddevice
