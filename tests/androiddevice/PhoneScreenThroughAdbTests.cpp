// What the virtual phone shows, read back through the real adb: the PNG of
// screencap, the UI Automator dump, and how input and am change them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <tuple>

#include <fmt/format.h>

#include "Deadlines.h"
#include "foundation/Text.h"
#include "OnlineAndroidPhone.h"
#include "TestApk.h"
#include "PngPixels.h"
#include "media/ScreenRecorder.h"

namespace tolvane::testing {
namespace {

struct Png {
    std::uint32_t width = 0, height = 0;
};

std::optional<Png> pngHeader(const std::string& bytes) {
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    auto word = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(bytes[at])) << 24 | std::uint32_t(std::uint8_t(bytes[at + 1])) << 16 |
               std::uint32_t(std::uint8_t(bytes[at + 2])) << 8 | std::uint32_t(std::uint8_t(bytes[at + 3]));
    };
    return Png{word(16), word(20)};
}

// What a phone's service sends to the end, asked for through the adb
// server as its clients ask: the transport, then the service, each with its
// length in four hex digits and answered OKAY. None when either is refused.
std::optional<std::string> serviceOutput(std::uint16_t serverPort, const std::string& serial, const std::string& service) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    readsEndAfter(fd);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(serverPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string out;
    auto ask = [&](const std::string& request) {
        const auto framed = fmt::format("{:04x}{}", request.size(), request);
        char status[4];
        return ::send(fd, framed.data(), framed.size(), MSG_NOSIGNAL) == ssize_t(framed.size()) &&
               ::recv(fd, status, 4, MSG_WAITALL) == 4 && std::string(status, 4) == "OKAY";
    };
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 && ask("host:transport:" + serial) && ask(service)) {
        char buffer[64 * 1024];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, std::size_t(n));
        ::close(fd);
        return out;
    }
    ::close(fd);
    return std::nullopt;
}

std::uint32_t littleEndianWord(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | std::uint8_t(bytes[at + std::size_t(i)]);
    return v;
}

class PhoneScreenThroughAdb : public ::testing::Test {
protected:
    OnlineAndroidPhone online;
    const AdbServerProcess& adb = online.adb;
    VirtualAndroidPhone& phone = online.phone;
    const std::string app = "com.vantorel.tolvane.testapp";

    AdbRun shell(const std::string& line) { return online.shell(line); }
    std::string execOut(const std::string& line) { return online.execOut(line).out; }
    Nodes dump() {
        auto out = execOut("uiautomator dump /dev/tty");
        const auto end = out.rfind("</hierarchy>");
        EXPECT_NE(end, std::string::npos) << out;
        EXPECT_NE(out.find("UI hierchary dumped to: /dev/tty", end), std::string::npos);
        return parseDump(out.substr(0, end + 12));
    }
    // The middle of a node's bounds, "[x1,y1][x2,y2]".
    std::pair<int, int> centre(const std::map<std::string, std::string>& node) {
        int x1, y1, x2, y2;
        EXPECT_EQ(std::sscanf(node.at("bounds").c_str(), "[%d,%d][%d,%d]", &x1, &y1, &x2, &y2), 4);
        return {(x1 + x2) / 2, (y1 + y2) / 2};
    }
    void tap(const std::map<std::string, std::string>& node) {
        auto [x, y] = centre(node);
        EXPECT_EQ(shell(fmt::format("input tap {} {}", x, y)).status, 0);
    }
};

TEST_F(PhoneScreenThroughAdb, ScreencapIsARealPngOfTheScreenShown) {
    const auto home = execOut("screencap -p");
    const auto header = pngHeader(home);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 1080u);
    EXPECT_EQ(header->height, 2424u);
    EXPECT_EQ(shell("wm size").out, "Physical size: 1080x2424\n");
    EXPECT_EQ(shell("wm density").out, "Physical density: 420\n");
    ASSERT_EQ(shell("am start -n " + app + "/.MainActivity").status, 0);
    const auto inApp = execOut("screencap -p");
    EXPECT_TRUE(pngHeader(inApp));
    EXPECT_NE(inApp, home);
    // Written to a file on the phone, and pulled back the same. The status
    // bar's clock may turn a minute meanwhile: the file is the picture
    // taken just before it or the one just after.
    ASSERT_EQ(shell("screencap -p /sdcard/shot.png").status, 0);
    const auto after = execOut("screencap -p");
    const auto file = execOut("cat /sdcard/shot.png");
    EXPECT_TRUE(file == inApp || file == after) << "the file holds neither picture";
}

