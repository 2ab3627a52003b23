// The virtual phone as Debian's real adb server and client see it.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

#include "ChildProcess.h"
#include "HeldPort.h"
#include "ScopedTimeZone.h"
#include "TestApk.h"
#include "VirtualAndroidPhone.h"
#include "foundation/SecureRandom.h"
#include "platform/Shell.h"
#include "foundation/Regex.h"
#include "foundation/Text.h"
#include "media/ScreenRecorder.h"
#include "Deadlines.h"

namespace tolvane::testing {
namespace {

// Answers the listener's first connection with what it first sends, then
// closes it.
void echoOnce(int listener) {
    const int fd = ::accept(listener, nullptr, nullptr);
    char buffer[256];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) ::send(fd, buffer, std::size_t(n), MSG_NOSIGNAL);
    ::close(fd);
}

// Sends the word to the loopback port and reads the answer until the other
// side ends it (or `most` bytes came); none when the connection is refused.
std::optional<std::string> exchange(int port, const std::string& word, std::size_t most = 1 << 20) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    readsEndAfter(fd);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(std::uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    ::send(fd, word.data(), word.size(), MSG_NOSIGNAL);
    std::string got;
    char buffer[256];
    for (ssize_t n; got.size() < most && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, std::size_t(n));
    ::close(fd);
    return got;
}

class PhoneThroughAdb : public ::testing::Test {
protected:
    AdbServerProcess adb;

