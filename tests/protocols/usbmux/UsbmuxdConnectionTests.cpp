#include <gtest/gtest.h>

#include "FakeUsbmuxd.h"
#include "QuellinkFailure.h"
#include "RunAwaitable.h"
#include "ScriptedStream.h"
#include "TestPki.h"
#include "TestSupport.h"
#include "foundation/LittleEndian.h"
#include "protocols/quellink/Log.h"
#include "protocols/quellink/QuellinkError.h"
#include "protocols/usbmux/UsbmuxdAddr.h"
#include "protocols/usbmux/UsbmuxdConnection.h"
#include "protocols/usbmux/UsbmuxdProvider.h"

namespace tolvane::quellink {
namespace {

using testing::awaitQuellinkFailure;
using testing::FakeUsbmuxd;
using testing::quellinkFailure;
using testing::runAwaitable;
using testing::samplePhone;
using testing::TestPki;
using Kind = QuellinkError::Kind;
using MuxBytes = std::vector<std::uint8_t>;

UsbmuxdAddr addrOf(const FakeUsbmuxd& usbmuxd) { return UsbmuxdAddr::parse(usbmuxd.socketPath()); }

Awaitable<std::vector<UsbmuxdDevice>> listDevices(UsbmuxdAddr addr) {
    auto connection = co_await addr.connect(0);
    co_return co_await connection.getDevices();
}

PlistDictionary entry(std::uint32_t id, const std::string& type, const std::string& udid,
                      std::optional<MuxBytes> address = std::nullopt) {
    PlistDictionary properties{{"ConnectionType", type}, {"SerialNumber", udid}, {"Extra", 1}};
    if (address) properties.set("NetworkAddress", *address);
    return {{"DeviceID", id}, {"Properties", properties}, {"MessageType", "Attached"}};
}

MuxBytes padded(MuxBytes head, std::size_t size) {
    head.resize(size, 0);
    return head;
}

TEST(UsbmuxdConnection, ListsDevicesWithTheirConnections) {
    FakeUsbmuxd usbmuxd;
    usbmuxd.attach(samplePhone);
    auto devices = runAwaitable(listDevices(addrOf(usbmuxd)));
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0], (UsbmuxdDevice{UsbmuxdDevice::Connection::Usb{}, samplePhone.udid, 3}));
    // The request's keys in their order.
    auto request = usbmuxd.requests().at(0);
    std::vector<std::string> keys;
    for (const auto& [key, value] : request.message) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"MessageType", "ClientVersionString", "kLibUSBMuxVersion"}));
    EXPECT_EQ(request.message.find("kLibUSBMuxVersion")->int64(), 3);
    EXPECT_EQ(*request.message.find("ClientVersionString")->string(), "quellink-rs");
    EXPECT_EQ(request.version, 1u);
    EXPECT_EQ(request.messageType, 8u);
    EXPECT_EQ(request.tag, 0u);
}

