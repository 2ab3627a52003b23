// The blocking usbmuxd calls against a stand-in daemon on a real socket.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "foundation/TolvaneError.h"
#include "platform/SocketIO.h"
#include "protocols/usbmux/UsbmuxClient.h"
#include "support/FakeUsbmuxd.h"
#include "support/TestSupport.h"

using namespace tolvane;
using tolvane::testing::FakeUsbmuxd;
using tolvane::testing::samplePad;
using tolvane::testing::samplePhone;
using Type = Usbmux::ConnectionType;

namespace {

std::string failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const PropertyListError& e) {
        return "plist: " + e.message();
    } catch (const TolvaneError& e) {
        return e.message();
    }
    return "no failure";
}

}  // namespace

TEST(UsbmuxClient, ListsTheDaemonsDevicesInItsOrder) {
    FakeUsbmuxd usbmuxd;
    usbmuxd.attach(samplePhone);
    usbmuxd.attach(samplePad);
    EXPECT_EQ(Usbmux::listDevices(usbmuxd.socketPath()), (std::vector<Usbmux::Device>{samplePhone, samplePad}));

    // The request as it went over the wire: header fields, then the message
    // type and the client's three keys, in that order.
    const auto requests = usbmuxd.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].version, 1u);
    EXPECT_EQ(requests[0].messageType, 8u);
    EXPECT_EQ(requests[0].tag, 1u);
    EXPECT_EQ(requests[0].message, (PlistDictionary{
                                       {"MessageType", "ListDevices"},
                                       {"ClientVersionString", "tolvane"},
                                       {"ProgName", "Tolvane"},
                                       {"kLibUSBMuxVersion", 3},
                                   }));
    // Each call opened its own connection and closed it.
    EXPECT_TRUE(usbmuxd.waitFor([](const auto& s) { return s.accepted == 1 && s.open == 0; }));
}

TEST(UsbmuxClient, ListingReadsEveryShapeOfReply) {
    auto props = [](PlistDictionary p) { return PlistDictionary{{"Properties", std::move(p)}}; };
    struct Case {
        const char* name;
        PlistDictionary reply;
        std::vector<Usbmux::Device> devices;
    };
    const Case cases[] = {
        {"no DeviceList", {{"MessageType", "Result"}}, {}},
        {"DeviceList not an array", {{"DeviceList", "none"}}, {}},
        {"an entry that is not a dictionary", {{"DeviceList", PropertyList::Array{FakeUsbmuxd::attachedMessage(samplePhone), 1}}}, {}},
        {"entries without an id or a serial are left out",
         {{"DeviceList", PropertyList::Array{
                             props({{"SerialNumber", "no id"}}),
                             props({{"DeviceID", 4}}),
                             FakeUsbmuxd::attachedMessage(samplePad),
                             PlistDictionary{{"DeviceID", 9}, {"Properties", PlistDictionary{{"SerialNumber", "top id"}, {"ConnectionType", "USB"}}}},
                             props({{"DeviceID", std::numeric_limits<std::uint64_t>::max()}, {"SerialNumber", "id too big"}}),
                         }}},
         {samplePad, {9, "top id", Type::usb, std::nullopt}}},
        {"connection types other than exactly USB are the network",
         {{"DeviceList", PropertyList::Array{
                             props({{"DeviceID", 1}, {"SerialNumber", "a"}, {"ConnectionType", "usb"}}),
                             props({{"DeviceID", 2}, {"SerialNumber", "b"}}),
                             props({{"DeviceID", 3}, {"SerialNumber", "c"}, {"ConnectionType", 1}, {"ProductID", 4776}}),
                         }}},
         {{1, "a", Type::network, std::nullopt}, {2, "b", Type::network, std::nullopt}, {3, "c", Type::network, 4776}}},
        {"a message without Properties is its own description",
         {{"DeviceList", PropertyList::Array{PlistDictionary{{"DeviceID", 5}, {"SerialNumber", "flat"}, {"ConnectionType", "USB"}}}}},
         {{5, "flat", Type::usb, std::nullopt}}},
    };
    FakeUsbmuxd usbmuxd;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        usbmuxd.replyWith("ListDevices", c.reply);
        EXPECT_EQ(Usbmux::listDevices(usbmuxd.socketPath()), c.devices);
    }
}