    AdbRun shell(const VirtualAndroidPhone& phone, const std::string& line) {
        return adb.run({"-s", phone.serial(), "shell", line});
    }
};

TEST_F(PhoneThroughAdb, IsListedWithItsProductModelAndDevice) {
    VirtualAndroidPhone pixel;
    VirtualAndroidPhone other({.model = "Galaxy Tab S9", .serial = "R52W70ABCDE"});
    adb.connect(pixel);
    adb.connect(other);
    const auto listed = adb.run({"devices", "-l"});
    EXPECT_NE(listed.out.find(pixel.serial() + "        device product:tokay model:Pixel_9 device:tokay"), std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find("model:Galaxy_Tab_S9 device:galaxytabs9"), std::string::npos) << listed.out;
    EXPECT_EQ(shell(other, "getprop ro.serialno").out, "R52W70ABCDE\n");
    EXPECT_EQ(shell(pixel, "getprop ro.build.version.release; getprop ro.build.version.sdk").out, "15\n35\n");
}

TEST_F(PhoneThroughAdb, GoesFromTheListWhenItEnds) {
    VirtualAndroidPhone phone;
    adb.connect(phone);
    phone.end();
    EXPECT_EQ(phone.process().waitForEnd(), ChildProcess::exitedWith(0)) << "SIGTERM ends it";
    EXPECT_TRUE(waitUntil([&] { return adb.stateOf(phone.serial()) != "device"; }, std::chrono::seconds(30)))
        << adb.stateOf(phone.serial());
}

// A phone that something outside the test killed (the kernel short of
// memory) fails the test that was running in words naming the signal; one
// the test itself ended, by any signal, fails nothing. The crash is an
// abort's signal: a sanitized build's phone takes a SIGSEGV for a fault of
// its own and ends with a status instead.
TEST(VirtualPhoneEnd, AKillFromOutsideFailsTheTestNamingTheSignal) {
    for (const int signal : {SIGKILL, SIGABRT}) {
        VirtualAndroidPhone phone;
        ::kill(phone.process().pid(), signal);
        ASSERT_TRUE(phone.process().waitForEnd(std::chrono::seconds(30)));
        const std::string said = "the virtual phone was killed (signal " + std::to_string(signal) + ")" +
                                 (signal == SIGKILL ? ": out of memory?" : "");
        EXPECT_EQ(phone.killedFromOutside(), said);
        EXPECT_NONFATAL_FAILURE(phone.end(), said);
        phone.end();  // said once
    }
    VirtualAndroidPhone phone;
    phone.process().signal(SIGKILL);
    ASSERT_TRUE(phone.process().waitForEnd(std::chrono::seconds(30)));
    EXPECT_EQ(phone.killedFromOutside(), std::nullopt);
}

TEST_F(PhoneThroughAdb, ShellAnswersWithRealExitStatuses) {
    VirtualAndroidPhone phone;
    adb.connect(phone);
    struct Case {
        const char* line;
        int status;
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {"true", 0, "", ""},
        {"exit 3", 3, "", ""},
        {"false || exit 5", 5, "", ""},
        {"echo a && echo b; false", 1, "a\nb\n", ""},
        {"nosuchcommand --flag", 127, "", "/system/bin/sh: nosuchcommand: inaccessible or not found\n"},
        {"getprop | grep -m 1 -E 'ro.product.model'", 0, "[ro.product.model]: [Pixel 9]\n", ""},
        {"settings put global tolvane_key 'a b'; settings get global tolvane_key", 0, "a b\n", ""},
        {"settings get global nothing_here", 0, "null\n", ""},
        {"settings get nospace key", 255, "", "Invalid namespace 'nospace'\n"},
        // Standard error joined to the output, at the end or before a pipe.
        {"nosuchcommand 2>&1", 127, "/system/bin/sh: nosuchcommand: inaccessible or not found\n", ""},
        {"nosuchcommand 2>&1 | grep -m 1 found", 0, "/system/bin/sh: nosuchcommand: inaccessible or not found\n", ""},
        {"run-as com.android.settings ls", 1, "", "run-as: package not debuggable: com.android.settings\n"},
        {"run-as com.vantorel.tolvane.testapp sh -c 'echo kept > notes.txt'; cat /data/data/com.vantorel.tolvane.testapp/notes.txt",
         0, "kept\n", ""},
        // Parameters take their values as each command runs; single quotes keep them.
        {"echo $HOME; false; echo rc=$?", 0, "/\nrc=1\n", ""},
        {"nosuchcommand; echo MARK:$?", 0, "MARK:127\n", "/system/bin/sh: nosuchcommand: inaccessible or not found\n"},
        {"echo \"$USER at ${HOME}\" '$HOME' \\$HOME", 0, "shell at / $HOME $HOME\n", ""},
        {"X=5; echo $X$X ${X}0 $NOTHING_SET end", 0, "55 50 end\n", ""},
        {"if false; then true; fi; echo $?; exit 4", 4, "0\n", ""},
        // Output into the errors.
        {"echo oops >&2; echo fine 1>&2; echo out", 0, "out\n", "oops\nfine\n"},
        // Control bytes a client may send are text like any other, also the
        // ones the shell marks its parameters with.
        {"echo a\x01b \x02c$HOME", 0, "a\x01b \x02c/\n", ""},
        {"echo \x01HOME\x02", 0, "\x01HOME\x02\n", ""},
    };
    for (const auto& c : cases) {
        const auto run = shell(phone, c.line);
        EXPECT_EQ(run.status, c.status) << c.line;
        EXPECT_EQ(run.out, c.out) << c.line;
        EXPECT_EQ(run.err, c.err) << c.line;
    }
}

// The phone-information command line: its parts, separated by markers, in
// the shapes their readers take.
TEST_F(PhoneThroughAdb, AnswersThePhoneInformationLine) {
    VirtualAndroidPhone phone;
    adb.connect(phone);
    const auto out = shell(phone,
                           "getprop; echo __TOLVANE__; settings get global device_name; echo __TOLVANE__; wm density; "
                           "echo __TOLVANE__; dumpsys display | grep 'DisplayDeviceInfo{'")
                         .out;
    std::vector<std::string> parts;
    for (std::size_t at = 0;;) {
        const auto next = out.find("__TOLVANE__\n", at);
        parts.push_back(out.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos) break;
        at = next + 12;
    }
    ASSERT_EQ(parts.size(), 4u) << out;
    EXPECT_NE(parts[0].find("[sys.boot_completed]: [1]\n"), std::string::npos);
    EXPECT_NE(parts[0].find("[ro.product.manufacturer]: [Google]\n"), std::string::npos);
    EXPECT_EQ(parts[1], "Pixel 9\n");
    EXPECT_EQ(parts[2], "Physical density: 420\n");
    const auto& display = parts[3];
    EXPECT_EQ(std::count(display.begin(), display.end(), '\n'), 1) << display;
    for (const char* piece : {"1080 x 2424", "density 420, 422.03 x 424.069 dpi", "type INTERNAL", "state ON",
                              "RoundedCorner{position=TopLeft, radius=118", "supportedRefreshRates [60.000004, 120.00001]",
                              "boundingRect={Bounds=[Rect(0, 0 - 0, 0), Rect(488, 38 - 592, 130)"})
        EXPECT_NE(display.find(piece), std::string::npos) << piece;
    EXPECT_EQ(shell(phone, "wm density 360; wm density").out, "Physical density: 420\nOverride density: 360\n");
}

// What the framework's quoting makes of hostile text reaches the phone's
// commands as that text, never as shell syntax.
TEST_F(PhoneThroughAdb, QuotedHostileTextStaysText) {
    VirtualAndroidPhone phone;
    adb.connect(phone);
    auto quote = [](const std::string& text) {
        std::string out = "'";
        for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    };
    for (const std::string hostile : {"it's", "; exit 9", "$(exit 9)", "`exit 9`", "a\" && exit 9 \"", "\\' | exit 9", ""}) {
        const auto run = shell(phone, "settings put global hostile " + quote(hostile) + " && settings get global hostile");
        EXPECT_EQ(run.status, 0) << hostile;
        EXPECT_EQ(run.out, hostile + "\n") << hostile;
    }
}

TEST_F(PhoneThroughAdb, PushPullAndStatThroughSync) {
    VirtualAndroidPhone phone;
    adb.connect(phone);
    TempDir local;
    std::string blob(700 * 1024, '\0');
    secureRandomBytes(std::span(reinterpret_cast<std::uint8_t*>(blob.data()), blob.size()));
    writeFile(local / "blob.bin", blob);
    auto pushed = adb.run({"-s", phone.serial(), "push", (local / "blob.bin").string(), "/sdcard/Download/new/blob.bin"});
    ASSERT_EQ(pushed.status, 0) << pushed.err;
    EXPECT_EQ(shell(phone, "stat -c %s /sdcard/Download/new/blob.bin").out, std::to_string(blob.size()) + "\n");
    EXPECT_EQ(shell(phone, "ls /storage/emulated/0/Download/new").out, "blob.bin\n");
    auto pulled = adb.run({"-s", phone.serial(), "pull", "/sdcard/Download/new/blob.bin", (local / "back.bin").string()});
    ASSERT_EQ(pulled.status, 0) << pulled.err;
    EXPECT_EQ(readFile(local / "back.bin"), blob);

    auto missing = adb.run({"-s", phone.serial(), "pull", "/sdcard/none.bin", (local / "none.bin").string()});
    EXPECT_NE(missing.status, 0);
    // adb stats the file first (stat_v2), and says what the phone's stat said.
    EXPECT_NE((missing.err + missing.out).find("failed to stat remote object '/sdcard/none.bin': No such file or directory"),
              std::string::npos)
        << missing.err << missing.out;
    // The phone's files stay inside its home, however the path climbs.
    EXPECT_EQ(shell(phone, "cat /../../../../etc/hostname").status, 1);
}

// A path that climbs with ".." reaches nothing outside the phone's files,
// <home>/fs, however deep the home lies: not through sync's pushes, pulls
// and stats, the shell's file commands and redirections, nor run-as, whose
// relative paths start in the app's folder.
TEST_F(PhoneThroughAdb, PathsThatClimbOutOfThePhonesFilesReachNothing) {
    TempDir outside;
    writeFile(outside / "secret", "the host's file\n");
    VirtualAndroidPhone phone({.home = outside / "phone"});
    adb.connect(phone);
    const std::string up = "/../../";  // from <home>/fs to the folder beside the home
    const std::string fromApp = "../../../../../";  // from /data/data/<app> likewise
    const std::string app = "com.vantorel.tolvane.testapp";
    ASSERT_EQ(shell(phone, "run-as " + app + " ls").status, 0) << "run-as works for the app";

    for (const std::string& line : {"cat " + up + "secret", "ls " + up, "stat -c %s " + up + "secret",
                                   "run-as " + app + " cat " + fromApp + "secret",
                                   "run-as " + app + " ls " + fromApp}) {
        const auto run = shell(phone, line);
        EXPECT_NE(run.status, 0) << line;
        EXPECT_EQ(run.out.find("the host's file"), std::string::npos) << line;
        EXPECT_EQ(run.out.find("secret"), std::string::npos) << line;
    }
    EXPECT_EQ(shell(phone, "cat < " + up + "secret").out, "") << "a redirection reads nothing there";
    TempDir local;
    writeFile(local / "file", "pushed\n");
    EXPECT_NE(adb.run({"-s", phone.serial(), "push", (local / "file").string(), up + "pushed"}).status, 0);
    EXPECT_NE(adb.run({"-s", phone.serial(), "pull", up + "secret", (local / "pulled").string()}).status, 0);
    EXPECT_FALSE(std::filesystem::exists(local / "pulled"));
    for (const std::string& line : {"rm -f " + up + "secret", "run-as " + app + " rm -f " + fromApp + "secret"})
        shell(phone, line);
    EXPECT_EQ(readFile(outside / "secret"), "the host's file\n");
    for (const std::string& line : {"mkdir " + up + "made", "echo x > " + up + "written",
                                   "uiautomator dump " + up + "dumped", "screencap " + up + "captured",
                                   "run-as " + app + " mkdir " + fromApp + "made"})
        shell(phone, line);
    std::vector<std::string> beside;
    for (const auto& entry : std::filesystem::directory_iterator(outside.path()))
        beside.push_back(entry.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"phone", "secret"})) << "nothing was made beside the phone's home";
}