// framebuffer: sends what adbd's does: the second version's header (bits
// per pixel, colour space, size, width, height, the channels' offsets and
// lengths in red, blue, green, alpha order) and the screen in RGBA 8888,
// the same picture screencap gives, turned with the display.
TEST_F(PhoneScreenThroughAdb, TheFramebufferIsTheScreenInRGBA) {
    ASSERT_EQ(shell("am start -n " + app + "/.MainActivity").status, 0);
    for (const auto& [rotation, width, height] : {std::tuple{0, 1080u, 2424u}, std::tuple{1, 2424u, 1080u}}) {
        SCOPED_TRACE(rotation);
        ASSERT_EQ(shell(fmt::format("settings put system user_rotation {}", rotation)).status, 0);
        const auto framebuffer = serviceOutput(adb.port(), phone.serial(), "framebuffer:");
        ASSERT_TRUE(framebuffer);
        ASSERT_GE(framebuffer->size(), 56u);
        std::vector<std::uint32_t> header;
        for (std::size_t at = 0; at < 56; at += 4) header.push_back(littleEndianWord(*framebuffer, at));
        EXPECT_EQ(header, (std::vector<std::uint32_t>{2, 32, 1, width * height * 4, width, height, 0, 8, 16, 8, 8, 8, 24, 8}));
        ASSERT_EQ(framebuffer->size(), 56 + std::size_t(width) * height * 4);
        int w = 0, h = 0;
        const auto screencap = pngPixels(execOut("screencap -p"), w, h);
        ASSERT_EQ(std::uint32_t(w), width);
        ASSERT_EQ(std::uint32_t(h), height);
        std::size_t differing = 0;
        for (std::size_t pixel = 0; pixel < std::size_t(width) * height; ++pixel) {
            const auto* rgba = reinterpret_cast<const std::uint8_t*>(framebuffer->data()) + 56 + pixel * 4;
            const auto* bgr = screencap.data() + pixel * 4;
            if (rgba[0] != bgr[2] || rgba[1] != bgr[1] || rgba[2] != bgr[0] || rgba[3] != 0xFF) ++differing;
        }
        // The status bar's clock may turn a minute between the two pictures.
        EXPECT_LT(differing, std::size_t(width) * height / 100);
    }
}

