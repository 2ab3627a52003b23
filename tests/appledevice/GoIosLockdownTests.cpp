// go-ios against the virtual iPhone's lockdown, judged by its exit status and the JSON
// it prints: lockdown's values, the device's date and battery, and go-ios's
// own pairing, which makes the host's record itself.
#include <chrono>
#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "HostSide.h"
#include "OutsideClients.h"
#include "protocols/usbmux/UsbmuxClient.h"

namespace tolvane::testing {
namespace {

// The JSON go-ios printed as its answer (its last line on standard output).
nlohmann::json answerOf(const ToolRun& run) {
    // Trailing newlines go first, so that the last newline left is the one before the answer:
    // "log\n{}\n" becomes "log\n{}", and the line taken is "{}". Text without a newline is taken
    // whole.
    auto text = run.output;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    const auto line = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    // With exceptions off, text that isn't JSON gives a discarded value, which is neither an
    // object nor contains a key, so the callers' ASSERTs fail and print what the tool wrote.
    return nlohmann::json::parse(line, nullptr, false);
}

TEST(GoIos, InfoDateAndBatteryCheckReadThePairedDevice) {
    VirtualIPhone phone;
    const auto info = runGoIos(phone, {"info"});
    EXPECT_EQ(info.end, ChildProcess::exitedWith(0)) << info.errors;
    const auto values = answerOf(info);
    // Must come before the lookups, because value() throws on anything but an object.
    ASSERT_TRUE(values.is_object()) << info.output << info.errors;
    // The empty default turns a missing key into a failed comparison instead of an exception.
    EXPECT_EQ(values.value("UniqueDeviceID", ""), phone.udid());
    EXPECT_FALSE(values.value("SerialNumber", "").empty());
    EXPECT_EQ(values.value("ProductType", ""), "iPhone18,3");
    // What clients show of the hardware.
    for (const char* key : {"ModelNumber", "RegionInfo", "BluetoothAddress", "BasebandVersion", "FirmwareVersion",
                            "HardwarePlatform"})
        EXPECT_FALSE(values.value(key, "").empty()) << key << ": " << info.output;
    EXPECT_GT(values.value("ChipID", 0), 0) << info.output;

    const auto date = runGoIos(phone, {"date"});
    EXPECT_EQ(date.end, ChildProcess::exitedWith(0)) << date.errors;
    const auto time = answerOf(date);
    // The value is const, and operator[] on a const object needs the key to be there.
    ASSERT_TRUE(time.contains("TimeIntervalSince1970")) << date.output << date.errors;
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Ten minutes either way allows for a slow run but still catches a time zone mistake: one hour
    // off is 3600 seconds.
    EXPECT_LT(std::abs(time["TimeIntervalSince1970"].get<double>() - now), 600.0) << date.output;

    const auto battery = runGoIos(phone, {"batterycheck"});
    EXPECT_EQ(battery.end, ChildProcess::exitedWith(0)) << battery.errors;
    // Compares the whole object, so an added or missing key fails as much as a wrong value; the
    // order of keys doesn't matter.
    EXPECT_EQ(answerOf(battery), nlohmann::json::parse(R"({"BatteryCurrentCapacity":76,"BatteryIsCharging":true,
        "ExternalChargeCapable":true,"ExternalConnected":true,"FullyCharged":false,"GasGaugeCapability":true,
        "HasBattery":true})"))
        << battery.output << battery.errors;
}

// Goes through one pairing in three steps: refused while the question is open, accepted after the
// tap, then used by another command.
TEST(GoIos, PairAsksTheUserThenSavesItsOwnRecord) {
    VirtualIPhone phone(withTrust(VirtualIPhone::Trust::leaveAlone));
    ASSERT_TRUE(phone.waitForTrust("pending"));
    const auto asked = runGoIos(phone, {"pair"});
    // Status 1 alone could be some other failure, so the message is checked as well.
    EXPECT_EQ(asked.end, ChildProcess::exitedWith(1));
    EXPECT_NE(asked.errors.find("Please accept the PairingDialog"), std::string::npos) << asked.errors;

    phone.tapTrust();
    // The tap has to take effect before go-ios asks again, or the second pair could meet the open
    // question once more.
    ASSERT_TRUE(phone.waitForTrust("trusted"));
    const auto paired = runGoIos(phone, {"pair"});
    EXPECT_EQ(paired.end, ChildProcess::exitedWith(0)) << paired.errors;
    EXPECT_NE(paired.errors.find("Successfully paired"), std::string::npos) << paired.errors;
    // Ties both sides together: the HostID in the record read over the usbmux socket must name a
    // file among the device's own pair records.
    const auto record = Usbmux::readPairRecord(phone.udid(), phone.socketPath());
    EXPECT_TRUE(std::filesystem::exists(phone.home() / "lockdown" / "pair_records" /
                                        (textOf(record, "HostID") + ".plist")));
    // Its record opens a session.
    const auto info = runGoIos(phone, {"info"});
    EXPECT_EQ(info.end, ChildProcess::exitedWith(0)) << info.errors;
    EXPECT_FALSE(answerOf(info).value("SerialNumber", "").empty()) << info.output;
}

TEST(GoIos, PairSucceedsAtOnceOnADeviceThatTrustsByItself) {
    VirtualIPhone phone(withTrust(VirtualIPhone::Trust::startTrusted));
    // Read before pairing, because the same lookup afterwards returns the new record. A changed
    // HostID shows that go-ios saved its own, and the battery check at the end shows that the
    // device accepts it.
    const auto before = textOf(Usbmux::readPairRecord(phone.udid(), phone.socketPath()), "HostID");
    const auto paired = runGoIos(phone, {"pair"});
    EXPECT_EQ(paired.end, ChildProcess::exitedWith(0)) << paired.errors;
    EXPECT_NE(textOf(Usbmux::readPairRecord(phone.udid(), phone.socketPath()), "HostID"), before);
    EXPECT_EQ(runGoIos(phone, {"batterycheck"}).end, ChildProcess::exitedWith(0));
}

}  // namespace
}  // namespace tolvane::testing