TEST_F(PhoneThroughAdb, ForwardsToALocalAbstractSocket) {
    VirtualAndroidPhone phone;
    adb.connect(phone);
    // An echo server on an abstract socket, as a device-side helper would be.
    const std::string name = "tolvane-test-" + std::to_string(::getpid());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::memcpy(where.sun_path + 1, name.data(), name.size());
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&where), length), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    readsEndAfter(listener);
    EndingThread echo([&] { echoOnce(listener); });
    const auto forwarded = adb.run({"-s", phone.serial(), "forward", "tcp:0", "localabstract:" + name});
    ASSERT_EQ(forwarded.status, 0) << forwarded.err;
    EXPECT_EQ(exchange(std::stoi(forwarded.out), "ping", 4), "ping");
    echo.join();
    ::close(listener);
    adb.run({"-s", phone.serial(), "forward", "--remove-all"});
}

// The phone's banner offers the file service's second versions, which
// Debian's adb then speaks (stat_v2 for pull -a, ls_v2 for ls): a pushed
// file keeps the time the push gives it, and comes back with it.
TEST_F(PhoneThroughAdb, APushedFileKeepsItsTime) {
    VirtualAndroidPhone phone;
    adb.connect(phone);
    const auto features = adb.run({"-s", phone.serial(), "features"}).out;
    for (const char* feature : {"shell_v2", "cmd", "stat_v2", "ls_v2", "fixed_push_mkdir"})
        EXPECT_NE(("\n" + features).find(std::string("\n") + feature + "\n"), std::string::npos) << feature << " in " << features;
    EXPECT_EQ(features.find("brotli"), std::string::npos) << "no compression is offered";
    TempDir local;
    writeFile(local / "dated.txt", "from 2020\n");
    const auto dated = std::filesystem::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1600000000)));
    std::filesystem::last_write_time(local / "dated.txt", dated);
    ASSERT_EQ(adb.run({"-s", phone.serial(), "push", (local / "dated.txt").string(), "/sdcard/Download/dated.txt"}).status, 0);
    const auto listed = adb.run({"-s", phone.serial(), "ls", "/sdcard/Download"}).out;
    EXPECT_NE(listed.find("000081a4 0000000a 5f5e1000 dated.txt"), std::string::npos) << listed;
    ASSERT_EQ(adb.run({"-s", phone.serial(), "pull", "-a", "/sdcard/Download/dated.txt", (local / "back.txt").string()}).status, 0);
    EXPECT_EQ(std::filesystem::last_write_time(local / "back.txt"), dated);
    EXPECT_EQ(readFile(local / "back.txt"), "from 2020\n");
}

