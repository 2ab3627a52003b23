// The device window's controls worked as a person works them, on the
// windowed app under Xvfb: each control found by its accessible name on the
// desktop's accessibility bus (as an assistive tool finds it) and clicked
// with the mouse, each judged by what the device itself then holds. The
// control bar's buttons on a simulator, a foldable folded and unfolded by
// its fold buttons and its hinge slider, and the status chip's account of
// the mirror, with pictures of the detail view of each kind of device kept.
#include <gtest/gtest.h>

#include <QtGui/QImage>

#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "AccessibleAppFixture.h"
#include "VirtualAndroidPhone.h"
#include "VirtualIPhone.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

const std::string detailTestApp = "com.vantorel.tolvane.testapp";
using DetailElement = AccessibilityBus::Element;

struct WindowedDetailFixture : AccessibleAppFixture {
    void SetUp() override {
        AccessibleAppFixture::SetUp();
        std::filesystem::create_directories(dir / "home" / "Desktop");
    }

    // The device's own elements, as the app's tools read them from it.
    std::string elements() { return cli({"call", "list_elements"}); }
    bool deviceHolds(const std::regex& pattern) {
        return waitUntil([&] { return std::regex_search(elements(), pattern); }, std::chrono::seconds(60));
    }
    // The size of the screen the device shows now, in its points.
    std::optional<std::pair<int, int>> screenPoints() {
        static const std::regex size(R"((\d+)x(\d+) points)");
        const std::string listing = elements();
        std::smatch points;
        if (!std::regex_search(listing, points, size)) return std::nullopt;
        return std::make_pair(std::stoi(points[1]), std::stoi(points[2]));
    }
    bool screenBecomes(const std::function<bool(std::pair<int, int>)>& shape) {
        return waitUntil(
            [&] {
                const auto points = screenPoints();
                return points && shape(*points);
            },
            std::chrono::seconds(60));
    }