TEST_F(PhoneScreenThroughAdb, InputChangesWhatTheDumpShows) {
    auto launcher = dump();
    const auto icon = launcher.find("com.google.android.apps.nexuslauncher:id/" + app);
    ASSERT_NE(icon, launcher.end());
    EXPECT_EQ(icon->second.at("text"), "Tolvane Test");
    tap(icon->second);
    EXPECT_NE(shell("dumpsys activity activities | grep -E 'topResumedActivity'").out.find(app + "/.MainActivity"),
              std::string::npos);

    auto screen = dump();
    const auto id = [&](const char* name) { return app + ":id/" + name; };
    ASSERT_EQ(screen.count(id("counter")), 1u);
    EXPECT_EQ(screen[id("counter")]["text"], "Count 0");
    EXPECT_EQ(screen[id("counter")]["class"], "android.widget.Button");
    EXPECT_EQ(screen[id("wifi")]["checked"], "true");
    EXPECT_EQ(screen[id("name")]["text"], "Your name");
    // The navigation bar is System UI's.
    EXPECT_EQ(screen.count("com.android.systemui:id/back"), 1u);

    tap(screen[id("counter")]);
    tap(screen[id("counter")]);
    tap(screen[id("wifi")]);
    tap(screen[id("name")]);
    EXPECT_EQ(shell("input text 'Ann%sO'\\''Neil'").status, 0);
    EXPECT_EQ(shell("input keyevent KEYCODE_DEL").status, 0);
    screen = dump();
    EXPECT_EQ(screen[id("counter")]["text"], "Count 2");
    EXPECT_EQ(screen[id("wifi")]["checked"], "false");
    EXPECT_EQ(screen[id("name")]["text"], "Ann O'Nei");
    EXPECT_EQ(screen[id("name")]["focused"], "true");
    EXPECT_EQ(shell("dumpsys input_method | grep -m 1 mInputShown").out, "  mInputShown=true\n");
    EXPECT_EQ(shell("input keyevent KEYCODE_ENTER; dumpsys input_method | grep -m 1 mInputShown").out, "  mInputShown=false\n");

    // The list scrolls; back returns to the main screen, home to the launcher.
    tap(screen[id("list")]);
    screen = dump();
    EXPECT_EQ(screen[id("title")]["text"], "Rows");
    EXPECT_EQ(screen[id("rows")]["scrollable"], "true");
    auto [x, y] = centre(screen[id("rows")]);
    EXPECT_EQ(shell(fmt::format("input swipe {} {} {} {} 300", x, y + 400, x, y - 400)).status, 0);
    const auto scrolled = execOut("uiautomator dump /dev/tty");
    EXPECT_EQ(scrolled.find("text=\"Row 1\""), std::string::npos);
    EXPECT_NE(scrolled.find("text=\"Row 20\""), std::string::npos);
    EXPECT_EQ(shell("input keyevent KEYCODE_BACK").status, 0);
    EXPECT_EQ(dump()[id("title")]["text"], "Tolvane Test");
    EXPECT_EQ(shell("input keyevent 3").status, 0);
    EXPECT_EQ(dump().count("com.google.android.apps.nexuslauncher:id/" + app), 1u);

    const auto unknown = shell("input keyevent KEYCODE_NO_SUCH_KEY");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "Error: Unknown keycode: KEYCODE_NO_SUCH_KEY\n");
}

TEST_F(PhoneScreenThroughAdb, APhoneWithAPinLocksAsItsScreenGoesOffAndTakesThePinAgain) {
    auto trust = [&] { return shell("dumpsys trust | grep -m 1 '(current)'").out; };
    EXPECT_EQ(trust(), " User \"Owner\" (id=0, flags=0x13) (current): trusted=0, trustManaged=0, deviceLocked=0, "
                       "isActiveUnlockRunning=0, strongAuthRequired=0x0\n");
    // Without a PIN the screen goes off and on without a lock.
    EXPECT_EQ(shell("input keyevent KEYCODE_SLEEP; input keyevent KEYCODE_WAKEUP").status, 0);
    EXPECT_NE(trust().find("deviceLocked=0"), std::string::npos);

    EXPECT_EQ(shell("locksettings set-pin 2468").out, "Pin set to '2468'\n");
    const auto again = shell("locksettings set-pin 1111");
    EXPECT_EQ(again.status, 255);
    EXPECT_EQ(again.out, "Old password '' didn't match\n");
    EXPECT_EQ(shell("input keyevent KEYCODE_POWER").status, 0);
    EXPECT_NE(trust().find("deviceLocked=1"), std::string::npos);
    // While locked, taps and keys don't reach the app; a wrong PIN keeps it locked.
    EXPECT_EQ(shell("input keyevent KEYCODE_WAKEUP; wm dismiss-keyguard; input text 1357; input keyevent "
                    "KEYCODE_ENTER; input keyevent KEYCODE_HOME")
                  .status,
              0);
    EXPECT_NE(trust().find("deviceLocked=1"), std::string::npos);
    EXPECT_EQ(shell("input text 24689; input keyevent KEYCODE_DEL; input keyevent KEYCODE_ENTER").status, 0);
    EXPECT_NE(trust().find("deviceLocked=0"), std::string::npos);
    EXPECT_NE(shell("dumpsys display").out.find("state ON"), std::string::npos);

    EXPECT_EQ(shell("locksettings clear --old 2468").out, "Lock credential cleared\n");
    EXPECT_EQ(shell("input keyevent KEYCODE_SLEEP").status, 0);
    EXPECT_NE(trust().find("deviceLocked=0"), std::string::npos);
}