// adb reverse as adbd answers it: forwards are listed with the connection
// that asked for them, tcp:0 becomes the port the phone picked, a program
// on the phone that connects there reaches the computer's side, and the
// refusals are adbd's.
TEST_F(PhoneThroughAdb, ReverseForwardsReachTheComputer) {
    VirtualAndroidPhone phone;
    adb.connect(phone);
    const auto reverse = [&](std::vector<std::string> words) {
        words.insert(words.begin(), {"-s", phone.serial(), "reverse"});
        return adb.run(words);
    };
    // The computer's side: an echo server on the loopback.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof where;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&where), &length);
    const std::string computer = "tcp:" + std::to_string(ntohs(where.sin_port));
    readsEndAfter(listener);
    EndingThread echo([&] { echoOnce(listener); });

    EXPECT_EQ(text::trimmed(reverse({"--list"}).out), "");
    const auto added = reverse({"tcp:0", computer});
    ASSERT_EQ(added.status, 0) << added.err;
    const int port = std::stoi(added.out);
    ASSERT_GT(port, 0);
    ASSERT_EQ(reverse({"localabstract:tolvane-reverse", "tcp:7"}).status, 0);
    const auto listed = reverse({"--list"}).out;
    EXPECT_NE(listed.find(" tcp:" + std::to_string(port) + " " + computer + "\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find(" localabstract:tolvane-reverse tcp:7\n"), std::string::npos) << listed;
    EXPECT_EQ(listed.rfind("host-", 0), 0u) << listed;

    // A program on the phone (which shares this loopback) connects to the
    // port: the computer's answer comes, then its end.
    EXPECT_EQ(exchange(port, "pong"), "pong");
    echo.join();
    ::close(listener);

    const auto again = reverse({"--no-rebind", "localabstract:tolvane-reverse", "tcp:8"});
    EXPECT_NE(again.status, 0);
    EXPECT_NE(again.err.find("cannot rebind existing socket"), std::string::npos) << again.err;
    ASSERT_EQ(reverse({"localabstract:tolvane-reverse", "tcp:9"}).status, 0) << "a rebind points it elsewhere";
    EXPECT_NE(reverse({"--list"}).out.find(" localabstract:tolvane-reverse tcp:9\n"), std::string::npos);
    ASSERT_EQ(reverse({"--remove", "localabstract:tolvane-reverse"}).status, 0);
    const auto gone = reverse({"--remove", "localabstract:tolvane-reverse"});
    EXPECT_NE(gone.status, 0);
    EXPECT_NE(gone.err.find("listener 'localabstract:tolvane-reverse' not found"), std::string::npos) << gone.err;
    ASSERT_EQ(reverse({"--remove-all"}).status, 0);
    EXPECT_EQ(text::trimmed(reverse({"--list"}).out), "");
    EXPECT_EQ(exchange(port, "late"), std::nullopt) << "the port is the phone's no more";
}

// The first version of the shell service joins the errors to the output and
// carries no exit status: a client learns it from a marker it appends.
TEST_F(PhoneThroughAdb, TheFirstShellVersionTellsTheStatusThroughAMarker) {
    VirtualAndroidPhone phone;
    adb.connect(phone);
    const auto run = adb.run({"-s", phone.serial(), "shell", "-x", "ls /nowhere; echo MARK:$?"});
    EXPECT_EQ(run.out, "ls: /nowhere: No such file or directory\nMARK:1\n");
}

// adb tcpip makes the phone listen on the port on its network address (the
// one ip and ifconfig give), where adb connect reaches it; adb root is
// refused as a production build refuses it.
TEST_F(PhoneThroughAdb, TcpipListensWhereAdbConnectReachesThePhone) {
    VirtualAndroidPhone phone;
    adb.connect(phone);
    EXPECT_EQ(shell(phone, "getprop service.adb.tcp.port").out, "\n");
    EXPECT_NE(shell(phone, "ip -4 addr show wlan0").out.find("inet 127.0.0.1/8 brd 127.255.255.255 scope global wlan0"),
              std::string::npos);
    HeldPort port;
    const auto restarted = adb.run({"-s", phone.serial(), "tcpip", port.text()});
    EXPECT_EQ(restarted.out, "restarting in TCP mode port: " + port.text() + "\n");
    EXPECT_EQ(shell(phone, "getprop service.adb.tcp.port").out, port.text() + "\n");
    const std::string wifi = "127.0.0.1:" + port.text();
    const auto connected = adb.run({"connect", wifi});
    ASSERT_EQ(connected.out, "connected to " + wifi + "\n") << connected.err;
    EXPECT_TRUE(waitUntil([&] { return adb.stateOf(wifi) == "device"; }, std::chrono::seconds(30)));
    EXPECT_EQ(adb.run({"-s", wifi, "shell", "getprop ro.serialno"}).out, shell(phone, "getprop ro.serialno").out);
    EXPECT_EQ(adb.run({"-s", phone.serial(), "exec-out", "echo raw"}).out, "raw\n");

    const auto root = adb.run({"-s", phone.serial(), "root"});
    EXPECT_EQ(root.out + root.err, "adbd cannot run as root in production builds\n");
    EXPECT_EQ(shell(phone, "id").out.rfind("uid=2000(shell) ", 0), 0u);
}

// What clients read from the shell to learn the display's turn and size,
// the screen's state, a package's version and the network, and the command
// that starts an app by its package alone.
TEST_F(PhoneThroughAdb, ShellAnswersInTheLinesClientsRead) {
    VirtualAndroidPhone phone;
    adb.connect(phone);
    struct Case {
        std::string line;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"settings put system user_rotation 1; dumpsys display",
         {"physicalPort=0, orientation=1, logicalFrame=Rect(0, 0 - 2424, 1080)", "deviceWidth=2424, deviceHeight=1080}]"}},
        {"settings put system user_rotation 0; dumpsys display", {"orientation=0,", "deviceWidth=1080, deviceHeight=2424}]"}},
        {"dumpsys power", {"  mWakefulness=Awake\n", "Display Power: state=ON\n"}},
        {"input keyevent KEYCODE_SLEEP; dumpsys power", {"  mWakefulness=Asleep\n", "Display Power: state=OFF\n"}},
        {"dumpsys package com.vantorel.tolvane.testapp",
         {"  Package [com.vantorel.tolvane.testapp] (", "    versionCode=1 minSdk=24 targetSdk=35\n", "    versionName=1.0\n", "    signatures=PackageSignatures{"}},
        {"ip addr show dev wlan0",
         {"30: wlan0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500", "    link/ether 02:00:00:44:55:66",
          "    inet 127.0.0.1/8 brd 127.255.255.255 scope global wlan0\n"}},
        {"ip route", {"127.0.0.0/8 dev wlan0 proto kernel scope link src 127.0.0.1\n"}},
        {"ifconfig", {"lo        Link encap:Local Loopback", "wlan0     Link encap:Ethernet  HWaddr 02:00:00:44:55:66",
                      "          inet addr:127.0.0.1  Bcast:127.255.255.255  Mask:255.0.0.0 \n"}},
        {"ip addr show dev eth0", {"Device \"eth0\" does not exist.\n"}},
        {"monkey -p com.vantorel.tolvane.testapp -c android.intent.category.LAUNCHER 1; dumpsys window",
         {"Events injected: 1\n", "mCurrentFocus=Window{1a2b3c u0 com.vantorel.tolvane.testapp/.MainActivity}"}},
        {"monkey -p com.android.systemui -c android.intent.category.LAUNCHER 1",
         {"** No activities found to run, monkey aborted.\n"}},
    };
    for (const auto& c : cases) {
        const auto run = shell(phone, c.line);
        for (const auto& line : c.lines)
            EXPECT_NE((run.out + run.err).find(line), std::string::npos) << c.line << " → " << run.out << run.err;
    }
}

// The package manager reads a real package, one aapt built and apksigner
// signed or one with a manifest of the test's own, and refuses, with the
// failure a phone gives, what is no package, and what needs a newer
// platform or targets one older than Android 15 installs (a target left out
// is the minimum, a minimum left out 1, as aapt builds a package with no
// platform to build against).
TEST_F(PhoneThroughAdb, RealPackagesInstallAndWhatIsNoPackageIsRefused) {
    VirtualAndroidPhone phone;
    adb.connect(phone);
    TempDir local, untargeted;
    const auto built = builtApk(local.path(), "com.example.built");
    const auto builtWithNoTarget = builtApk(untargeted.path(), "com.example.untargeted", std::nullopt);
    writeApk(local / "versioned.apk", {.package = "com.example.versioned", .label = "Versioned", .versionCode = 7,
                                       .versionName = "1.2.3", .minSdk = 26, .targetSdk = 34});
    writeApk(local / "unnamed.apk", {.package = "com.example.unnamed", .versionName = "", .minSdk = 0, .targetSdk = 24});
    writeApk(local / "old.apk", {.package = "com.example.old", .minSdk = 21, .targetSdk = 23});
    writeApk(local / "minimum.apk", {.package = "com.example.minimum", .minSdk = 21, .targetSdk = 0});
    writeApk(local / "nosdk.apk", {.package = "com.example.nosdk", .minSdk = 0, .targetSdk = 0});
    writeApk(local / "newer.apk", {.package = "com.example.newer", .minSdk = 36, .targetSdk = 36});
    writeFile(local / "text.apk", "package: com.example.text\nlabel: Text\n");
    writeZip(local / "nomanifest.apk", {zipFile("classes.dex", "dex\n035")});
    writeZip(local / "textmanifest.apk", {zipFile("AndroidManifest.xml", "<manifest package=\"com.example.plain\"/>")});
    struct Case {
        std::filesystem::path apk;
        std::string answer;  // "Success", or the failure's code
    };
    const Case cases[] = {
        {built, "Success"},
        {local / "versioned.apk", "Success"},
        {local / "unnamed.apk", "Success"},
        {builtWithNoTarget,
         "Failure [INSTALL_FAILED_DEPRECATED_SDK_VERSION: App package must target at least SDK version 24, but found 1]"},
        {local / "old.apk",
         "Failure [INSTALL_FAILED_DEPRECATED_SDK_VERSION: App package must target at least SDK version 24, but found 23]"},
        {local / "minimum.apk",
         "Failure [INSTALL_FAILED_DEPRECATED_SDK_VERSION: App package must target at least SDK version 24, but found 21]"},
        {local / "nosdk.apk",
         "Failure [INSTALL_FAILED_DEPRECATED_SDK_VERSION: App package must target at least SDK version 24, but found 1]"},
        {local / "newer.apk", "Requires newer sdk version #36 (current version is #35)]"},
        {local / "text.apk", "Failure [INSTALL_PARSE_FAILED_NOT_APK: Failed to parse /data/app/"},
        {local / "nomanifest.apk", "Failure [INSTALL_PARSE_FAILED_BAD_MANIFEST: "},
        {local / "textmanifest.apk", "Failure [INSTALL_PARSE_FAILED_MANIFEST_MALFORMED: "},
    };
    for (const auto& c : cases) {
        const auto run = adb.run({"-s", phone.serial(), "install", c.apk.string()});
        EXPECT_NE((run.out + run.err).find(c.answer), std::string::npos) << c.apk << ": " << run.out << run.err;
        EXPECT_EQ(run.status == 0, c.answer == "Success") << c.apk;
    }
    EXPECT_EQ(shell(phone, "pm list packages -3").out,
              "package:com.vantorel.tolvane.testapp\npackage:com.example.built\npackage:com.example.versioned\n"
              "package:com.example.unnamed\n");
    // What each declares, a version name it leaves out as Java prints it, and
    // its signatures, which clients read to tell an installed app.
    const struct {
        std::string package;
        std::vector<std::string> lines;
    } described[] = {
        {"com.example.versioned", {"    versionCode=7 minSdk=26 targetSdk=34\n", "    versionName=1.2.3\n"}},
        {"com.example.built", {"    versionCode=0 minSdk=24 targetSdk=35\n", "    versionName=null\n"}},
        {"com.example.unnamed", {"    versionCode=1 minSdk=1 targetSdk=24\n", "    versionName=null\n"}},
    };
    const text::Regex signatures(R"(\n    signatures=PackageSignatures\{[0-9a-f]+ version:2, signatures:\[[0-9a-f]{8}\], past signatures:\[\]\}\n)");
    for (const auto& d : described) {
        const auto dump = shell(phone, "dumpsys package " + d.package).out;
        for (const auto& line : d.lines) EXPECT_NE(dump.find(line), std::string::npos) << d.package << ": " << dump;
        EXPECT_TRUE(signatures.search(dump)) << dump;
    }
    // A package without a launcher activity has nothing a launcher starts.
    EXPECT_EQ(shell(phone, "cmd package resolve-activity --brief com.example.built").out, "No activity found\n");
    EXPECT_NE(shell(phone, "cmd package resolve-activity --brief com.example.versioned").out.find(
                  "com.example.versioned/.MainActivity"),
              std::string::npos);
}

// A link starts the app that claims its scheme: the browser the web's, the
// test app its own, an installed package those its manifest declares; a
// scheme nobody claims starts nothing and is refused as a phone refuses it.
TEST_F(PhoneThroughAdb, ALinkStartsTheAppThatClaimsItsScheme) {
    VirtualAndroidPhone phone;
    adb.connect(phone);
    TempDir local;
    writeApk(local / "ledger.apk", {.package = "com.example.ledger", .label = "Ledger", .linkSchemes = {"ledger", "ldg"}});
    ASSERT_EQ(adb.run({"-s", phone.serial(), "install", (local / "ledger.apk").string()}).status, 0);
    const struct {
        std::string url;
        std::string app;  // empty: refused
        std::string shown;
    } cases[] = {
        {"tolvanetest://first?page=2", "com.vantorel.tolvane.testapp", "dat=tolvanetest://first?page=2"},
        {"https://example.com/a/b?c=d", "com.android.chrome", "dat=https://example.com/..."},
        {"ldg:entry/7", "com.example.ledger", "dat=ldg:entry/7"},
        {"ledger://books", "com.example.ledger", "dat=ledger://books"},
        {"nobodys://thing", "", "dat=nobodys://thing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        ASSERT_EQ(shell(phone, "input keyevent KEYCODE_HOME").status, 0);
        const auto run = shell(phone, "am start -a android.intent.action.VIEW -d '" + c.url + "'");
        const std::string intent = "Intent { act=android.intent.action.VIEW " + c.shown;
        EXPECT_EQ(run.out, "Starting: " + intent + " }\n");
        const auto focus = shell(phone, "dumpsys window").out;
        if (c.app.empty()) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, "Error: Activity not started, unable to resolve " + intent + " flg=0x10000000 }\n");
            EXPECT_NE(focus.find("mCurrentFocus=Window{1a2b3c u0 com.google.android.apps.nexuslauncher/"), std::string::npos)
                << focus;
        } else {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_NE(focus.find("mCurrentFocus=Window{1a2b3c u0 " + c.app + "/"), std::string::npos) << focus;
        }
    }
    // -W waits for the activity and says what it started.
    const auto waited = shell(phone, "am start -W -n com.vantorel.tolvane.testapp/.MainActivity");
    EXPECT_EQ(waited.status, 0);
    EXPECT_TRUE(text::Regex("^Starting: Intent \\{ cmp=com.vantorel.tolvane.testapp/.MainActivity \\}\nStatus: ok\n"
                            "LaunchState: \\w+\nActivity: com.vantorel.tolvane.testapp/.MainActivity\nTotalTime: \\d+\n"
                            "WaitTime: \\d+\nComplete\n$")
                    .search(waited.out))
        << waited.out;
}

