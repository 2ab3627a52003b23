// The bridge's own remote-pairing tunnel: one attempt against the virtual
// iPhone's remote-pairing control port on loopback (pair-verify, the tunnel
// listener, TLS-PSK with OpenSSL's server, the user-space stack and RSD
// through the kernel's TCP/IP in the device's tunnel), the preparation that
// pairs through lockdown over usbmuxd, and the port helpers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "BridgeHarness.h"
#include "Callbacks.h"
#include "NestedTunnel.h"
#include "RpPairingStore.h"
#include "RpTunnel.h"
#include "LoopbackServiceNetwork.h"
#include "RunAwaitable.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"
#include "appledevice/DeviceHome.h"
#include "appledevice/DeviceIdentity.h"
#include "appledevice/DeviceState.h"
#include "appledevice/KernelTunnel.h"
#include "appledevice/RemotePairingService.h"
#include "appledevice/TlsPskListener.h"
#include "appledevice/TunnelServices.h"
#include "protocols/remotepairing/RemotePairingClient.h"
#include "protocols/remotepairing/RpPairingFile.h"
#include "protocols/remotepairing/RpPairingSocket.h"
#include "protocols/usbmux/UsbmuxdAddr.h"
#include "protocols/usbmux/UsbmuxdConnection.h"
#include "protocols/usbmux/UsbmuxdDevice.h"
#include "Deadlines.h"

namespace tolvane::bridge::rpTunnel {
namespace {

using quellink::remotepairing::RemotePairingClient;
using quellink::remotepairing::RpPairingFile;
using quellink::remotepairing::RpPairingSocket;
using tolvane::testing::runAwaitable;
using tolvane::testing::runOn;

TEST(RemotePairingdPorts, OrderedByTheSeventhColumnThenByPortEachOnce) {
    const std::string netstat =
        "Active Internet connections\r\n"
        "Proto Recv-Q Send-Q  Local Address          Foreign Address        (state)     \r\n"
        "tcp6  0 0  fd00::2.50001  fd00::1.60001  ESTABLISHED 900 remotepairingd:412\n"
        "tcp6  0 0  fd00::2.50002  fd00::1.60002  ESTABLISHED 12 remotepairingd:412\n"
        "tcp6  0 0  fd00::2.50003  fd00::1.60003  ESTABLISHED x remotepairingd:412\n"
        "tcp4  0 0  10.0.0.2.50004  10.0.0.1.60002  ESTABLISHED +900 remotepairingd:412\n"
        "tcp6  0 0  fd00::2.50005  fd00::1.60005  ESTABLISHED remotepairingd:412\n"
        "tcp6  0 0  fd00::2.50006  fd00::1.60006  LISTEN 1 remotepairingd:412\n"
        "tcp6  0 0  fd00::2.50007  fd00::1.60007  ESTABLISHED 1 remoted:99\n"
        "udp6  0 0  fd00::2.50008  fd00::1.60008  ESTABLISHED 1 remotepairingd:412\n"
        "tcp6  0 0  fd00::2.50009  fd00::1        ESTABLISHED 1 remotepairingd:412\n"
        "tcp6  0 0  fd00::2.50010  fd00::1.70000  ESTABLISHED 1 remotepairingd:412\n"
        "tcp6  0 0  fd00::2.50011  fd00::1.+60011 ESTABLISHED 5 remotepairingd:412\n";
    // A seventh field that is no number (here the process itself) sorts last.
    EXPECT_EQ(remotepairingdPorts(netstat), (std::vector<std::uint16_t>{60011, 60002, 60001, 60003, 60005}));
    EXPECT_EQ(remotepairingdPorts(""), std::vector<std::uint16_t>{});
}

TEST(KnownControlPorts, RememberedPerDeviceWhateverTheCase) {
    knownPorts().remember(DeviceIdentifier("00008150-00aa"), 49152);
    knownPorts().remember(DeviceIdentifier("00008150-00AA"), 50001);
    EXPECT_EQ(knownPorts().find(DeviceIdentifier("00008150-00Aa")), std::optional<std::uint16_t>(50001));
    EXPECT_EQ(knownPorts().find(DeviceIdentifier("00008150-00bb")), std::nullopt);
}

TEST(OwnTunnelSegments, MaxSegmentSizeFollowsTheTunnelsMtu) {
    EXPECT_EQ(maxSegmentSizeFor(1500), 1440);
    EXPECT_EQ(maxSegmentSizeFor(16000), 8132);
    EXPECT_EQ(maxSegmentSizeFor(100), 40);
    EXPECT_EQ(maxSegmentSizeFor(40), 1220);
}

// A virtual iPhone's remote pairing hosted in the test, its control port on
// loopback, and a host identity it accepts (paired over that port). It ends
// only once the device's tunnel listeners have: their threads use the
// device to their last moment.
class HostedRemotePairing {
public:
    HostedRemotePairing()
        : device(appledevice::DeviceHome(home_ / "iphone"), identityOf("00008150-00AB12CD34EF5678")),
          control(device, network_),
          identity(RpPairingFile::generate("Tolvane test host")) {
        auto pair = [this]() -> quellink::Awaitable<void> {
            auto stream = co_await quellink::SocketStream::connectTcp(network_.deviceAddress, control.port());
            RemotePairingClient client(RpPairingSocket(std::move(stream), "host"), "Tolvane");
            co_await client.attemptPairVerify();
            co_await client.pair(identity, []() -> quellink::Awaitable<std::string> {
                co_return std::string(quellink::remotepairing::fixedPairingPin);
            });
        };
        runAwaitable(pair());
    }
    ~HostedRemotePairing() { EXPECT_TRUE(appledevice::waitForTlsPskListeners(std::chrono::seconds(20))); }