// screenrecord records the screen for the time asked: an MP4 movie in a
// file that FFmpeg reads back, or the bare H.264 stream on the output,
// starting with its parameter sets.
TEST_F(PhoneScreenThroughAdb, ScreenrecordRecordsAMovieOrAStream) {
    TempDir local;
    const auto recorded = shell("screenrecord --time-limit 1 /sdcard/clip.mp4");
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    ASSERT_EQ(adb.run({"-s", phone.serial(), "pull", "/sdcard/clip.mp4", (local / "clip.mp4").string()}).status, 0);
    const auto seconds = ScreenRecorder::duration(local / "clip.mp4");
    ASSERT_TRUE(seconds);
    EXPECT_GE(*seconds, 0.5);
    EXPECT_LE(*seconds, 10.0);

    const auto stream = execOut("screenrecord --output-format=h264 --time-limit 1 -");
    ASSERT_GT(stream.size(), 5u);
    EXPECT_EQ(stream.substr(0, 4), std::string("\0\0\0\x01", 4));
    EXPECT_EQ(stream[4] & 0x1F, 7) << "a sequence parameter set first";

    struct Refusal {
        std::string line, error;
    };
    for (const auto& r : {Refusal{"screenrecord", "Must specify output file (see --help).\n"},
                          Refusal{"screenrecord --time-limit 500 /sdcard/x.mp4",
                                  "Invalid time limit, must be between 1 and 180\n"},
                          Refusal{"screenrecord /nowhere/x.mp4", "Unable to open '/nowhere/x.mp4': No such file or directory\n"}}) {
        const auto run = shell(r.line);
        EXPECT_NE(run.status, 0) << r.line;
        EXPECT_EQ(run.err, r.error) << r.line;
    }
}

TEST_F(PhoneScreenThroughAdb, AppsInstallStartStopAndLog) {
    TempDir local;
    writeApk(local / "notes.apk", {.package = "com.example.notes", .label = "Notes"});
    const auto installed = adb.run({"-s", phone.serial(), "install", (local / "notes.apk").string()});
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    EXPECT_NE(installed.out.find("Success"), std::string::npos);
    EXPECT_EQ(shell("pm list packages -3").out, "package:" + app + "\npackage:com.example.notes\n");
    EXPECT_EQ(shell("pm path com.example.notes").out, "package:/data/app/~~tolvane==/com.example.notes-1/base.apk\n");
    EXPECT_NE(shell("cmd package query-activities -a android.intent.action.MAIN com.example.notes").out.find(
                  "name=com.example.notes.MainActivity"),
              std::string::npos);
    EXPECT_EQ(dump()["com.google.android.apps.nexuslauncher:id/com.example.notes"]["text"], "Notes");

    writeFile(local / "broken.apk", "not a package");
    const auto refused = adb.run({"-s", phone.serial(), "install", (local / "broken.apk").string()});
    EXPECT_NE(refused.status, 0);

    EXPECT_EQ(shell("am start -n com.example.notes/.MainActivity").status, 0);
    EXPECT_EQ(shell("pidof com.example.notes").status, 0);
    EXPECT_EQ(shell("am force-stop com.example.notes").status, 0);
    EXPECT_EQ(shell("pidof com.example.notes").status, 1);
    const auto started = shell("am start -n com.nobody.here/.Main");
    EXPECT_EQ(started.status, 1);

    const auto log = shell("logcat -d");
    EXPECT_NE(log.out.find("ActivityTaskManager: START u0 {cmp=com.example.notes/.MainActivity"), std::string::npos) << log.out;
    EXPECT_NE(log.out.find("Force stopping com.example.notes"), std::string::npos);
    EXPECT_EQ(shell("logcat -d -b crash").out, "");
    EXPECT_EQ(shell("logcat -d -b nosuchbuffer").status, 1);

    EXPECT_EQ(adb.run({"-s", phone.serial(), "uninstall", "com.example.notes"}).out, "Success\n");
    EXPECT_EQ(shell("pm path com.example.notes").status, 1);
    EXPECT_EQ(shell("pm uninstall com.android.settings").status, 1) << "system apps stay";
}