// The everyday tools scripts run, as a phone's toybox and shell answer them.
TEST_F(PhoneThroughAdb, ShellHasTheToolsScriptsUse) {
    VirtualAndroidPhone phone;
    adb.connect(phone);
    ASSERT_EQ(shell(phone, "echo one > /data/local/tmp/a.txt; echo two words >> /data/local/tmp/a.txt").status, 0);
    struct Case {
        const char* line;
        int status;
        const char* out;
    };
    const Case cases[] = {
        {"which sh screenrecord", 0, "/system/bin/sh\n/system/bin/screenrecord\n"},
        {"which read", 1, ""},
        {"which nosuchtool", 1, ""},
        {"command -v ls; command -v read; command -v echo", 0, "/system/bin/ls\nread\necho\n"},
        {"command -v nosuchtool", 1, ""},
        {"sleep 0 && sleep 0.01 && echo slept", 0, "slept\n"},
        {"timeout 0.2 sleep 30", 124, ""},
        {"timeout 30 echo in time", 0, "in time\n"},
        {"uname; uname -m; uname -s -o", 0, "Linux\nx86_64\nLinux Toybox\n"},
        {"pidof init", 0, "1\n"},
        {"pidof nothing", 1, ""},
        {"pgrep system_; pgrep -l nexus", 0, "812\n1430 com.google.android.apps.nexuslauncher\n"},
        {"pgrep -x system", 1, ""},
        {"echo hello | wc -c; printf 'a\\nb\\n' | wc -l", 0, "6\n2\n"},
        {"echo a b | wc", 0, "      1       2       4\n"},
        {"wc -l /data/local/tmp/a.txt", 0, "2 /data/local/tmp/a.txt\n"},
        {"printf 'a\\n\\nb\\n' | grep -c .", 0, "2\n"},
        {"grep -c nothing /data/local/tmp/a.txt", 1, "0\n"},
        {"grep two /data/local/tmp/a.txt", 0, "two words\n"},
        {"echo -n abc | md5sum", 0, "900150983cd24fb0d6963f7d28e17f72  -\n"},
        {"md5sum /data/local/tmp/a.txt", 0, "407f5ce89e72c8570ccf5c07f4805c85  /data/local/tmp/a.txt\n"},
        {"printf 'AB\\n' | od -An -tx1", 0, " 41 42 0a\n"},
        {"printf 'AB' | od -tx1", 0, "0000000 41 42\n0000002\n"},
        {"printf '%s=%d|%03x|%-3s|%%\\n' key 42 255 ab", 0, "key=42|0ff|ab |%\n"},
        {"printf '%s,' a b c", 0, "a,b,c,"},
        // A job in the background: $! names it, wait waits for it and gives
        // its status; one a signal ends gives 128 and the signal's number.
        // The sleeping job is signalled by the very next command on the
        // shell's thread; a signal that never reaches it leaves it to sleep
        // its 5 s out and end with 0.
        {"echo first & wait $!; echo then", 0, "first\nthen\n"},
        {"sleep 5 & P=$!; kill $P; wait $P; echo $?", 0, "143\n"},
        {"sleep 5 & kill -INT $!; wait; echo $?", 0, "130\n"},
        {"kill 99999", 1, ""},
        {"sh -c 'echo job & echo line; wait' | wc -l", 0, "2\n"},
        // A phone that just started has logged its boot.
        {"logcat -d | grep -c 'ActivityManager: Boot completed'", 0, "1\n"},
        // Lines and comments, as a script has them.
        {"echo a # not this\n# nor this\necho b", 0, "a\nb\n"},
    };
    for (const auto& c : cases) {
        const auto run = shell(phone, c.line);
        EXPECT_EQ(run.status, c.status) << c.line << ": " << run.err;
        EXPECT_EQ(run.out, c.out) << c.line;
    }
}