    // Where the device's face is reached.
    asio::ip::address address() const { return asio::ip::make_address(network_.deviceAddress); }

private:
    static appledevice::DeviceIdentity identityOf(std::string udid) {
        appledevice::DeviceIdentity identity;
        identity.udid = std::move(udid);
        return identity;
    }
    tolvane::testing::TempDir home_;
    appledevice::ServiceNetwork network_ = tolvane::testing::loopbackServiceNetwork();

public:
    appledevice::DeviceState device;
    appledevice::RemotePairingControl control;
    RpPairingFile identity;
};

std::string attemptFailure(asio::ip::address address, std::uint16_t port, const std::string& udid,
                           const RpPairingFile& identity) {
    auto run = [&]() -> quellink::Awaitable<std::string> {
        try {
            co_await attempt(address, port, DeviceIdentifier(udid), identity);
        } catch (const AttemptFailure& failure) {
            co_return failure.what();
        }
        co_return "came up";
    };
    return runAwaitable(run());
}

TEST(OwnTunnelAttempt, ComesUpThroughTheDevicesRemotePairingAndReachesRsd) {
    if (auto reason = appledevice::KernelTunnel::unavailableReason())
        GTEST_SKIP() << "the virtual iPhone has no network in its tunnel here: " << *reason;
    HostedRemotePairing hosted;
    const auto& identity = hosted.identity;
    {
        asio::io_context io;
        // The UDID in other letters is the same device.
        auto own = runOn(io, attempt(hosted.address(), hosted.control.port(),
                                     DeviceIdentifier("00008150-00ab12cd34ef5678"), identity));
        const auto udid = own.handshake.properties.find("UniqueDeviceID");
        ASSERT_NE(udid, own.handshake.properties.end());
        EXPECT_EQ(*udid->second.string(), hosted.device.identity().udid);
        EXPECT_NE(own.rsdPort, 0);
        EXPECT_TRUE(own.pairing != nullptr);

        const auto rsdPort = own.rsdPort;
        auto nested = NestedTunnel::nest(std::move(own), nullptr);
        const auto& config = nested->stack.config();
        EXPECT_EQ(nested->debugText(),
                  "NestedTunnel(" + config.local.to_string() + " -> " + config.peer.to_string() + ")");
        // Further connections go through the same stack.
        auto again = [&]() -> quellink::Awaitable<std::size_t> {
            auto stream = co_await nested->stack.connect(rsdPort);
            auto rsd = co_await quellink::rsd::RsdHandshake::create(std::move(stream));
            co_return rsd.services.size();
        };
        EXPECT_GT(runOn(io, again()), 0u);
    }
}

TEST(OwnTunnelAttempt, FailuresSayWhichStepEndedIt) {
    if (auto reason = appledevice::KernelTunnel::unavailableReason())
        GTEST_SKIP() << "the virtual iPhone has no network in its tunnel here: " << *reason;
    HostedRemotePairing hosted;
    const auto& identity = hosted.identity;
    EXPECT_EQ(attemptFailure(hosted.address(), hosted.control.port(), "00008150-0000000000000001", identity), "another device");
    const auto stranger = RpPairingFile::generate("Tolvane stranger");
    EXPECT_EQ(attemptFailure(hosted.address(), hosted.control.port(), hosted.device.identity().udid, stranger).rfind(
                  "our pairing isn't accepted: RemotePairing(PairVerifyFailed)", 0),
              0u);
    // A port nothing listens on refuses at once.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const auto closedPort = ntohs(address.sin_port);
    EXPECT_EQ(attemptFailure(asio::ip::make_address("127.0.0.1"), closedPort, hosted.device.identity().udid, identity), "Connection refused");
    ::close(fd);
}

// The note events a preparation sends.
struct NoteEvents {
    std::shared_ptr<CallbackTarget> target = std::make_shared<CallbackTarget>();
    std::mutex mutex;
    std::vector<std::string> notes;