TEST(UsbmuxdConnection, NetworkAddressesInEitherLayout) {
    MuxBytes v6(28, 0);
    v6[0] = 28;
    v6[1] = 30;
    v6[8] = 0xFE;
    v6[9] = 0x80;
    v6[23] = 0x01;
    MuxBytes v6FamilyFirst = v6;
    v6FamilyFirst[0] = 30;
    const struct {
        const char* what;
        MuxBytes address;
        std::optional<UsbmuxdDevice::Connection> connection;  // none: left out
        std::string warning;
    } cases[] = {
        {"BSD IPv4", padded({0x10, 0x02, 0, 0, 192, 168, 1, 20}, 16), UsbmuxdDevice::Connection::Network{"192.168.1.20"}, ""},
        {"family first IPv4", padded({0x02, 0x00, 0, 0, 10, 0, 0, 7}, 16), UsbmuxdDevice::Connection::Network{"10.0.0.7"}, ""},
        {"IPv4 length with the IPv6 family", padded({0x10, 0x1E}, 16),
         UsbmuxdDevice::Connection::Unknown{"Network 1E"}, "Expected IPv4 family (02) but got 1E for length 0x10"},
        {"BSD IPv6", v6, UsbmuxdDevice::Connection::Network{"fe80::1"}, ""},
        {"family first IPv6", v6FamilyFirst, UsbmuxdDevice::Connection::Network{"fe80::1"}, ""},
        {"IPv6 length with the IPv4 family", padded({0x1C, 0x02}, 28),
         UsbmuxdDevice::Connection::Unknown{"Network 02"}, "Expected IPv6 family (1E) but got 02 for length 0x1C"},
        {"unknown family", padded({0x07, 0x02}, 16), UsbmuxdDevice::Connection::Unknown{"Network 07"},
         "Unknown IP address protocol: 07"},
        {"four bytes", MuxBytes{0x10, 0x02, 0, 0}, std::nullopt, "Device address bytes len < 8"},
        {"short IPv4", padded({0x10, 0x02}, 12), std::nullopt, "IPv4 address is less than 16 bytes"},
        {"short IPv6", padded({0x1C, 0x1E}, 20), std::nullopt, "IPv6 address is less than 28 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeUsbmuxd usbmuxd;
        usbmuxd.replyWith("ListDevices",
                          PlistDictionary{{"DeviceList", PropertyList::Array{entry(9, "Network", "pad", c.address),
                                                                             entry(3, "USB", "phone")}}});
        log::LogCapture capture;
        auto devices = runAwaitable(listDevices(addrOf(usbmuxd)));
        std::vector<UsbmuxdDevice> expected;
        if (c.connection) expected.push_back({*c.connection, "pad", 9});
        expected.push_back({UsbmuxdDevice::Connection::Usb{}, "phone", 3});
        EXPECT_EQ(devices, expected);
        if (!c.warning.empty()) {
            EXPECT_EQ(capture.texts(log::Level::warning), std::vector<std::string>{c.warning});
        }
    }
}

TEST(UsbmuxdConnection, MalformedDeviceListsFailAsPlist) {
    const struct {
        const char* what;
        PlistDictionary answer;
    } cases[] = {
        {"no DeviceList", {{"MessageType", "Result"}, {"Number", 0}}},
        {"DeviceList not an array", {{"DeviceList", "none"}}},
        {"an entry without Properties", {{"DeviceList", PropertyList::Array{PlistDictionary{{"DeviceID", 1}}}}}},
        {"an entry without SerialNumber",
         {{"DeviceList", PropertyList::Array{PlistDictionary{{"DeviceID", 1}, {"Properties", PlistDictionary{{"ConnectionType", "USB"}}}}}}}},
        {"a DeviceID beyond 32 bits", {{"DeviceList", PropertyList::Array{entry(0, "USB", "x")}}}},
        {"NetworkAddress not data",
         {{"DeviceList", PropertyList::Array{PlistDictionary{{"DeviceID", 1}, {"Properties", PlistDictionary{
             {"ConnectionType", "Network"}, {"SerialNumber", "x"}, {"NetworkAddress", "1.2.3.4"}}}}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto answer = c.answer;
        if (std::string(c.what) == "a DeviceID beyond 32 bits") {
            auto list = *answer.find("DeviceList")->array();
            list[0].dictionary()->set("DeviceID", std::uint64_t(1) << 32);
            answer.set("DeviceList", list);
        }
        FakeUsbmuxd usbmuxd;
        usbmuxd.replyWith("ListDevices", answer);
        EXPECT_EQ(awaitQuellinkFailure(listDevices(addrOf(usbmuxd))).kind(), Kind::Plist);
    }
}

TEST(UsbmuxdConnection, ConnectSwapsThePortAndReadsTheResult) {
    const struct {
        std::int64_t number;
        std::string failure;
    } cases[] = {
        {0, ""},
        {1, "Usbmuxd(BadCommand)"},
        {2, "Usbmuxd(BadDevice)"},
        {3, "Usbmuxd(ConnectionRefused)"},
        {6, "Usbmuxd(BadVersion)"},
        {5, "UnexpectedResponse(\"unknown usbmuxd connect error code\")"},
        {7, "UnexpectedResponse(\"unknown usbmuxd connect error code\")"},
        {-1, "UnexpectedResponse(\"unknown usbmuxd connect error code\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        FakeUsbmuxd usbmuxd;
        usbmuxd.attach(samplePhone);
        usbmuxd.setConnectResult(c.number);
        UsbmuxdProvider provider = UsbmuxdDevice{UsbmuxdDevice::Connection::Usb{}, samplePhone.udid, 3}.toProvider(
            addrOf(usbmuxd), "tolvane");
        auto talk = [](UsbmuxdProvider& p) -> Awaitable<PlistDictionary> {
            Quellink link = co_await p.connect(62078);
            // Behind the fake's Connect every byte comes back.
            PlistDictionary hello;
            hello.set("Label", link.label());
            co_await link.sendPlist(std::move(hello));
            co_return co_await link.readPlist();
        };
        if (c.failure.empty()) {
            EXPECT_EQ(runAwaitable(talk(provider)), (PlistDictionary{{"Label", "tolvane"}}));
        } else {
            EXPECT_EQ(awaitQuellinkFailure(talk(provider)).debugText(), c.failure);
        }
        auto request = usbmuxd.requests().at(0);
        EXPECT_EQ(request.message, (PlistDictionary{{"MessageType", "Connect"}, {"DeviceID", 3}, {"PortNumber", 32498}}));
        EXPECT_EQ(request.tag, 3u);  // the provider's tag is the device id
        // A refused connection is closed.
        if (!c.failure.empty()) {
            EXPECT_TRUE(usbmuxd.waitFor([](const auto& s) { return s.open == 0; }));
        }
    }
}

TEST(UsbmuxdConnection, ConnectAnswersWithoutANumber) {
    for (auto answer : {PlistDictionary{}, PlistDictionary{{"Number", "0"}}}) {
        FakeUsbmuxd usbmuxd;
        usbmuxd.replyWith("Connect", answer);
        auto connect = [](UsbmuxdAddr addr) -> Awaitable<void> {
            auto connection = co_await addr.connect(1);
            co_await std::move(connection).connectToDevice(3, 62078, "tolvane");
        };
        EXPECT_EQ(awaitQuellinkFailure(connect(addrOf(usbmuxd))).debugText(),
                  "UnexpectedResponse(\"missing Number field in usbmuxd connect response\")");
    }
}

TEST(UsbmuxdConnection, ReadsThePairRecordAndNeverLogsItsKeys) {
    const auto& pki = TestPki::shared();
    FakeUsbmuxd usbmuxd;
    usbmuxd.attach(samplePhone);
    usbmuxd.setPairRecord(samplePhone.udid, pki.recordBytes());
    UsbmuxdProvider provider(addrOf(usbmuxd), 3, samplePhone.udid, 3, "tolvane");
    log::LogCapture capture;
    auto record = runAwaitable(provider.getPairingFile());
    EXPECT_EQ(record.hostCertificate, pki.host.certificateDer);
    EXPECT_EQ(record.hostPrivateKey, pki.host.keyBytes());
    EXPECT_EQ(usbmuxd.requests().at(0).message,
              (PlistDictionary{{"MessageType", "ReadPairRecord"}, {"PairRecordID", samplePhone.udid}}));
    EXPECT_TRUE(capture.contains(log::Level::debug, "Getting pair record for " + samplePhone.udid));
    EXPECT_TRUE(capture.contains(log::Level::debug, "Read from muxer: "));
    // Neither the key's PEM text nor a stretch of its base64 reaches the log.
    const auto keyLine = pki.host.keyPem.substr(pki.host.keyPem.find('\n') + 1, 40);
    EXPECT_FALSE(capture.mentions(keyLine));
    EXPECT_FALSE(capture.mentions("PRIVATE KEY"));

    FakeUsbmuxd empty;
    UsbmuxdProvider nobody(addrOf(empty), 3, samplePhone.udid, 3, "tolvane");
    EXPECT_EQ(awaitQuellinkFailure(nobody.getPairingFile()).debugText(),
              "UnexpectedResponse(\"missing PairRecordData in pair record response\")");
}

TEST(UsbmuxdConnection, PacketHeadersThatLieFailBeforeAnythingIsRead) {
    const struct {
        const char* what;
        std::uint32_t size;
        std::string debug;
    } cases[] = {
        {"no body", 16, "Usbmuxd(BadCommand)"},
        {"smaller than a header", 3, "Usbmuxd(BadCommand)"},
        {"4 GiB", 0xFFFFFFFF, "Usbmuxd(BadCommand)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto [stream, script] = testing::ScriptedStream::make();
        MuxBytes header(16, 0);
        storeLittleEndian<std::uint32_t>(header.data(), c.size);
        script->add(header);
        script->add(MuxBytes(64, 'x'));
        UsbmuxdConnection connection(std::move(stream), 0);
        log::LogCapture capture;
        EXPECT_EQ(awaitQuellinkFailure(connection.readPlist()).debugText(), c.debug);
        EXPECT_EQ(script->reads.size(), 1u);  // the body was never touched
    }
    auto [stream, script] = testing::ScriptedStream::make();
    script->add({20, 0, 0, 0, 1, 0, 0, 0});
    UsbmuxdConnection cut(std::move(stream), 0);
    EXPECT_EQ(awaitQuellinkFailure(cut.readPlist()).debugText(), "Socket(Kind(UnexpectedEof))");
}

TEST(UsbmuxdConnection, ReachesUsbmuxdOverTcpToo) {
    FakeUsbmuxd usbmuxd(FakeUsbmuxd::Over::tcp);
    usbmuxd.attach(samplePhone);
    auto addr = UsbmuxdAddr::parse(usbmuxd.socketPath());
    ASSERT_NE(addr.tcpSocket(), nullptr);
    EXPECT_EQ(runAwaitable(listDevices(addr)).size(), 1u);

    testing::TempDir dir;
    auto gone = UsbmuxdAddr::parse((dir / "no-such-socket").string());
    EXPECT_EQ(awaitQuellinkFailure(listDevices(gone)).debugText().rfind("Socket(Os { code: 2, kind: NotFound", 0), 0u);
}

TEST(UsbmuxdAddr, ReadsTheEnvironmentVariable) {
    const struct {
        const char* value;
        std::optional<std::string> debug;  // none: AddrParseError
    } cases[] = {
        {nullptr, "UnixSocket(\"/var/run/usbmuxd\")"},
        {"/tmp/mux", "UnixSocket(\"/tmp/mux\")"},
        {"127.0.0.1:27015", "TcpSocket(127.0.0.1:27015)"},
        {"[::1]:27015", "TcpSocket([::1]:27015)"},
        // libimobiledevice's form, and paths that hold ":".
        {"UNIX:/tmp/mux", "UnixSocket(\"/tmp/mux\")"},
        {"UNIX:/tmp/a:b", "UnixSocket(\"/tmp/a:b\")"},
        {"/tmp/a:27015", "UnixSocket(\"/tmp/a:27015\")"},
        {"", "UnixSocket(\"/var/run/usbmuxd\")"},
        {"UNIX:", std::nullopt},
        {"localhost:27015", std::nullopt},
        {"127.0.0.1:99999", std::nullopt},
        {"::1:27015", std::nullopt},
        {"127.0.0.1:", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        auto env = c.value ? testing::ScopedEnv("USBMUXD_SOCKET_ADDRESS", c.value)
                           : testing::ScopedEnv("USBMUXD_SOCKET_ADDRESS", nullptr);
        if (c.debug) {
            EXPECT_EQ(UsbmuxdAddr::fromEnvVar().debugText(), *c.debug);
        } else {
            auto error = quellinkFailure([] { UsbmuxdAddr::fromEnvVar(); });
            EXPECT_EQ(error.kind(), Kind::AddrParseError);
        }
    }
    // The default address never looks at it.
    testing::ScopedEnv env("USBMUXD_SOCKET_ADDRESS", "/tmp/mux");
    EXPECT_EQ(UsbmuxdAddr::defaultAddress(), UsbmuxdAddr(UsbmuxdAddr::UnixSocket{"/var/run/usbmuxd"}));
}

TEST(UsbmuxdProvider, DebugFormIsTheRecordForm) {
    auto provider = UsbmuxdDevice{UsbmuxdDevice::Connection::Usb{}, "UDID-1", 7}.toProvider(
        UsbmuxdAddr::defaultAddress(), "tolvane");
    EXPECT_EQ(provider.debugText(),
              "UsbmuxdProvider { addr: UnixSocket(\"/var/run/usbmuxd\"), tag: 7, udid: \"UDID-1\", device_id: 7, "
              "label: \"tolvane\" }");
    EXPECT_EQ(provider.label(), "tolvane");
    EXPECT_EQ(UsbmuxdDevice::Connection(UsbmuxdDevice::Connection::Network{"192.168.1.20"}).debugText(),
              "Network(192.168.1.20)");
    EXPECT_EQ(UsbmuxdDevice::Connection(UsbmuxdDevice::Connection::Unknown{"Network 1E"}).debugText(),
              "Unknown(\"Network 1E\")");
}

}  // namespace
}  // namespace tolvane::quellink