// A script started with sh, as a client records the screen: screenrecord
// in the background, its process id kept, a line read, the recording
// interrupted and waited for. The movie is whole once the script ends, and
// shorter than the recording's time limit: one that lasted it all was
// never interrupted, which that limit shows within seconds.
TEST_F(PhoneThroughAdb, AScriptRecordsTheScreenUntilTheLineComes) {
    VirtualAndroidPhone phone;
    adb.connect(phone);
    TempDir local;
    writeFile(local / "record.sh",
              "#!/system/bin/sh\n"
              "screenrecord --time-limit 10 $1 &\n"
              "PID=$!\n"
              "read ANY\n"
              "echo \"read [$ANY] from $# argument\"\n"
              "kill -INT $PID\n"
              "wait\n"
              "echo status $?\n");
    ASSERT_EQ(adb.run({"-s", phone.serial(), "push", (local / "record.sh").string(), "/data/local/tmp/record.sh"}).status, 0);
    auto env = Shell::processEnvironment();
    env["ANDROID_ADB_SERVER_PORT"] = std::to_string(adb.port());
    const std::string line = "stop now\n";
    const auto run = Shell::run("/usr/bin/adb", {"-s", phone.serial(), "shell", "sh /data/local/tmp/record.sh /sdcard/movie.mp4"},
                                std::nullopt, 60, std::vector<std::uint8_t>(line.begin(), line.end()), false, env, nullptr);
    EXPECT_EQ(run.status, 0) << run.stderrText();
    EXPECT_EQ(run.stdoutText(), "read [stop now] from 1 argument\nstatus 0\n");
    ASSERT_EQ(adb.run({"-s", phone.serial(), "pull", "/sdcard/movie.mp4", (local / "movie.mp4").string()}).status, 0);
    ASSERT_TRUE(std::filesystem::is_regular_file(local / "movie.mp4"));
    const auto movie = readFile(local / "movie.mp4");
    EXPECT_EQ(movie.substr(4, 4), "ftyp");
    EXPECT_NE(movie.find("moov"), std::string::npos);
    const auto seconds = ScreenRecorder::duration(local / "movie.mp4");
    ASSERT_TRUE(seconds);
    EXPECT_LT(*seconds, 9.5) << "the recording ran out its 10 s: the interrupt never stopped it";
}