    NoteEvents() {
        target->ctx = this;
        target->event = [](void* ctx, std::uint32_t kind, std::int64_t code, const char* text) {
            auto* self = static_cast<NoteEvents*>(ctx);
            std::lock_guard lock(self->mutex);
            self->notes.push_back(std::to_string(kind) + " " + std::to_string(code) + " " + text);
        };
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return notes;
    }
};

std::string capitalsOf(std::string udid) {
    for (auto& c : udid) c = char(std::toupper(static_cast<unsigned char>(c)));
    return udid;
}

quellink::Awaitable<quellink::UsbmuxdDevice> usbmuxdDevice(const std::string& socketPath, const std::string& udid) {
    quellink::UsbmuxdAddr address(quellink::UsbmuxdAddr::UnixSocket{socketPath});
    auto connection = co_await address.connect(1);
    auto devices = co_await connection.getDevices();
    for (auto& device : devices)
        if (device.udid == udid) co_return device;
    throw std::runtime_error("the virtual iPhone is not listed");
}

TEST(OwnTunnelPreparation, PairsThroughLockdownOnceThenFindsTheIdentityVerified) {
    tolvane::testing::TempDir folder;
    tolvane::testing::ScopedEnv store("TOLVANE_RP_DIR", folder.path().string());
    tolvane::testing::VirtualIPhone phone;
    tolvane::testing::ScopedEnv mux("USBMUXD_SOCKET_ADDRESS", phone.socketPath());
    const auto device = runAwaitable(usbmuxdDevice(phone.socketPath(), phone.udid()));
    const auto udid = capitalsOf(phone.udid());

    EXPECT_TRUE(runAwaitable(ensurePaired(device, DeviceIdentifier(udid))));
    const auto file = path(DeviceIdentifier(udid));
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(std::filesystem::exists(*file));
    EXPECT_TRUE(load(DeviceIdentifier(udid)).has_value());
    EXPECT_FALSE(runAwaitable(ensurePaired(device, DeviceIdentifier(udid))));
    {
        // An identity that can't be kept is a failure, and says why.
        const auto blocker = folder / "not-a-folder";
        tolvane::testing::writeFile(blocker, "x");
        tolvane::testing::ScopedEnv unwritable("TOLVANE_RP_DIR", (blocker / "rp").string());
        try {
            runAwaitable(ensurePaired(device, DeviceIdentifier(udid)));
            ADD_FAILURE() << "an identity was kept where no folder can be made";
        } catch (const AttemptFailure& failure) {
            EXPECT_EQ(std::string(failure.what()).rfind("saving it: ", 0), 0u) << failure.what();
        }
    }

    // The background preparation: started twice, it prepares once; once the
    // device is checked and its file is there, it doesn't start at all.
    NoteEvents recorder;
    const Callbacks callbacks(recorder.target);
    auto twice = [&]() -> quellink::Awaitable<void> {
        co_await prepare(device, callbacks);
        co_await prepare(device, callbacks);
    };
    std::filesystem::remove(*file);
    {
        asio::io_context io;
        asio::co_spawn(io, twice(), [](std::exception_ptr) {});
        io.run_for(tolvane::testing::waitLimit);
        ASSERT_TRUE(io.stopped()) << "the two preparations never ended";
    }
    EXPECT_EQ(recorder.seen(),
              (std::vector<std::string>{std::to_string(TB_EVENT_LOG) +
                                        " 0 paired with the device for Wi-Fi through CoreDevice's tunnel"}));
    EXPECT_TRUE(std::filesystem::exists(*file));
    {
        // A preparation started now could only fail, and would say so.
        tolvane::testing::ScopedEnv nowhere("USBMUXD_SOCKET_ADDRESS", (folder / "nowhere.sock").string());
        asio::io_context io;
        asio::co_spawn(io, prepare(device, callbacks), [](std::exception_ptr) {});
        io.run_for(tolvane::testing::waitLimit);
        ASSERT_TRUE(io.stopped()) << "the preparation never ended";
    }
    EXPECT_EQ(recorder.seen().size(), 1u);
}

TEST(OwnTunnelPreparation, AFailedPairingSaysWhyAndClaimsNoPairing) {
    tolvane::testing::TempDir folder;
    // An identity can't be kept under a file: pairing fails once it has one.
    const auto blocker = folder / "not-a-folder";
    tolvane::testing::writeFile(blocker, "x");
    tolvane::testing::ScopedEnv store("TOLVANE_RP_DIR", (blocker / "rp").string());
    tolvane::testing::VirtualIPhone phone;
    tolvane::testing::ScopedEnv mux("USBMUXD_SOCKET_ADDRESS", phone.socketPath());
    const auto device = runAwaitable(usbmuxdDevice(phone.socketPath(), phone.udid()));

    NoteEvents recorder;
    const Callbacks callbacks(recorder.target);
    {
        asio::io_context io;
        asio::co_spawn(io, prepare(device, callbacks), [](std::exception_ptr) {});
        io.run_for(tolvane::testing::waitLimit);
        ASSERT_TRUE(io.stopped()) << "the preparation never ended";
    }
    const auto seen = recorder.seen();
    ASSERT_EQ(seen.size(), 1u);
    const std::string failed =
        std::to_string(TB_EVENT_LOG) + " 0 pairing for Wi-Fi through CoreDevice's tunnel failed: saving it: ";
    EXPECT_EQ(seen[0].rfind(failed, 0), 0u) << seen[0];
}

// A loopback listener that never accepts, its backlog `backlog`: with room,
// connections complete and then hear nothing; once full, a connection's
// handshake goes unanswered.
struct SilentListener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::uint16_t port = 0;
    explicit SilentListener(int backlog) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no silent listener");
        port = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(fd); }
};