    // Chooses the device in the sidebar, and waits for its control bar.
    void choose(const std::string& name) {
        chooseRow(name);
        ASSERT_TRUE(access->waitFor("Screenshot", "push button")) << access->describe();
    }
    // The showing control of that name and role, once there is one.
    std::optional<DetailElement> control(const std::string& name, const std::string& role = "push button") {
        return access->waitFor(name, role);
    }
    // Clicks the control, as a person does.
    bool click(const std::string& name, const std::string& role = "push button") {
        const auto found = control(name, role);
        if (!found) return false;
        clickAt(found->middleX(), found->middleY());
        return true;
    }
    void keepPicture(const std::string& name) { display->screenshot(artifactPath(name)); }
    // What the Info tab's row of that label reads, once it shows one.
    std::optional<std::string> infoRow(const std::string& label) {
        const auto row = access->waitForMatch(
            [&](const DetailElement& e) { return e.name == label && !e.description.empty(); });
        return row ? std::optional(row->description) : std::nullopt;
    }
    // Where `text` shows once the picture holds still: read twice alike (a
    // drawing that moves, as a fold does, would have it elsewhere by the
    // time a click comes).
    std::optional<std::pair<int, int>> steadyText(const std::string& text, const std::string& name) {
        std::optional<std::pair<int, int>> last, now;
        waitUntil(
            [&] {
                now = findText(text, name);
                if (!now) return true;
                const bool still = last && std::abs(last->first - now->first) <= 2 &&
                                   std::abs(last->second - now->second) <= 2;
                last = now;
                return still;
            },
            std::chrono::seconds(60));
        return now;
    }
    // Clicks at a place of the mirror meant for the device's element `name`,
    // and waits for `pressed` to say the device acted on it; fails as soon
    // as the device felt the touch outside that element, naming where.
    ::testing::AssertionResult tapOn(const std::string& udid, const std::string& name, std::pair<int, int> at,
                                     const std::function<bool()>& pressed) {
        const std::regex framed("\"" + name + R"("[^\n]*\((-?\d+),(-?\d+),(\d+),(\d+)\))");
        std::smatch found;
        const std::string listing = elements();
        if (!std::regex_search(listing, found, framed))
            return ::testing::AssertionFailure() << "the device shows no " << name << ":\n" << listing;
        const double left = std::stod(found[1]), top = std::stod(found[2]);
        const double right = left + std::stod(found[3]), bottom = top + std::stod(found[4]);
        const auto log = simulators.home() / "devices" / udid / "runtime" / "system-log.ndjson";
        const auto before = std::filesystem::exists(log) ? readFile(log).size() : 0;
        clickAt(at.first, at.second);
        static const std::regex down(R"(Touch down at \((-?[\d.]+), (-?[\d.]+)\))");
        std::string felt;
        const auto missed = [&] {
            const std::string since = std::filesystem::exists(log) ? readFile(log).substr(before) : "";
            for (auto touch = std::sregex_iterator(since.begin(), since.end(), down); touch != std::sregex_iterator();
                 ++touch) {
                const double x = std::stod((*touch)[1]), y = std::stod((*touch)[2]);
                if (x < left || x > right || y < top || y > bottom) {
                    felt = (*touch)[0];
                    return true;
                }
            }
            return false;
        };
        auto result = waitUnless(pressed, "the device felt the click outside " + name, missed,
                                 std::chrono::seconds(60), [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
        if (!result)
            result << " (" << name << " at " << left << "," << top << " to " << right << "," << bottom << "; "
                   << (felt.empty() ? "no touch felt there" : felt) << "; clicked at " << at.first << ","
                   << at.second << ")";
        return result;
    }
    // The box of the white alert the mirror draws over the dimmed app: the
    // near-white pixels of the mirror's part of the screen, as the bus
    // places it (the dimmed app and the window around are greyer).
    std::optional<QRect> drawnAlert(const std::string& device, const std::string& name) {
        std::optional<QRect> box;
        waitUntil(
            [&] {
                const auto mirror = control("Mirrored screen of " + device, "canvas");
                if (!mirror) return false;
                const auto file = artifactPath(name);
                display->screenshot(file);
                const QImage screen(QString::fromStdString(file.string()));
                QRect found;
                for (int y = mirror->y; y < mirror->y + mirror->height; ++y)
                    for (int x = mirror->x; x < mirror->x + mirror->width; ++x) {
                        const QColor c = screen.pixelColor(x, y);
                        if (c.red() >= 240 && c.green() >= 240 && c.blue() >= 240) found |= QRect(x, y, 1, 1);
                    }
                if (found.width() < 60 || found.height() < 30) return false;
                box = found;
                return true;
            },
            std::chrono::seconds(60));
        return box;
    }
    // The first file in `folder` whose name ends in `extension` (any, when
    // empty), once one is there and has stopped growing.
    std::optional<std::filesystem::path> fileIn(const std::filesystem::path& folder,
                                                const std::string& extension) {
        std::optional<std::filesystem::path> found;
        std::uintmax_t size = 0;
        waitUntil(
            [&] {
                if (!std::filesystem::exists(folder)) return false;
                for (const auto& entry : std::filesystem::directory_iterator(folder))
                    if (entry.is_regular_file() &&
                        (extension.empty() || entry.path().extension() == extension)) {
                        const auto now = std::filesystem::file_size(entry.path());
                        const bool settled = found == entry.path() && now == size && now > 0;
                        found = entry.path();
                        size = now;
                        return settled;
                    }
                return false;
            },
            std::chrono::seconds(60));
        return found;
    }
};

}  // namespace

// Home, Screenshot, Record, Rotate and Type Text on an iPhone simulator with
// the test app in front.
TEST_F(WindowedDetailFixture, TheControlBarsButtonsWorkASimulator) {
    const auto udid = simulators.create("Detail Phone");
    simulators.boot(udid);
    simulators.run({"simctl", "launch", udid, detailTestApp});
    startWith({{"autoMirror", true}}, "Detail Phone");
    choose("Detail Phone");
    ASSERT_TRUE(deviceHolds(std::regex("Count"))) << elements();
    const auto upright = screenPoints();
    ASSERT_TRUE(upright && upright->first < upright->second) << elements();

    // The status chip tells the mirror's path, its format and its size.
    const auto chip = access->waitForMatch([](const DetailElement& e) {
        // The size comes with the first picture, a moment after the path.
        return e.name == "Live" && e.description.find("CoreSimulator framebuffer") != std::string::npos &&
               e.description.find("1206×2622") != std::string::npos;
    });
    ASSERT_TRUE(chip) << access->describe();
    EXPECT_NE(chip->description.find("iOS Simulator"), std::string::npos) << chip->description;
    EXPECT_NE(chip->description.find("1206×2622"), std::string::npos) << chip->description;
    keepPicture("detail-iphone.png");

    // Screenshot: a picture of the device's screen lands on the desktop.
    ASSERT_TRUE(click("Screenshot"));
    const auto shot = fileIn(dir / "home" / "Desktop", ".png");
    ASSERT_TRUE(shot);
    QImage picture(QString::fromStdString(shot->string()));
    EXPECT_EQ(picture.size(), QSize(1206, 2622));

    // Record, and while it records the device is turned and typed on. The
    // button tells where the movie goes.
    const auto record = control("Record");
    ASSERT_TRUE(record);
    std::smatch folder;
    ASSERT_TRUE(std::regex_search(record->description, folder, std::regex(R"((~/\S+))")))
        << record->description;
    const std::string recordedTo = folder[1];
    clickAt(record->middleX(), record->middleY());
    ASSERT_TRUE(control("Stop Recording")) << access->describe();

    // Rotate turns the device a quarter; its screen lies on its side.
    const auto rotate = control("Rotate", "button menu");
    ASSERT_TRUE(rotate) << access->describe();
    clickAt(rotate->x + rotate->width / 3, rotate->middleY());
    EXPECT_TRUE(screenBecomes([](auto p) { return p.first > p.second; })) << elements();
    // Its menu stands it upright again.
    clickAt(rotate->x + rotate->width - 5, rotate->middleY());
    ASSERT_TRUE(click("Portrait", "menu item")) << access->describe();
    EXPECT_TRUE(screenBecomes([](auto p) { return p.first < p.second; })) << elements();

    // Type Text: what is typed in its popover reaches the focused field.
    cli({"call", "tap_text", "text=Name"});
    ASSERT_TRUE(deviceHolds(std::regex(R"("Name"[^\n]* focused)"))) << elements();
    // (The popover is read off the screen here, as a person sees it, and
    // takes the keys, Return sending them.)
    ASSERT_TRUE(click("Type Text"));
    ASSERT_TRUE(showsText("Type on Detail Phone", "type-text.png"));
    display->run({"xdotool", "type", "--delay", "40", "Ann Lee"});
    display->run({"xdotool", "key", "Return"});
    EXPECT_TRUE(deviceHolds(std::regex("Ann Lee"))) << elements() << access->describe();

    // Stopped, the recording is written as a movie.
    ASSERT_TRUE(click("Stop Recording"));
    const auto movie = fileIn(dir / "home" / recordedTo.substr(2), ".mp4");
    ASSERT_TRUE(movie) << app->standardError();
    const auto streams = display->run(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", movie->string()});
    EXPECT_NE(streams.find("video"), std::string::npos) << streams;
    // No file manager answers here, so the window says where the movie went,
    // in a popover that takes the next click: read, then closed with Escape.
    EXPECT_TRUE(showsText("Recording Saved", "recording-saved.png"));
    display->run({"xdotool", "key", "Escape"});
    EXPECT_TRUE(waitUntil([&] { return !TextRecognizer::find("Recording Saved", screenText("saved-closed.png")); },
                          std::chrono::seconds(60)));

    // Home leaves the test app for the home screen.
    ASSERT_TRUE(click("Home"));
    EXPECT_TRUE(
        waitUntil([&] { return elements().find("Count") == std::string::npos; }, std::chrono::seconds(60)))
        << elements();
}

// A foldable's fold buttons and hinge slider fold and unfold it: the device
// shows its cover screen closed and its inner one open; half open, a click
// on each half of the screen drawn folded lands where it shows.
TEST_F(WindowedDetailFixture, AFoldablesControlsFoldAndUnfoldIt) {
    const auto udid = simulators.create("Fold Phone", "com.apple.CoreSimulator.SimDeviceType.iPhone-Duo");
    simulators.boot(udid);
    simulators.run({"simctl", "launch", udid, detailTestApp});
    startWith({{"autoMirror", true}}, "Fold Phone");
    choose("Fold Phone");
    ASSERT_TRUE(deviceHolds(std::regex("Count"))) << elements();
    const auto inner = screenPoints();
    ASSERT_TRUE(inner) << elements();
    // The size of the inner screen's picture, as the Info tab tells it.
    const auto innerPicture = infoRow("Resolution");
    ASSERT_TRUE(innerPicture) << access->describe();
    const auto open = control("Open", "check box");
    ASSERT_TRUE(open) << access->describe();
    // The chosen posture is checked; each keeps its help as its description.
    EXPECT_TRUE(open->checked());
    EXPECT_EQ(open->description, "Open flat: the inner screen");

    // Closed, the device shows its narrower cover screen; open, its inner one.
    ASSERT_TRUE(click("Closed", "check box"));
    EXPECT_TRUE(screenBecomes([&](auto p) { return p.first < inner->first; })) << elements();
    ASSERT_TRUE(click("Open", "check box"));
    EXPECT_TRUE(screenBecomes([&](auto p) { return p == *inner; })) << elements();

    // The hinge slider shows while it is half open; set as an assistive
    // tool sets it, shut at one end the cover screen shows, fully open at
    // the other the inner one.
    ASSERT_TRUE(click("Half Open", "check box"));
    const auto slider = control("Hinge Angle", "slider");
    ASSERT_TRUE(slider) << access->describe();
    ASSERT_TRUE(access->setValue(*slider, 0));
    EXPECT_TRUE(screenBecomes([&](auto p) { return p.first < inner->first; })) << elements();
    EXPECT_TRUE(access->waitForMatch([](const DetailElement& e) {
        return e.name == "Closed" && e.checked() && e.description == "Close: the cover screen";
    })) << access->describe();
    keepPicture("detail-foldable-closed.png");
    ASSERT_TRUE(access->setValue(*slider, 180));
    EXPECT_TRUE(screenBecomes([&](auto p) { return p == *inner; })) << elements();

    // Half open: the inner screen drawn as two halves. Count on the upper
    // half is tapped where it shows; the alert Show Alert brings up has its
    // buttons below the fold, where a click on one presses it (a click that
    // misses leaves the alert up).
    ASSERT_TRUE(click("Half Open", "check box"));
    ASSERT_TRUE(access->waitForMatch([](const DetailElement& e) {
        return e.name == "Half Open" && e.checked() &&
               e.description == "Half open: the inner screen, folded like a book";
    })) << access->describe();
    EXPECT_TRUE(screenBecomes([&](auto p) { return p == *inner; })) << elements();
    // The device may show its inner screen a moment before the mirror does
    // (the mirror takes the panel the device shows once the hinge rests):
    // a place read off the cover screen's picture is elsewhere on the inner.
    ASSERT_TRUE(access->waitForMatch(
        [&](const DetailElement& e) { return e.name == "Resolution" && e.description == *innerPicture; }))
        << "the mirror kept another screen's picture than the inner one's " << *innerPicture << "\n"
        << access->describe();
    keepPicture("detail-foldable-half-open.png");
    const auto count = steadyText("Count", "half-open-count.png");
    ASSERT_TRUE(count) << app->standardError();
    const std::regex counted(R"(Count\D{0,12}1\b)");
    ASSERT_TRUE(tapOn(udid, "Count", *count, [&] { return std::regex_search(elements(), counted); }))
        << elements();
    const auto showAlert = steadyText("Show Alert", "half-open-show-alert.png");
    ASSERT_TRUE(showAlert);
    ASSERT_TRUE(tapOn(udid, "Show Alert", *showAlert, [&] { return elements().find("Hello") != std::string::npos; }))
        << elements() << appLog();
    // Its buttons share its last row, Cancel on the right.
    const auto alert = drawnAlert("Fold Phone", "half-open-alert.png");
    ASSERT_TRUE(alert);
    const std::pair<int, int> cancel{alert->x() + alert->width() * 3 / 4,
                                     alert->y() + alert->height() * 4 / 5};
    const auto mirror = control("Mirrored screen of Fold Phone", "canvas");
    ASSERT_TRUE(mirror);
    EXPECT_GT(cancel.second, mirror->middleY()) << "the alert's buttons lie below the fold";
    clickAt(cancel.first, cancel.second);
    EXPECT_TRUE(
        waitUntil([&] { return elements().find("Hello") == std::string::npos; }, std::chrono::seconds(60)))
        << elements();
    EXPECT_TRUE(deviceHolds(std::regex(R"(Count\D{0,12}1\b)"))) << elements();
}

// A mirrored simulator whose device program is killed: within seconds its
// status chip leaves Live and the detail view offers to start it again, as
// the stand-in simctl lists it shut down, and the agents' list says so too.
TEST_F(WindowedDetailFixture, ASimulatorWhoseProgramDiesLeavesLive) {
    const auto udid = simulators.create("Dying Phone");
    simulators.boot(udid);
    startWith({{"autoMirror", true}}, "Dying Phone");
    choose("Dying Phone");
    ASSERT_TRUE(control("Live")) << access->describe() << appLog();

    const auto record = nlohmann::json::parse(
        readFile(simulators.home() / "devices" / udid / "runtime" / "simdevice.json"));
    ASSERT_EQ(::kill(record["pid"].get<pid_t>(), SIGKILL), 0);
    EXPECT_TRUE(access->waitForGone("Live", std::chrono::seconds(60))) << access->describe() << appLog();
    EXPECT_TRUE(access->waitForMatch(
        [](const DetailElement& e) { return e.showing() && e.name == "Status" && e.description == "Shut Down"; },
        std::chrono::seconds(60)))
        << access->describe();
    EXPECT_TRUE(control("Start")) << access->describe();
    keepPicture("detail-dead-simulator.png");
    EXPECT_NE(simulators.run({"simctl", "list", "devices"}).find(udid + ") (Shutdown)"), std::string::npos);
    const auto listed = cli({"call", "list_devices", "include_all_simulators=true"});
    EXPECT_NE(listed.find("udid " + udid + ", shut down"), std::string::npos) << listed;
}

// The virtual iPhone over its own usbmuxd, mirrored: its status chip tells
// the mirror's path, codec and quality.
TEST_F(WindowedDetailFixture, TheStatusChipOfAMirroredIPhoneTellsItsPathCodecAndQuality) {
    VirtualIPhone::Options options;
    options.name = "Lab iPhone";
    VirtualIPhone phone(options);
    ScopedEnv mux("USBMUXD_SOCKET_ADDRESS", phone.socketPath());
    startWith({{"autoMirror", true}}, "Lab iPhone");
    choose("Lab iPhone");
    const auto chip = access->waitForMatch([](const DetailElement& e) {
        return e.name == "Live" && e.description.find("CoreDevice HEVC") != std::string::npos &&
               e.description.find("1206×2622") != std::string::npos;
    });
    ASSERT_TRUE(chip) << access->describe() << appLog();
    EXPECT_NE(chip->description.find("Native (iOS 27)"), std::string::npos) << chip->description;
    EXPECT_NE(chip->description.find("CoreDevice HEVC 4:2:0 · USB"), std::string::npos) << chip->description;
    EXPECT_NE(chip->description.find("1206×2622"), std::string::npos) << chip->description;
    keepPicture("detail-lab-iphone.png");
}

// The detail view of the virtual Android phone behind Debian's adb server
// and of a watch simulator, kept as pictures; the Android phone's status
// chip tells its path, codec and quality.
TEST_F(WindowedDetailFixture, AnAndroidPhoneAndAWatchAreShownInTheDetailView) {
    AdbServerProcess adb;
    VirtualAndroidPhone phone;
    adb.connect(phone);
    ScopedEnv server("ANDROID_ADB_SERVER_PORT", std::to_string(adb.port()));
    const auto watch =
        simulators.create("Wrist", StandInSimulators::watch, StandInSimulators::watchOSRuntime);
    simulators.boot(watch);
    const auto placeholder = scrcpyServerFile();
    startWith({{"autoMirror", true}, {"scrcpyServerPath", placeholder.string()}}, "Pixel 9");

    choose("Pixel 9");
    const auto chip = access->waitForMatch([](const DetailElement& e) {
        return e.name == "Live" && e.description.find("fps") != std::string::npos &&
               e.description.find("1080×2424") != std::string::npos;
    });
    ASSERT_TRUE(chip) << access->describe();
    EXPECT_NE(chip->description.find("Android (adb)"), std::string::npos) << chip->description;
    EXPECT_NE(chip->description.find("scrcpy"), std::string::npos) << chip->description;
    EXPECT_NE(chip->description.find("1080×2424"), std::string::npos) << chip->description;
    keepPicture("detail-android.png");

    choose("Wrist");
    EXPECT_TRUE(findText("Tolvane Test", "detail-watch.png")) << app->standardError();
}

// A phone on Wi-Fi that went away and came back at its address: adb keeps
// the stale link offline (as a real adb server does, whatever `adb connect`
// says) until the detail view's Reconnect ends it and connects again.
TEST_F(WindowedDetailFixture, AnOfflineWiFiPhoneComesBackThroughReconnect) {
    AdbServerProcess adb;
    auto gone = std::make_unique<VirtualAndroidPhone>();
    adb.connect(*gone);
    const auto serial = gone->serial();
    ScopedEnv server("ANDROID_ADB_SERVER_PORT", std::to_string(adb.port()));
    const auto placeholder = scrcpyServerFile();
    startWith({{"autoMirror", true}, {"scrcpyServerPath", placeholder.string()}}, "Pixel 9");
    choose("Pixel 9");
    ASSERT_TRUE(control("Live")) << access->describe() << appLog();

    gone->end();
    ASSERT_TRUE(waitUntil([&] { return adb.stateOf(serial) == "offline"; }, std::chrono::seconds(30)));
    EXPECT_TRUE(access->waitForMatch([](const DetailElement& e) { return e.showing() && e.name == "Pixel 9 Is Offline"; }))
        << access->describe();
    VirtualAndroidPhone::Options again;
    again.port = gone->port();
    again.home = gone->home();
    VirtualAndroidPhone back(again);
    EXPECT_NE(adb.run({"connect", serial}).out.find("already connected"), std::string::npos);
    EXPECT_EQ(adb.stateOf(serial), "offline") << "adb keeps the stale link";

    ASSERT_TRUE(click("Reconnect")) << access->describe();
    EXPECT_TRUE(waitUntil([&] { return adb.stateOf(serial) == "device"; }, std::chrono::seconds(30)))
        << adb.stateOf(serial) << appLog();
    EXPECT_TRUE(control("Live")) << access->describe() << appLog();
    keepPicture("detail-android-reconnected.png");
}

// A mirror that can't start shows why over the device: the virtual Android
// phone without the mirroring server's file fails its session, and the
// attention banner says it can't connect, with what the session reported
// (what is missing) under its "Details" toggle, which a screen reader
// finds, presses and then reads.
TEST_F(WindowedDetailFixture, AFailedSessionShowsTheAttentionBannerWithItsReason) {
    AdbServerProcess adb;
    VirtualAndroidPhone phone;
    adb.connect(phone);
    ScopedEnv server("ANDROID_ADB_SERVER_PORT", std::to_string(adb.port()));
    startWith({{"autoMirror", true}, {"scrcpyServerPath", (dir / "no-such-server").string()}}, "Pixel 9");

    const auto row = access->waitFor("Pixel 9", "tree item");
    ASSERT_TRUE(row) << access->describe();
    clickAt(row->middleX(), row->middleY());
    EXPECT_TRUE(access->waitForMatch([](const DetailElement& e) {
        return e.showing() && e.name == "Can't Connect to Pixel 9";
    })) << access->describe() << app->standardError();
    const auto closed = access->waitFor("Details", "check box");
    ASSERT_TRUE(closed) << access->describe() << app->standardError();
    EXPECT_FALSE(closed->checked());
    keepPicture("detail-failed-session.png");
    // The app reconnects a failed session at its next watchdog tick (any
    // moment within ten seconds) and again later; each new session comes
    // with a new detail view, banner and toggle, so the toggle found a moment
    // ago may be gone when it is pressed, or the banner it opened replaced
    // by a closed one. A screen reader finds the toggle again; so does the
    // test, until a press opens the reason on the banner that stays.
    const auto isReason = [](const DetailElement& e) {
        return e.showing() && e.name.find("scrcpy-server.jar is missing") != std::string::npos;
    };
    bool shown = false;
    std::string pressing;
    EXPECT_TRUE(waitUntil([&] {
        const auto details = access->waitFor("Details", "check box");
        if (!details) return false;
        if (!access->doAction(*details)) {
            pressing += access->lastFailure() + "\n";
            return false;
        }
        // The reason shows, or the banner that was pressed is gone.
        waitUntil([&] {
            bool pressedThere = false;
            for (const auto& e : access->elements()) {
                shown = shown || isReason(e);
                pressedThere = pressedThere || e.path == details->path;
            }
            return shown || !pressedThere;
        });
        return shown;
    })) << pressing << access->describe() << app->standardError();
    ASSERT_TRUE(shown);
    keepPicture("detail-failed-session-details.png");
}

// A locked iPhone can't be mirrored: its area shows the issue view, with
// the issue's title and hint, that Tolvane waits for it, and "Reconnect".
TEST_F(WindowedDetailFixture, ALockedIPhoneShowsItsIssueView) {
    VirtualIPhone::Options options;
    options.name = "Lab iPhone";
    VirtualIPhone phone(options);
    ASSERT_EQ(phone.control("lock"), "ok");
    ScopedEnv mux("USBMUXD_SOCKET_ADDRESS", phone.socketPath());
    startWith({{"autoMirror", true}}, "Lab iPhone");

    const auto row = access->waitFor("Lab iPhone", "tree item");
    ASSERT_TRUE(row) << access->describe();
    clickAt(row->middleX(), row->middleY());
    for (const std::string text : {"Lab iPhone Is Locked", "Unlock Lab iPhone. Tolvane continues on its own.",
                                   "Waiting for Lab iPhone…"}) {
        EXPECT_TRUE(access->waitForMatch([&](const DetailElement& e) {
            return e.showing() && e.name == text;
        })) << text
            << "\n"
            << access->describe() << app->standardError();
    }
    EXPECT_TRUE(control("Reconnect")) << access->describe();
    keepPicture("detail-locked-iphone.png");
}