// adb reboot: the phone goes, and a shell still running on it ends with
// it; once started again it takes adb connect, started afresh: the launcher
// in front, adb tcpip forgotten and the log the new boot's.
TEST_F(PhoneThroughAdb, AfterARebootThePhoneComesBackAfresh) {
    VirtualAndroidPhone phone;
    adb.connect(phone);
    HeldPort port;
    ASSERT_EQ(adb.run({"-s", phone.serial(), "tcpip", port.text()}).status, 0);
    ASSERT_TRUE(waitUntil([&] { return shell(phone, "getprop service.adb.tcp.port").out == port.text() + "\n"; },
                          std::chrono::seconds(30)));
    ASSERT_EQ(shell(phone, "am start -n com.vantorel.tolvane.testapp/.MainActivity; log -t Earlier before").status, 0);
    TempDir outputs;
    ChildProcess running("/usr/bin/adb",
                         {"adb", "-P", std::to_string(adb.port()), "-s", phone.serial(), "shell", "echo running; sleep 120"},
                         outputs.path());
    ASSERT_TRUE(waitUntil([&] { return running.standardOutput() == "running\n"; }, std::chrono::seconds(30)));
    const auto reboot = adb.run({"-s", phone.serial(), "reboot"});
    EXPECT_EQ(reboot.status, 0) << reboot.err;
    EXPECT_TRUE(running.waitForEnd(std::chrono::seconds(60))) << "the shell outlived the phone's reboot";
    // Debian's adb server finds a phone on the network again only when told
    // to, as a user does with adb connect; until it has started, the phone
    // turns the connection away.
    ASSERT_TRUE(waitUntil(
        [&] {
            adb.run({"disconnect", phone.serial()});
            adb.run({"connect", phone.serial()}, 10);
            return waitUntil([&] { return adb.stateOf(phone.serial()) == "device"; }, std::chrono::seconds(5)) &&
                   shell(phone, "echo back").out == "back\n";
        },
        std::chrono::seconds(60)));
    EXPECT_NE(shell(phone, "dumpsys window").out.find("mCurrentFocus=Window{1a2b3c u0 com.google.android.apps.nexuslauncher/"),
              std::string::npos);
    EXPECT_EQ(shell(phone, "getprop service.adb.tcp.port").out, "\n");
    const auto log = shell(phone, "logcat -d").out;
    EXPECT_EQ(log.find("before"), std::string::npos) << log;
    EXPECT_NE(log.find("Boot completed"), std::string::npos) << log;
}

