// Lockdown value reads against a device played on the other end of a socket
// pair, in the real framing: a big-endian length and a property list.
#include "native/Lockdown.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "FakeUsbmuxd.h"
#include "LoggedErrors.h"
#include "VirtualIPhone.h"
#include "foundation/TolvaneError.h"
#include "platform/SocketIO.h"
#include "protocols/usbmux/UsbmuxClient.h"
#include "Deadlines.h"

namespace tolvane {
namespace {

std::vector<std::uint8_t> framed(const std::string& payload,
                                 std::optional<std::uint32_t> length = std::nullopt) {
    // A given length replaces the true one, so the header can announce bytes that never follow: an
    // empty payload with 0x800000 is sent as just 00 80 00 00.
    auto n = length.value_or(static_cast<std::uint32_t>(payload.size()));
    std::vector<std::uint8_t> bytes(4 + payload.size());
    // Most significant byte first: a payload of 300 bytes (0x12C) gets the header 00 00 01 2C.
    bytes[0] = std::uint8_t(n >> 24);
    bytes[1] = std::uint8_t(n >> 16);
    bytes[2] = std::uint8_t(n >> 8);
    bytes[3] = std::uint8_t(n);
    std::copy(payload.begin(), payload.end(), bytes.begin() + 4);
    return bytes;
}

std::vector<std::uint8_t> reply(const PlistDictionary& dictionary) {
    return framed(PropertyList(dictionary).xml());
}

// The device end of a socket pair: reads one request, answers `answer`.
class FakeLockdown {
  public:
    // Serves a single exchange, so a test needs a new object for each call to Lockdown. Both
    // descriptors are set before the thread starts, because the thread reads device_ through this.
    explicit FakeLockdown(std::vector<std::uint8_t> answer) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) throw std::runtime_error("socketpair failed");
        client = pair[0];
        device_ = pair[1];
        thread_ = tolvane::testing::EndingThread([this, answer = std::move(answer)] {
            // Exceptions stay inside the thread. A failed read or write just ends the exchange,
            // and request() then returns an empty text if the request never arrived whole.
            try {
                // Read raw, so that the test sees the request as sent.
                auto length = readExactly(device_, 4);
                std::uint32_t n = (length[0] << 24) | (length[1] << 16) | (length[2] << 8) | length[3];
                requestText_ = std::string(reinterpret_cast<const char*>(readExactly(device_, n).data()), n);
                // The answer goes out only after the whole request was read and stored, so a
                // client that has its reply has also had its request recorded.
                writeAll(device_, answer);
            } catch (const std::exception&) {
            }
        });
    }
    ~FakeLockdown() {
        // Joins before the descriptors close and the members go, since the thread still uses
        // device_, the answer and requestText_. The tests call Lockdown on client before this
        // point, which gives the thread its request to read.
        finish();
        ::close(client);
        ::close(device_);
    }
    // The request's XML text, once answered.
    const std::string& request() {
        // The join also orders the thread's write of requestText_ before this read, so no lock is
        // needed. Calling it before Lockdown has sent anything would wait for a request.
        finish();
        return requestText_;
    }

    // Lent to Lockdown by the tests; this object keeps ownership and closes it.
    int client = -1;

  private:
    void finish() {
        // Both request() and the destructor come through here, so the later one must find nothing
        // left to join.
        if (thread_.joinable()) thread_.join();
    }
    int device_ = -1;
    tolvane::testing::EndingThread thread_;
    std::string requestText_;
};

}  // namespace