TEST(OwnTunnelAttempt, APortThatStaysSilentEndsInItsTimeLimit) {
    const auto identity = RpPairingFile::generate("Tolvane silent");
    // Connected, but pair-verify never hears back: the 8 seconds run out.
    SilentListener mute(8);
    EXPECT_EQ(attemptFailure(asio::ip::make_address("127.0.0.1"), mute.port, "00008150-0000000000000002", identity), "timed out");

    // The backlog full, the connection itself never completes: 3 seconds.
    SilentListener full(0);
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(full.port);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(attemptFailure(asio::ip::make_address("127.0.0.1"), full.port, "00008150-0000000000000002", identity), "no answer");
    ::close(filler);
}

// A session that comes up through usbmuxd starts the preparation itself.
TEST(OwnTunnelPreparation, ASessionThroughUsbmuxdPairsForItsOwnTunnel) {
    tolvane::testing::TempDir folder;
    tolvane::testing::ScopedEnv store("TOLVANE_RP_DIR", folder.path().string());
    tolvane::testing::VirtualIPhone phone;
    tolvane::testing::ScopedEnv mux("USBMUXD_SOCKET_ADDRESS", phone.socketPath());
    tolvane::testing::ScopedEnv tunnel("TOLVANE_TUNNEL", nullptr);
    HarnessRecorder* recorder = harness_recorder_new();
    TBSession* session = harness_session_new(phone.udid().c_str(), recorder);
    tb_session_set_transport(session, 0);
    ASSERT_EQ(tb_session_start(session), 0);
    const std::string paired = "paired with the device for Wi-Fi through CoreDevice's tunnel";
    auto sawPaired = [&] {
        HarnessReport report;
        for (int i = 0; harness_report(recorder, i, &report); ++i)
            if (!report.is_reply && report.kind == TB_EVENT_LOG && paired == report.text) return true;
        return false;
    };
    // The preparation waits 3 s after the link, then pairs within its 20.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!sawPaired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(sawPaired());
    tb_session_stop(session);
    tb_session_free(session);
    harness_recorder_free(recorder);
    const auto file = path(DeviceIdentifier(phone.udid()));
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(std::filesystem::exists(*file));
}

}  // namespace
}  // namespace tolvane::bridge::rpTunnel