TEST_F(PhoneThroughAdb, AnUnauthorizedPhoneIsListedSo) {
    VirtualAndroidPhone phone({.unauthorized = true});
    adb.connect(phone, "unauthorized");
    const auto refused = shell(phone, "getprop");
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.err.find("unauthorized"), std::string::npos) << refused.err;
}

// Standard input reaches the command through the shell protocol's packets,
// and its end closes it.
// An app's data folder as run-as lists it, the kind stat tells, and the log
// since a time, with its uid column, as phones print them; the clock's
// seconds are the epoch's whatever the computer's zone.
TEST_F(PhoneThroughAdb, AppDataListingsAndTheLogSinceATime) {
    ScopedTimeZone zone("IST-5:30");
    VirtualAndroidPhone phone;
    adb.connect(phone);
    const auto data = phone.home() / "fs/data/data/com.vantorel.tolvane.testapp";
    std::filesystem::create_directories(data / "Documents");
    std::ofstream(data / "notes.txt") << "hello";
    std::ofstream(data / "empty");
    std::filesystem::create_symlink("/data/app/x/lib/arm64", data / "lib");

    const auto listing = shell(phone, "run-as com.vantorel.tolvane.testapp ls -la").out;
    const auto lines = text::nonEmptyLines(listing);
    ASSERT_EQ(lines.size(), 7u) << listing;
    EXPECT_TRUE(lines[0].starts_with("total ")) << lines[0];
    const std::vector<std::string> names{".", "..", "Documents", "empty", "lib -> /data/app/x/lib/arm64", "notes.txt"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto words = text::blankSeparatedWords(lines[i + 1]);
        ASSERT_GE(words.size(), 8u) << lines[i + 1];
        std::string name(lines[i + 1].substr(lines[i + 1].find(words[7])));
        EXPECT_EQ(name, names[i]);
        EXPECT_EQ(words[0].size(), 10u) << lines[i + 1];
        EXPECT_TRUE(text::Regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d$)").matches(std::string(words[5]) + " " + std::string(words[6])));
    }
    EXPECT_TRUE(lines[3].starts_with("d")) << lines[3];
    EXPECT_TRUE(lines[5].starts_with("l")) << lines[5];
    EXPECT_EQ(text::blankSeparatedWords(lines[6])[4], "5");
    EXPECT_EQ(shell(phone, "run-as com.vantorel.tolvane.testapp stat -c %F empty notes.txt Documents lib").out,
              "regular empty file\nregular file\ndirectory\nsymbolic link\n");

    const auto now = std::time(nullptr);
    const auto clock = std::stoll(shell(phone, "date +%s").out);
    EXPECT_LE(std::llabs(clock - now), 5) << "the epoch's seconds, not the local reading of UTC";

    ASSERT_EQ(shell(phone, "log -t Early before").status, 0);
    const auto early = std::stoll(shell(phone, "date +%s").out);
    ASSERT_TRUE(waitUntil([&] { return std::stoll(shell(phone, "date +%s").out) > early; }));
    const auto since = shell(phone, "date +%s").out;
    ASSERT_EQ(shell(phone, "log -p w -t Late after").status, 0);
    const auto logged =
        shell(phone, "logcat -d -v threadtime -v uid -T " + text::trimmed(since) + ".000").out;
    EXPECT_EQ(logged.find("before"), std::string::npos) << logged;
    EXPECT_TRUE(text::Regex(R"((^|\n)\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} shell +\d+ +\d+ W Late +: after\n)").search(logged))
        << logged;
    EXPECT_NE(shell(phone, "logcat -d -t 50").out.find("before"), std::string::npos) << "a count is still a count";
}

TEST_F(PhoneThroughAdb, ShellTakesStandardInput) {
    VirtualAndroidPhone phone;
    adb.connect(phone);
    TempDir local;
    const std::string text = repeated("line of text\n", 20000);
    auto env = Shell::processEnvironment();
    env["ANDROID_ADB_SERVER_PORT"] = std::to_string(adb.port());
    const auto run = Shell::run("/usr/bin/adb", {"-s", phone.serial(), "shell", "-T", "cat > /sdcard/in.txt; stat -c %s /sdcard/in.txt"},
                                std::nullopt, 30, std::vector<std::uint8_t>(text.begin(), text.end()), false, env, nullptr);
    EXPECT_EQ(run.status, 0) << run.stderrText();
    EXPECT_EQ(run.stdoutText(), std::to_string(text.size()) + "\n");
}

TEST_F(PhoneThroughAdb, APhoneThatNeverAnswersIsListedOffline) {
    VirtualAndroidPhone phone({.offline = true});
    adb.connect(phone, "offline");
    EXPECT_NE(shell(phone, "getprop").status, 0);
}

}  // namespace
}  // namespace tolvane::testing