TEST(UsbmuxClient, FailuresCarryTheirOwnWords) {
    tolvane::testing::TempDir dir;
    const std::string nowhere = (dir / "no-daemon").string();
    auto notReachable = [&](int error) {
        return "usbmuxd is not reachable (" + std::to_string(error) + "). Is usbmuxd running on this computer?";
    };
    EXPECT_EQ(failureOf([&] { Usbmux::listDevices(nowhere); }), notReachable(ENOENT));
    EXPECT_EQ(failureOf([&] { Usbmux::listDevices(std::string(120, 'x')); }), notReachable(ENAMETOOLONG));

    FakeUsbmuxd usbmuxd;
    const std::string& path = usbmuxd.socketPath();
    struct Case {
        std::function<void()> script;
        std::string failure;
    };
    auto header = [](std::uint32_t length) {
        std::vector<std::uint8_t> out;
        for (std::uint32_t v : {length, 1u, 8u, 1u})
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return out;
    };
    const Case cases[] = {
        {[&] { usbmuxd.replyRaw("ListDevices", header(15)); }, "usbmuxd: bad frame length 15"},
        {[&] { usbmuxd.replyRaw("ListDevices", header(16777216)); }, "usbmuxd: bad frame length 16777216"},
        {[&] { usbmuxd.replyRaw("ListDevices", header(16)); }, "plist: "},
        {[&] { usbmuxd.hangUpOn("ListDevices"); }, "connection closed while reading (0)"},
        {[&] {
             auto bytes = header(16 + 5);
             for (char c : std::string("<plis")) bytes.push_back(static_cast<std::uint8_t>(c));
             usbmuxd.replyRaw("ListDevices", bytes);
         },
         "plist: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        c.script();
        const std::string failure = failureOf([&] { Usbmux::listDevices(path); });
        EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure) << failure;
    }
}

TEST(UsbmuxClient, SilentDaemonTimesTheListingOut) {
    FakeUsbmuxd usbmuxd;
    usbmuxd.stayQuiet("ListDevices");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf([&] { Usbmux::listDevices(usbmuxd.socketPath()); }),
              "connection closed while reading (" + std::to_string(EAGAIN) + ")");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2900));
}

