// Debian's libimobiledevice tools against the virtual iPhone, judged by
// their exit status and what they print, as a user of a real iPhone sees
// them: lockdown's values with the pair record as usbmuxd keeps it (the
// tools show its root certificate to the device), the tools' own pairing,
// the date, the diagnostics relay, the system log and the crash reports.
#include <signal.h>

#include <chrono>
#include <ctime>

#include <gtest/gtest.h>

#include "HostSide.h"
#include "OutsideClients.h"
#include "protocols/usbmux/UsbmuxClient.h"

namespace tolvane::testing {
namespace {

// An app the virtual device can launch; the system log test starts it and looks for its identifier
// in the log.
constexpr const char* testApp = "com.vantorel.tolvane.testapp";

// Asks usbmuxd for the record and takes any failure as "no record", so false also covers a daemon
// that didn't answer. The tests therefore pair it with checks on the tool's exit status and
// output.
bool usbmuxdHoldsARecord(const VirtualIPhone& phone) {
    try {
        Usbmux::readPairRecord(phone.udid(), phone.socketPath());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Runs one tool after another against a phone with the default options and compares their output
// with known values. Setting the name is checked from the device's side as well, so a tool that
// merely reports success isn't enough.
TEST(LibimobiledeviceTools, ReadAndSetLockdownValuesWithTheRecordUsbmuxdKeeps) {
    VirtualIPhone phone;
    const auto info = runLibimobiledevice(phone, "ideviceinfo", {});
    EXPECT_EQ(info.end, ChildProcess::exitedWith(0)) << info.errors;
    // The line break at the end makes this the whole value and not just the start of a longer one.
    EXPECT_NE(info.output.find("UniqueDeviceID: " + phone.udid() + "\n"), std::string::npos) << info.output;
    // Only a session over TLS tells these.
    EXPECT_NE(info.output.find("\nSerialNumber: "), std::string::npos) << info.output;
    // The leading line break ties the match to the start of a line, so a longer key that ends in
    // the same word doesn't count.
    EXPECT_NE(info.output.find("\nTimeZone: Europe/Zurich\n"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("\nUses24HourClock: false\n"), std::string::npos) << info.output;

    // The same tool, asked for one domain by name; these values are not looked for in the general
    // list above.
    const auto battery = runLibimobiledevice(phone, "ideviceinfo", {"-q", "com.apple.mobile.battery"});
    EXPECT_EQ(battery.end, ChildProcess::exitedWith(0)) << battery.errors;
    for (const char* line : {"BatteryCurrentCapacity: 76\n", "BatteryIsCharging: true\n",
                             "ExternalChargeCapable: true\n", "GasGaugeCapability: true\n", "HasBattery: true\n"})
        EXPECT_NE(battery.output.find(line), std::string::npos) << line << battery.output;

    const auto name = runLibimobiledevice(phone, "idevicename", {});
    EXPECT_EQ(name.end, ChildProcess::exitedWith(0)) << name.errors;
    EXPECT_EQ(name.output, "Virtual iPhone\n");
    // With an argument the tool sets the name, without one it prints it.
    const auto renamed = runLibimobiledevice(phone, "idevicename", {"Lab iPhone"});
    EXPECT_EQ(renamed.end, ChildProcess::exitedWith(0)) << renamed.errors;
    // Read through the phone's control socket and not with the tool, which shows that the new name
    // reached the device.
    EXPECT_EQ(phone.control("lockdown-get - DeviceName"), "ok \"Lab iPhone\"");

    // The device's clock is now's, not the start of 1970.
    const auto date = runLibimobiledevice(phone, "idevicedate", {});
    EXPECT_EQ(date.end, ChildProcess::exitedWith(0)) << date.errors;
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // tm_year counts from 1900, so 126 becomes 2026. Comparing the year alone leaves room for the
    // time the tool takes to run, and still tells a working clock from one that stands at 1970.
    EXPECT_NE(date.output.find(std::to_string(utc.tm_year + 1900)), std::string::npos) << date.output;
}

// Follows one pairing from the first request to its removal, looking at both sides at each stage:
// the record usbmuxd keeps for the host and the file the device keeps for that host. Nothing
// answers the trust dialog by itself here; the test taps it.
TEST(LibimobiledeviceTools, PairWaitsForTrustThenValidatesAndUnpairs) {
    VirtualIPhone phone(withTrust(VirtualIPhone::Trust::leaveAlone));
    // The phone must already be asking before the tool runs, so that the first attempt meets an
    // open question.
    ASSERT_TRUE(phone.waitForTrust("pending"));
    const auto asked = runLibimobiledevice(phone, "idevicepair", {"pair"});
    EXPECT_EQ(asked.end, ChildProcess::exitedWith(1));
    EXPECT_NE(asked.output.find("Please accept the trust dialog"), std::string::npos) << asked.output;
    // An attempt that is still waiting for the user must leave no half-made record behind.
    EXPECT_FALSE(usbmuxdHoldsARecord(phone));

    phone.tapTrust();
    // The tap is waited for before pairing again; an attempt made too soon could still find the
    // question open and fail as the first did.
    ASSERT_TRUE(phone.waitForTrust("trusted"));
    const auto paired = runLibimobiledevice(phone, "idevicepair", {"pair"});
    EXPECT_EQ(paired.end, ChildProcess::exitedWith(0)) << paired.output;
    EXPECT_NE(paired.output.find("SUCCESS: Paired with device " + phone.udid()), std::string::npos)
        << paired.output;
    // The record is the one the tool made and saved with usbmuxd; the device
    // trusts it with its own key under the host's certificates.
    ASSERT_TRUE(usbmuxdHoldsARecord(phone));
    // Read now and kept: unpairing removes the record, but its HostID is still needed at the end
    // to name the file that must have gone from the device.
    const auto record = Usbmux::readPairRecord(phone.udid(), phone.socketPath());
    EXPECT_TRUE(std::filesystem::exists(phone.home() / "lockdown" / "pair_records" /
                                        (textOf(record, "HostID") + ".plist")));

    const auto validated = runLibimobiledevice(phone, "idevicepair", {"validate"});
    EXPECT_EQ(validated.end, ChildProcess::exitedWith(0)) << validated.output;
    EXPECT_NE(validated.output.find("SUCCESS: Validated pairing"), std::string::npos) << validated.output;
    // Asks for a value that needs the paired session, so it shows that the new record works beyond
    // the tool's own validation.
    const auto serial = runLibimobiledevice(phone, "ideviceinfo", {"-k", "SerialNumber"});
    EXPECT_EQ(serial.end, ChildProcess::exitedWith(0)) << serial.errors;
    // More than one character, since an empty value would still print its line break.
    EXPECT_GT(serial.output.size(), 1u);

    const auto unpaired = runLibimobiledevice(phone, "idevicepair", {"unpair"});
    EXPECT_EQ(unpaired.end, ChildProcess::exitedWith(0)) << unpaired.output;
    EXPECT_NE(unpaired.output.find("SUCCESS: Unpaired"), std::string::npos) << unpaired.output;
    // Unpairing has to clear both sides: the host's record here, the device's file next.
    EXPECT_FALSE(usbmuxdHoldsARecord(phone));
    EXPECT_FALSE(std::filesystem::exists(phone.home() / "lockdown" / "pair_records" /
                                         (textOf(record, "HostID") + ".plist")));
}

// The same start as the pairing above, but the user refuses. A refusal has to be told from a
// question that is still open, and it must leave no record.
TEST(LibimobiledeviceTools, PairAfterDontTrustIsDenied) {
    VirtualIPhone phone(withTrust(VirtualIPhone::Trust::leaveAlone));
    ASSERT_TRUE(phone.waitForTrust("pending"));
    // The first attempt fails because nobody has answered yet.
    EXPECT_EQ(runLibimobiledevice(phone, "idevicepair", {"pair"}).end, ChildProcess::exitedWith(1));
    phone.tapDontTrust();
    ASSERT_TRUE(phone.waitForTrust("denied"));
    const auto denied = runLibimobiledevice(phone, "idevicepair", {"pair"});
    EXPECT_EQ(denied.end, ChildProcess::exitedWith(1));
    // The exit status is 1 both before and after the refusal, so the message is what tells the two
    // apart.
    EXPECT_NE(denied.output.find("denied the trust dialog"), std::string::npos) << denied.output;
    EXPECT_FALSE(usbmuxdHoldsARecord(phone));
}

// Three kinds of question to the diagnostics relay: the whole report, one registry entry, and
// MobileGestalt keys. The last is asked of two phones, because the answer depends on the iOS
// version.
TEST(LibimobiledeviceTools, DiagnosticsAnswerTheReportRegistryEntriesAndMobileGestalt) {
    VirtualIPhone phone;
    const auto all = runLibimobiledevice(phone, "idevicediagnostics", {"diagnostics", "All"});
    EXPECT_EQ(all.end, ChildProcess::exitedWith(0)) << all.output;
    for (const char* text : {"<key>GasGauge</key>", "<key>CycleCount</key>", "<key>WiFi</key>", "<key>NAND</key>"})
        EXPECT_NE(all.output.find(text), std::string::npos) << text << all.output;

    const auto entry = runLibimobiledevice(phone, "idevicediagnostics", {"ioregentry", "AppleARMPMUCharger"});
    EXPECT_EQ(entry.end, ChildProcess::exitedWith(0)) << entry.output;
    const auto charge = entry.output.find("<key>CurrentCapacity</key>");
    // Must stop the test: with the key missing, both searches below would start past the end, find
    // nothing and compare equal.
    ASSERT_NE(charge, std::string::npos) << entry.output;
    // Checks that the first integer after the key is 76, whatever else the entry holds. If
    // CurrentCapacity were 80 and a later key 76, the two positions would differ. The battery
    // domain in the first test reports the same 76.
    EXPECT_EQ(entry.output.find("<integer>", charge), entry.output.find("<integer>76</integer>", charge));

    // From iOS 17.4 on, MobileGestalt answers no keys and says it is deprecated.
    const auto deprecated =
        runLibimobiledevice(phone, "idevicediagnostics", {"mobilegestalt", "ProductType", "UniqueDeviceID"});
    // The tool counts the deprecated answer as a success, so the exit status alone says nothing
    // about whether values came.
    EXPECT_EQ(deprecated.end, ChildProcess::exitedWith(0)) << deprecated.output;
    EXPECT_NE(deprecated.output.find("<string>MobileGestaltDeprecated</string>"), std::string::npos)
        << deprecated.output;
    // The product type was asked for and must be absent, so the notice comes in place of the
    // values and not beside them.
    EXPECT_EQ(deprecated.output.find("<string>iPhone18,3</string>"), std::string::npos) << deprecated.output;

    VirtualIPhone::Options older;
    // Earlier than 17.4, so this phone still answers the keys.
    older.ios = "17.2";
    VirtualIPhone olderPhone(older);
    const auto gestalt =
        runLibimobiledevice(olderPhone, "idevicediagnostics", {"mobilegestalt", "ProductType", "UniqueDeviceID"});
    EXPECT_EQ(gestalt.end, ChildProcess::exitedWith(0)) << gestalt.output;
    // The tabs are part of the match: the status has to stand at this depth in the printed
    // property list, directly followed by its value.
    EXPECT_NE(gestalt.output.find("<key>Status</key>\n\t\t<string>Success</string>"), std::string::npos)
        << gestalt.output;
    EXPECT_NE(gestalt.output.find("<string>iPhone18,3</string>"), std::string::npos) << gestalt.output;
    EXPECT_NE(gestalt.output.find("<string>" + olderPhone.udid() + "</string>"), std::string::npos) << gestalt.output;
}

// Runs the log tool in the background while the test launches an app, then looks for that launch
// in what the tool has printed so far.
TEST(LibimobiledeviceTools, SyslogShowsAnAppsLaunch) {
    VirtualIPhone phone;
    // Set before the tool starts, because a child process takes its environment at that moment;
    // libimobiledevice reads this variable to find the usbmuxd socket.
    ScopedEnv usbmuxd("USBMUXD_SOCKET_ADDRESS", libimobiledeviceAddress(phone));
    TempDir output;
    // The first entry of the list is the program's own name, as argv[0]. The output folder is
    // declared earlier, so it outlives the process that writes there.
    ChildProcess syslog(programOnPath("idevicesyslog"), {"idevicesyslog", "-u", phone.udid()}, output.path());
    // Waits until the phone itself counts one log reader. A launch before that could be logged
    // with nobody listening, and its lines would not show up.
    ASSERT_TRUE(waitUntil([&] { return phone.control("log-readers") == "ok 1"; }, std::chrono::seconds(30)))
        << syslog.standardOutput() << syslog.standardError();
    const auto launched = phone.control(std::string("launch ") + testApp);
    // rfind with position 0 asks whether the text starts with "ok ". The pid is cut out of this
    // reply below, so any other answer has to stop the test.
    ASSERT_EQ(launched.rfind("ok ", 0), 0u) << launched;
    const std::string line = "SpringBoard(FrontBoard)[";
    // substr(3) drops "ok ": a reply of "ok 412" gives "412", and the text looked for ends in
    // ">:412]". With the pid in it, it matches this launch and no other.
    const auto app = "[app<" + std::string(testApp) + ">:" + launched.substr(3) + "]";
    EXPECT_TRUE(waitUntil(
        [&] {
            // Reads all the output so far on each try, so a line cut in half by one read is whole
            // in a later one. The two texts may stand on different lines.
            const auto seen = syslog.standardOutput();
            return seen.find(line) != std::string::npos && seen.find(app) != std::string::npos;
        },
        std::chrono::seconds(30)))
        << syslog.standardOutput();
    // The signal Ctrl-C sends, which is how a user stops the tool. How it exits is left open; it
    // just has to end in time.
    syslog.signal(SIGINT);
    EXPECT_TRUE(syslog.waitForEnd(std::chrono::seconds(30)).has_value());
}

// Puts one report in the device's store and one among those still waiting, then copies with a
// single run of the tool. Both have to arrive, the second in the subfolder its name gives.
TEST(LibimobiledeviceTools, CrashReportCopiesTheStoredAndTheWaitingReports) {
    VirtualIPhone phone;
    ASSERT_EQ(phone.control(R"(crash TestApp-2026-12-31-150000.ips {"app_name":"TestApp"})"), "ok");
    ASSERT_EQ(phone.control(R"(crash-waiting Retired/SpringBoard-2026-12-31-150100.ips {"app_name":"SpringBoard"})"),
              "ok");
    TempDir copies;
    const auto copied = runLibimobiledevice(phone, "idevicecrashreport", {copies.path().string()});
    EXPECT_EQ(copied.end, ChildProcess::exitedWith(0)) << copied.output << copied.errors;
    // Compares the start of the file, so the name must match and the report's first line must be
    // intact, while text after it is allowed.
    EXPECT_EQ(readFile(copies / "TestApp-2026-12-31-150000.ips").rfind(R"({"app_name":"TestApp"})", 0), 0u);
    EXPECT_EQ(readFile(copies / "Retired/SpringBoard-2026-12-31-150100.ips").rfind(R"({"app_name":"SpringBoard"})", 0),
              0u);
    // The waiting report came in with the tool's flush.
    EXPECT_EQ(phone.control("crash-flushes"), "ok 1");
}

}  // namespace
}  // namespace tolvane::testing