// Every app started runs in a process of its own beside the others, as on a
// phone: pidof, ps -A in toybox's own columns and ps -o name each one; a
// stopped or crashed app's process is gone, and the app starts again under a
// pid no process had before. Going home leaves the apps running.
TEST_F(PhoneScreenThroughAdb, EachStartedAppRunsInAProcessOfItsOwn) {
    TempDir local;
    writeApk(local / "notes.apk", {.package = "com.example.notes", .label = "Notes"});
    ASSERT_EQ(adb.run({"-s", phone.serial(), "install", (local / "notes.apk").string()}).status, 0);
    const std::string notes = "com.example.notes";
    const auto pidOf = [&](const std::string& package) -> long long {
        const auto run = shell("pidof " + package);
        if (run.status != 0) return 0;
        return std::stoll(run.out);
    };

    ASSERT_EQ(shell("am start -n " + app + "/.MainActivity").status, 0);
    ASSERT_EQ(shell("am start -n " + notes + "/.MainActivity").status, 0);
    const auto first = pidOf(app), notesPid = pidOf(notes);
    ASSERT_GT(first, 0);
    ASSERT_GT(notesPid, 0);
    EXPECT_NE(first, notesPid);
    EXPECT_EQ(shell("pidof " + app + " " + notes).out, fmt::format("{} {}\n", first, notesPid));
    // Starting an app that runs brings it to the front in its own process.
    ASSERT_EQ(shell("am start -n " + app + "/.MainActivity").status, 0);
    EXPECT_EQ(pidOf(app), first);

    // ps -A: toybox's columns, each app under a user of its own, forked from
    // zygote; -o gives the columns asked for.
    const auto listing = shell("ps -A").out;
    const auto all = text::nonEmptyPieces(listing, '\n');
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), "USER           PID  PPID        VSZ    RSS WCHAN            ADDR S NAME");
    std::map<std::string, std::vector<std::string>> rows;
    for (const auto& line : all) {
        const auto words = text::blankSeparatedWords(line);
        ASSERT_EQ(words.size(), 9u) << line;
        rows[std::string(words[8])] = std::vector<std::string>(words.begin(), words.end());
    }
    ASSERT_TRUE(rows.count(app) && rows.count(notes) && rows.count("zygote64")) << listing;
    EXPECT_EQ(rows[app][1], std::to_string(first));
    EXPECT_EQ(rows[notes][1], std::to_string(notesPid));
    EXPECT_EQ(rows[app][2], rows["zygote64"][1]);
    EXPECT_EQ(rows[app][0].rfind("u0_a", 0), 0u);
    EXPECT_NE(rows[app][0], rows[notes][0]);
    const auto named = shell("ps -A -o PID,USER,NAME").out;
    EXPECT_EQ(named.substr(0, named.find('\n')), "  PID USER         NAME");
    EXPECT_NE(named.find(fmt::format("{:>5} {:<12} {}\n", first, rows[app][0], app)), std::string::npos) << named;
    EXPECT_NE(named.find(fmt::format("{:>5} {:<12} {}\n", notesPid, rows[notes][0], notes)), std::string::npos) << named;
    const auto bad = shell("ps -A -o PID,NOSUCH");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "ps: bad -o NOSUCH\n");

    // Home, by the navigation gesture (a swipe up from the bottom edge),
    // leaves both running. A swipe up that starts above the edge stays in
    // the app.
    const auto resumed = [&] { return shell("dumpsys activity activities | grep topResumedActivity").out; };
    EXPECT_EQ(shell("input swipe 540 1800 540 900 200").status, 0);
    EXPECT_NE(resumed().find(app + "/.MainActivity"), std::string::npos) << resumed();
    EXPECT_EQ(shell("input swipe 540 2410 540 1500 200").status, 0);
    EXPECT_NE(resumed().find("com.google.android.apps.nexuslauncher/"), std::string::npos) << resumed();
    EXPECT_EQ(pidOf(app), first);
    EXPECT_EQ(pidOf(notes), notesPid);

    // Stopped, then started twice over: a new pid each time, never reused.
    ASSERT_EQ(shell("am force-stop " + app).status, 0);
    EXPECT_EQ(pidOf(app), 0);
    EXPECT_EQ(pidOf(notes), notesPid);
    ASSERT_EQ(shell("am start -n " + app + "/.MainActivity").status, 0);
    const auto second = pidOf(app);
    EXPECT_GT(second, std::max(first, notesPid));
    ASSERT_EQ(shell("am force-stop " + app).status, 0);
    ASSERT_EQ(shell("monkey -p " + app + " -c android.intent.category.LAUNCHER 1").status, 0);
    const auto third = pidOf(app);
    EXPECT_GT(third, second);

    // A crash, by pid or by package, in front or behind, ends that app's
    // process alone, and the crash names its pid.
    ASSERT_EQ(shell(fmt::format("am crash {}", notesPid)).status, 0);
    EXPECT_EQ(pidOf(notes), 0);
    EXPECT_EQ(pidOf(app), third);
    // Its lines name its process and, with -v uid, its app's user.
    const auto crashLog = shell("logcat -d -b crash -v uid").out;
    const auto notesUid = "10" + rows[notes][0].substr(4);
    EXPECT_NE(crashLog.find(fmt::format("{:>5} {:5d} {:5d} E AndroidRuntime: Process: {}, PID: {}", notesUid, notesPid,
                                        notesPid, notes, notesPid)),
              std::string::npos)
        << crashLog;
    ASSERT_EQ(shell("am crash " + app).status, 0);
    EXPECT_EQ(pidOf(app), 0);
    EXPECT_NE(shell("logcat -d -b crash").out.find(fmt::format("Process: {}, PID: {}", app, third)), std::string::npos);
}