TEST(UsbmuxClient, ConnectTurnsTheSocketIntoATunnel) {
    FakeUsbmuxd usbmuxd;
    const int tunnel = Usbmux::connect(3, 62078, usbmuxd.socketPath());
    const auto requests = usbmuxd.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(*requests[0].message.find("MessageType"), PropertyList("Connect"));
    EXPECT_EQ(*requests[0].message.find("DeviceID"), PropertyList(3));
    EXPECT_EQ(*requests[0].message.find("PortNumber"), PropertyList(32498));
    // The stand-in's device port echoes what it gets.
    const std::vector<std::uint8_t> hello = {'h', 'e', 'l', 'l', 'o'};
    writeAll(tunnel, hello);
    EXPECT_EQ(readExactly(tunnel, hello.size()), hello);
    ::close(tunnel);

    struct Case {
        std::function<void()> script;
        std::string failure;
    };
    const Case cases[] = {
        {[&] { usbmuxd.setConnectResult(3); }, "Port 62078 on the device refused the connection"},
        {[&] { usbmuxd.setConnectResult(5); }, "usbmuxd connect failed (5)"},
        {[&] { usbmuxd.replyWith("Connect", PlistDictionary{{"MessageType", "Result"}}); }, "usbmuxd connect failed (-1)"},
        {[&] { usbmuxd.replyWith("Connect", PlistDictionary{{"Number", "0"}}); }, "usbmuxd connect failed (-1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        c.script();
        EXPECT_EQ(failureOf([&] { Usbmux::connect(3, 62078, usbmuxd.socketPath()); }), c.failure);
    }
    // Every failed connect closed its socket.
    EXPECT_TRUE(usbmuxd.waitFor([](const auto& s) { return s.open == 0; }));
}

TEST(UsbmuxClient, PairRecordsAreReadAndDeleted) {
    FakeUsbmuxd usbmuxd;
    const PlistDictionary record{{"HostID", "5E1F0B5C-8F4B-4B7E-9C1A-2D3E4F506172"}, {"DeviceCertificate", PropertyList::Data{1, 2, 3}}};
    usbmuxd.setPairRecord(samplePhone.udid, PropertyList(record).binary());
    usbmuxd.setPairRecord(samplePad.udid, {'n', 'o', 't'});
    EXPECT_EQ(Usbmux::readPairRecord(samplePhone.udid, usbmuxd.socketPath()), record);
    EXPECT_EQ(*usbmuxd.requests().back().message.find("PairRecordID"), PropertyList(samplePhone.udid));

    const std::string noRecord = "This computer has no pairing record for the device. Unlock it and tap Trust.";
    EXPECT_EQ(failureOf([&] { Usbmux::readPairRecord("unknown", usbmuxd.socketPath()); }), noRecord);
    EXPECT_EQ(failureOf([&] { Usbmux::readPairRecord(samplePad.udid, usbmuxd.socketPath()); }).substr(0, 7), "plist: ");
    // A property list, but not a dictionary.
    usbmuxd.setPairRecord(samplePad.udid, PropertyList(PropertyList::Array{}).binary());
    EXPECT_EQ(failureOf([&] { Usbmux::readPairRecord(samplePad.udid, usbmuxd.socketPath()); }), noRecord);

    EXPECT_NO_THROW(Usbmux::deletePairRecord(samplePhone.udid, usbmuxd.socketPath()));
    EXPECT_FALSE(usbmuxd.hasPairRecord(samplePhone.udid));
    EXPECT_EQ(failureOf([&] { Usbmux::deletePairRecord(samplePhone.udid, usbmuxd.socketPath()); }),
              "usbmuxd couldn't delete the pairing record (2)");
}

// USBMUXD_SOCKET_ADDRESS in each form other usbmuxd clients read: a path,
// "UNIX:" and a path, or a numeric address and port ("[…]" around IPv6).
TEST(UsbmuxClient, TheDaemonIsWhereTheEnvironmentSaysInEveryForm) {
    {
        tolvane::testing::ScopedEnv env("USBMUXD_SOCKET_ADDRESS", nullptr);
        EXPECT_EQ(Usbmux::defaultAddress(), "/var/run/usbmuxd");
    }
    {
        tolvane::testing::ScopedEnv env("USBMUXD_SOCKET_ADDRESS", "");
        EXPECT_EQ(Usbmux::defaultAddress(), "/var/run/usbmuxd");
    }
    FakeUsbmuxd overUnix;
    FakeUsbmuxd overTCP(FakeUsbmuxd::Over::tcp);
    std::optional<FakeUsbmuxd> overTCP6;
    try {
        overTCP6.emplace(FakeUsbmuxd::Over::tcp6);
    } catch (const std::runtime_error&) {
        // No IPv6 loopback on this machine.
    }
    struct Case {
        const char* what;
        FakeUsbmuxd* daemon;
        std::string address;
    };
    std::vector<Case> cases = {
        {"a path", &overUnix, overUnix.socketPath()},
        {"UNIX: and a path", &overUnix, "UNIX:" + overUnix.socketPath()},
        {"an IPv4 address and port", &overTCP, overTCP.socketPath()},
    };
    if (overTCP6) cases.push_back({"an IPv6 address in brackets and port", &*overTCP6, overTCP6->socketPath()});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tolvane::testing::ScopedEnv env("USBMUXD_SOCKET_ADDRESS", c.address.c_str());
        c.daemon->attach(samplePhone);
        EXPECT_EQ(Usbmux::listDevices(), std::vector<Usbmux::Device>{samplePhone});
        c.daemon->detach(samplePhone.deviceID);
    }


    for (const std::string address : {"localhost:27015", "127.0.0.1:", "127.0.0.1:99999", "127.0.0.1:27o15", "::1:27015",
                                      "[::1]27015", "UNIX:"}) {
        SCOPED_TRACE(address);
        tolvane::testing::ScopedEnv env("USBMUXD_SOCKET_ADDRESS", address.c_str());
        EXPECT_EQ(failureOf([] { Usbmux::listDevices(); }),
                  "No usbmuxd socket at \"" + address +
                      "\": USBMUXD_SOCKET_ADDRESS takes a path, UNIX: and a path, or an IP address and port such as "
                      "127.0.0.1:27015");
    }
}
