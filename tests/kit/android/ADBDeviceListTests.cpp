/*
 * Parses literal text in the shape of adb's long device listing and checks the resulting records,
 * with no server or phone involved. The first three tests go from text through ADB::devices to the
 * fields, covering states of several words, odd key:value words, chatter and line breaks. The last
 * one builds records by hand, so what a device derives from its serial and USB path is checked
 * apart from the parser.
 */
#include <gtest/gtest.h>

#include "android/ADBDevice.h"

using namespace tolvane;

namespace {

// A wrong count is recorded without ending the test; the empty list gets a default device because
// front() on an empty vector is undefined.
ADBDevice only(const std::string& list) {
    auto devices = ADB::devices(list);
    EXPECT_EQ(devices.size(), 1u) << list;
    return devices.empty() ? ADBDevice{} : devices.front();
}

}  // namespace

TEST(ADBDeviceList, ReadsTheLongListOfARealServer) {
    // As Debian's adb prints it for an emulator and a phone.
    auto devices = ADB::devices(
        "List of devices attached\n"
        "emulator-5554          device product:sdk_gphone64_arm64 model:sdk_gphone64_arm64 device:emu64a "
        "transport_id:1\n"
        "R58N12ABCDE            unauthorized usb:336592896X transport_id:3\n"
        "\n");
    // Must stop the test on a mismatch, since devices[1] is read below.
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].serial, "emulator-5554");
    EXPECT_EQ(devices[0].state, "device");
    EXPECT_EQ(devices[0].model, "sdk_gphone64_arm64");
    EXPECT_EQ(devices[0].product, "sdk_gphone64_arm64");
    EXPECT_EQ(devices[0].transportID, "1");
    EXPECT_EQ(devices[0].usbPath, std::nullopt);
    EXPECT_TRUE(devices[0].isEmulator());
    EXPECT_TRUE(devices[0].isOnline());
    EXPECT_EQ(devices[0].consolePort(), 5554);
    EXPECT_EQ(devices[0].connectionKey(), "emulator-5554 1");

    EXPECT_EQ(devices[1].state, "unauthorized");
    EXPECT_EQ(devices[1].usbPath, "336592896X");
    // The trailing X is dropped before the number is read; a path such as 1-1 gives no number at
    // all.
    EXPECT_EQ(devices[1].usbLocationID(), 336592896);
    EXPECT_FALSE(devices[1].isOnline());
}

TEST(ADBDeviceList, KeepsTheNoPermissionsExplanationAndOddWords) {
    auto noPermissions = only(
        "0123456789ABCDEF no permissions (missing udev rules? user is in the plugdev group); see "
        "[http://developer.android.com/tools/device.html] usb:1-1 transport_id:2\n");
    EXPECT_EQ(noPermissions.serial, "0123456789ABCDEF");
    // Words with a colon end the state ("[http:" among them).
    EXPECT_EQ(noPermissions.state, "no permissions (missing udev rules? user is in the plugdev group); see");
    EXPECT_EQ(noPermissions.usbPath, "1-1");
    EXPECT_EQ(noPermissions.usbLocationID(), std::nullopt);

    auto unknownWord = only("SERIAL1 weird\n");
    EXPECT_EQ(unknownWord.serial, "SERIAL1");
    EXPECT_EQ(unknownWord.state, "weird");

    // A serial with blanks: the state starts at the first state word.
    auto blanks = only("my phone 1 device transport_id:9");
    EXPECT_EQ(blanks.serial, "my phone 1");
    EXPECT_EQ(blanks.state, "device");

    // Of two models the later one stays, and a value is all that follows the first colon, so
    // usb:1:2 gives 1:2.
    auto emptySides = only("S offline model: :x usb:1:2 model:A model:B");
    EXPECT_EQ(emptySides.model, "B");
    EXPECT_EQ(emptySides.usbPath, "1:2");

    EXPECT_FALSE(only("S device extra").isOnline());
}

TEST(ADBDeviceList, SkipsChatterAndSplitsAtEveryLineBreak) {
    EXPECT_TRUE(ADB::devices("* daemon not running; starting now at tcp:5037\n* daemon started successfully\n").empty());
    EXPECT_TRUE(ADB::devices("adb server version (41) doesn't match this client (39); killing...\n").empty());
    EXPECT_TRUE(ADB::devices("LONESERIAL\n").empty());
    EXPECT_EQ(ADB::devices("A device\r\nB offline\r\n").size(), 2u);
    EXPECT_EQ(ADB::devices("A device\u2028B offline\u0085C device\fD device").size(), 4u);
}

TEST(ADBDeviceList, DerivedFactsOfSerials) {
    struct Case {
        std::string serial;
        std::optional<std::string> usb;
        std::optional<std::int64_t> console;
        // A USB path outweighs the look of the serial: the same host:port serial is a network
        // device without one and not with one.
        bool network;
    } cases[] = {
        {"emulator-5554", std::nullopt, 5554, false},
        {"emulator-", std::nullopt, std::nullopt, false},
        {"emulator-abc", std::nullopt, std::nullopt, false},
        {"192.168.1.37:5555", std::nullopt, std::nullopt, true},
        {"192.168.1.37:5555", "1-2", std::nullopt, false},
        {"adb-R5CT1234567-AbCdEf._adb-tls-connect._tcp", std::nullopt, std::nullopt, true},
        {"adb-R5CT1234567-AbCdEf._adb._tcp", std::nullopt, std::nullopt, true},
        {"R5CT1234567", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        ADBDevice device{c.serial, "device", {}, {}, {}, c.usb};
        EXPECT_EQ(device.consolePort(), c.console) << c.serial;
        EXPECT_EQ(device.isNetwork(), c.network) << c.serial;
    }
    // A sign is accepted and one X is dropped: 12XX leaves 12X, which is no number.
    EXPECT_EQ((ADBDevice{"S", "device", {}, {}, {}, "+12X"}).usbLocationID(), 12);
    EXPECT_EQ((ADBDevice{"S", "device", {}, {}, {}, "-3"}).usbLocationID(), -3);
    EXPECT_EQ((ADBDevice{"S", "device", {}, {}, {}, "12XX"}).usbLocationID(), std::nullopt);
}