// A turned display is laid out turned: its picture, its dump and the
// places input takes are the turned size, as the window manager says; the
// panel's own size stays what wm size and the display device say.
TEST_F(PhoneScreenThroughAdb, ATurnedDisplayShowsDumpsAndTakesTouchesTurned) {
    ASSERT_EQ(shell("am start -n " + app + "/.MainActivity").status, 0);
    const auto counter = app + ":id/counter";
    struct Case {
        int rotation;
        std::uint32_t width, height;
    };
    const Case cases[] = {{1, 2424, 1080}, {2, 1080, 2424}, {3, 2424, 1080}, {0, 1080, 2424}};
    int taps = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rotation);
        ASSERT_EQ(shell(fmt::format("settings put system user_rotation {}", c.rotation)).status, 0);
        const auto picture = pngHeader(execOut("screencap -p"));
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, c.width);
        EXPECT_EQ(picture->height, c.height);

        const auto xml = execOut("uiautomator dump /dev/tty");
        EXPECT_NE(xml.find(fmt::format("<hierarchy rotation=\"{}\">", c.rotation)), std::string::npos) << xml;
        EXPECT_NE(xml.find(fmt::format("bounds=\"[0,0][{},{}]\"", c.width, c.height)), std::string::npos) << xml;
        const auto window = shell("dumpsys window displays").out;
        EXPECT_NE(window.find(fmt::format("cur={}x{} app={}x{}", c.width, c.height, c.width, c.height)),
                  std::string::npos)
            << window;
        EXPECT_NE(window.find(fmt::format("mCurrentRotation=ROTATION_{}", c.rotation * 90)), std::string::npos);
        EXPECT_EQ(shell("wm size").out, "Physical size: 1080x2424\n");
        EXPECT_NE(shell("dumpsys display").out.find("1080 x 2424"), std::string::npos);

        // The counter's middle in the turned dump is where a tap counts it.
        tap(dump()[counter]);
        EXPECT_EQ(dump()[counter]["text"], fmt::format("Count {}", ++taps));
    }
}

TEST_F(PhoneScreenThroughAdb, StateOutlivesThePhoneProcess) {
    ASSERT_EQ(shell("settings put system user_rotation 1; setprop persist.tolvane.test kept").status, 0);
    ASSERT_EQ(shell("am start -n " + app + "/.MainActivity").status, 0);
    phone.end();
    EXPECT_EQ(modeOf(phone.home()), 0700u);
    // A phone started again over the same folder finds it all as it was.
    VirtualAndroidPhone again({.home = phone.home()});
    adb.connect(again);
    auto run = [&](const std::string& line) { return adb.run({"-s", again.serial(), "shell", line}).out; };
    EXPECT_EQ(run("settings get system user_rotation; getprop persist.tolvane.test"), "1\nkept\n");
    EXPECT_NE(run("dumpsys window | grep mCurrentFocus").find(app + "/.MainActivity"), std::string::npos);
}

}  // namespace
}  // namespace tolvane::testing