// A dictionary under Value is returned as it is, while a single value is filed under the key that
// was asked for. With nothing to file it under, or no Value at all, the result is empty rather
// than an error.
TEST(Lockdown, GetValueAnswers) {
    // Used with and without a key: with one it becomes DeviceEnclosureColor = "2", without one the
    // result is empty.
    const PlistDictionary colour{{"Value", "2"}};
    struct Case {
        const char* what;
        std::optional<std::string> key;
        PlistDictionary reply;
        PlistDictionary expected;
    } cases[] = {
        {"a whole domain",
         std::nullopt,
         {{"Value", PlistDictionary{{"DeviceName", "Lab"}, {"ProductVersion", "27.0"}}}},
         {{"DeviceName", "Lab"}, {"ProductVersion", "27.0"}}},
        {"one key's text", "DeviceEnclosureColor", colour, {{"DeviceEnclosureColor", "2"}}},
        {"one key's number", "DeviceEnclosureColor", {{"Value", 7}}, {{"DeviceEnclosureColor", 7}}},
        {"a text without a key", std::nullopt, colour, {}},
        {"an error that is no text", std::nullopt, {{"Error", 5}}, {}},
        {"no value", "DeviceName", {{"Request", "GetValue"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeLockdown device(reply(c.reply));
        EXPECT_EQ(Lockdown::values(device.client, std::nullopt, c.key), c.expected);
    }

    // An error text wins over a value in the same reply: the "2" is dropped and the call throws.
    FakeLockdown device(reply({{"Error", "InvalidHostID"}, {"Value", "2"}}));
    try {
        Lockdown::values(device.client, std::nullopt, std::string("DeviceEnclosureColor"));
        ADD_FAILURE() << "no error";
    } catch (const TolvaneError& e) {
        EXPECT_EQ(e.message(), "lockdown: InvalidHostID");
    }
}

TEST(Lockdown, TheRequestCarriesTheDomainAndKeyOnlyWhenGiven) {
    {
        // An empty reply has neither Value nor Error, so the call returns quietly and only the
        // request matters.
        FakeLockdown device(reply({}));
        Lockdown::values(device.client, std::nullopt, std::nullopt);
        auto sent = PropertyList::read(device.request());
        // The whole dictionary is compared, so a Domain or Key sent empty instead of left out
        // would fail here.
        EXPECT_EQ(*sent.dictionary(), (PlistDictionary{{"Label", "tolvane"}, {"Request", "GetValue"}}));
        // The parsed dictionary says nothing of the form it was sent in, so the raw text is
        // checked to be XML.
        EXPECT_TRUE(device.request().starts_with("<?xml"));
    }
    FakeLockdown device(reply({}));
    Lockdown::values(device.client, std::string("com.apple.disk_usage"), std::string("TotalDiskCapacity"));
    EXPECT_EQ(*PropertyList::read(device.request()).dictionary(),
              (PlistDictionary{{"Label", "tolvane"},
                               {"Request", "GetValue"},
                               {"Domain", "com.apple.disk_usage"},
                               {"Key", "TotalDiskCapacity"}}));
}

TEST(Lockdown, RepliesOfABadLengthOrThatAreNoDictionary) {
    // Zero and 8388608 are both refused from the header alone. No payload follows and the device
    // end stays open, so a client that went on to read the larger size would wait for bytes that
    // never come.
    for (std::uint32_t length : {0u, 0x800000u}) {
        FakeLockdown device(framed("", length));
        try {
            Lockdown::values(device.client, std::nullopt, std::nullopt);
            ADD_FAILURE() << "no error for " << length;
        } catch (const TolvaneError& e) {
            EXPECT_EQ(e.message(), "lockdown: bad length " + std::to_string(length));
        }
    }
    // A well-formed list that is no dictionary counts as holding no value, even with a key given.
    // Text that can't be parsed throws instead, and the exception's type is left open.
    FakeLockdown list(framed(PropertyList(PropertyList::Array{"a"}).xml()));
    EXPECT_TRUE(Lockdown::values(list.client, std::nullopt, std::string("Key")).empty());
    FakeLockdown garbage(framed("not a property list"));
    EXPECT_ANY_THROW(Lockdown::values(garbage.client, std::nullopt, std::nullopt));
}

TEST(Lockdown, ValuesGoThroughAUsbmuxdTunnelToTheDevice) {
    tolvane::testing::FakeUsbmuxd usbmuxd;
    // The first field, 4, is the device ID that the calls below pass to Lockdown.
    usbmuxd.attach({4, "00008110-001A2B3C4D5E601E", Usbmux::ConnectionType::usb, 0x12A8});
    // The stand-in daemon's tunnel echoes: the request comes back as the
    // reply, which holds no value.
    EXPECT_TRUE(Lockdown::values(4, std::nullopt, std::string("DeviceName"), usbmuxd.socketPath()).empty());
    // Connect is the last message the daemon records; what follows on that socket is tunnel data.
    auto connect = usbmuxd.requests().back().message;
    EXPECT_EQ(*connect.find("MessageType")->string(), "Connect");
    // 62078 is 0xF27E; with its two bytes swapped it is 0x7EF2, so the property list carries the
    // number 32498.
    EXPECT_EQ(*connect.find("PortNumber")->int64(), 0x7EF2);  // 62078 in network byte order

    // A result other than 0 refuses the tunnel, and the caller gets that as a TolvaneError, not as
    // an empty result.
    usbmuxd.setConnectResult(3);
    EXPECT_THROW(Lockdown::values(4, std::nullopt, std::nullopt, usbmuxd.socketPath()), TolvaneError);
}

// The device is shown the certificates and identifiers of the pairing and
// nothing else of the host's record.
TEST(LockdownUnpair, TheDeviceIsShownOnlyWhatNamesThePairing) {
    // The byte values differ so that a certificate under the wrong name would show. The two
    // private keys and the Wi-Fi address are the entries that must stay on this computer.
    const PlistDictionary full{{"DeviceCertificate", std::vector<std::uint8_t>{1}},
                               {"HostCertificate", std::vector<std::uint8_t>{2}},
                               {"HostID", "HOST-1"},
                               {"RootCertificate", std::vector<std::uint8_t>{3}},
                               {"SystemBUID", "BUID-1"},
                               {"HostPrivateKey", std::vector<std::uint8_t>{4}},
                               {"RootPrivateKey", std::vector<std::uint8_t>{5}},
                               {"WiFiMACAddress", "aa:bb"}};
    // An entry the record lacks must be left out of PairRecord, not sent empty.
    PlistDictionary withoutBUID = full;
    withoutBUID.erase("SystemBUID");
    for (const auto& record : {full, withoutBUID}) {
        FakeLockdown device(reply({{"Request", "Unpair"}}));
        Lockdown::tellUnpair(device.client, record);
        PlistDictionary shown;
        for (const char* key : {"DeviceCertificate", "HostCertificate", "HostID", "RootCertificate", "SystemBUID"})
            if (const auto* value = record.find(key)) shown.set(key, *value);
        // Comparing the whole request means that one extra entry in PairRecord, such as
        // HostPrivateKey, fails the test.
        EXPECT_EQ(*PropertyList::read(device.request()).dictionary(),
                  (PlistDictionary{{"Label", "tolvane"},
                                   {"Request", "Unpair"},
                                   {"ProtocolVersion", "2"},
                                   {"PairRecord", shown}}));
    }
    FakeLockdown refusing(reply({{"Error", "InvalidHostID"}}));
    try {
        Lockdown::tellUnpair(refusing.client, full);
        ADD_FAILURE() << "no error";
    } catch (const TolvaneError& e) {
        EXPECT_EQ(e.message(), "lockdown: InvalidHostID");
    }
}

// What this computer keeps of a device after unpairing, through a usbmuxd
// stand-in whose tunnel echoes (so the device's answer carries no error).
TEST(LockdownUnpair, TheRecordGoesWhetherOrNotTheDeviceIsReached) {
    const std::string udid = "00008110-001A2B3C4D5E601E";
    // Counts attempts to reach the device: 0 means it was never asked, and a refused attempt still
    // counts as 1.
    auto connects = [](const tolvane::testing::FakeUsbmuxd& usbmuxd) {
        int n = 0;
        for (const auto& request : usbmuxd.requests())
            if (*request.message.find("MessageType")->string() == "Connect") ++n;
        return n;
    };
    struct Case {
        const char* what;
        bool hasRecord;
        std::optional<std::int64_t> deviceID;
        std::int64_t connectResult;
        int connects;
        std::size_t errorLines;
    } cases[] = {
        {"no record: nothing to do, though the device is attached", false, 4, 0, 0, 0},
        {"no device id: the record goes, the device is not asked", true, std::nullopt, 0, 0, 0},
        {"the device agrees", true, 4, 0, 1, 0},
        {"the device can't be reached", true, 4, 3, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tolvane::testing::FakeUsbmuxd usbmuxd;
        usbmuxd.attach({4, udid, Usbmux::ConnectionType::usb, 0x12A8});
        usbmuxd.setConnectResult(c.connectResult);
        if (c.hasRecord) usbmuxd.setPairRecord(udid, PropertyList(PlistDictionary{{"HostID", "HOST-1"}}).binary());
        // Made anew for each case, after the setup, so the count below belongs to this unpair
        // alone.
        tolvane::testing::LoggedErrors errors;
        // A device that refuses the connection costs one log line, not an exception, and the
        // record is deleted all the same.
        EXPECT_NO_THROW(Lockdown::unpair(udid, c.deviceID, usbmuxd.socketPath()));
        EXPECT_FALSE(usbmuxd.hasPairRecord(udid));
        EXPECT_EQ(connects(usbmuxd), c.connects);
        // Stops the test on a wrong count, because front() below needs a line to be there.
        ASSERT_EQ(errors.lines().size(), c.errorLines);
        // The log writes the UDID in its masked form.
        if (c.errorLines) {
            EXPECT_TRUE(errors.lines().front().starts_with("["));
            EXPECT_TRUE(errors.lines().front().ends_with(
                "] the device didn't unpair: Port 62078 on the device refused the connection"))
                << errors.lines().front();
        }
    }

    // Here usbmuxd itself refuses the deletion. Unlike an unreachable device this reaches the
    // caller as an exception, since the record would otherwise seem gone. No device ID is given,
    // so the device plays no part in the failure.
    tolvane::testing::FakeUsbmuxd failing;
    failing.setPairRecord(udid, PropertyList(PlistDictionary{{"HostID", "HOST-1"}}).binary());
    failing.replyWith("DeletePairRecord", PlistDictionary{{"MessageType", "Result"}, {"Number", 2}});
    EXPECT_THROW(Lockdown::unpair(udid, std::nullopt, failing.socketPath()), TolvaneError);
}

// Against the virtual iPhone: the device forgets the pairing (its Trust is
// asked again) and usbmuxd forgets the record; a device that no longer
// trusts this computer refuses, which leaves one error line and the record
// gone all the same.
TEST(LockdownUnpair, TheVirtualIPhoneForgetsThisComputer) {
    for (const bool deviceForgotFirst : {false, true}) {
        SCOPED_TRACE(deviceForgotFirst ? "the device had forgotten already" : "the device trusts this computer");
        tolvane::testing::VirtualIPhone phone;
        // unpair takes the daemon's device number beside the UDID, and the listing is where it
        // comes from.
        const auto devices = Usbmux::listDevices(phone.socketPath());
        ASSERT_EQ(devices.size(), 1u);
        // Makes the phone drop the pairing first, so that it answers the unpair request with
        // InvalidHostID.
        if (deviceForgotFirst) { ASSERT_EQ(phone.control("forget"), "ok"); }
        tolvane::testing::LoggedErrors errors;
        Lockdown::unpair(phone.udid(), devices.front().deviceID, phone.socketPath());
        // Both runs must end alike: no trust left on the phone and no record left in usbmuxd. Only
        // the log tells them apart.
        EXPECT_EQ(phone.control("trust"), "ok none");
        EXPECT_THROW(Usbmux::readPairRecord(phone.udid(), phone.socketPath()), TolvaneError);
        const auto lines = errors.lines();
        if (deviceForgotFirst) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(lines.front().ends_with("] the device didn't unpair: lockdown: InvalidHostID")) << lines.front();
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

}  // namespace tolvane
