// The mirror of the windowed app worked as a person works it, on each kind
// of device: a virtual iPhone simulator, the virtual Android phone behind
// Debian's adb server and the virtual iPhone over its own usbmuxd. Clicks on
// the test app's picture tap it, typed text (a character without a key
// among it) and the desktop's clipboard land in its field, a drag moves its
// list, a turned device is still clicked where it shows, a saved screenshot
// is the device's screen, and a click on a drawn button presses it; a
// foldable simulator held half open is drawn folded and clicked where its
// button shows, and closed is drawn as its whole cover screen; each judged
// by what the device itself then holds.
#include <gtest/gtest.h>

#include <QtGui/QImage>

#include <cctype>
#include <functional>
#include <memory>
#include <regex>
#include <utility>

#include <nlohmann/json.hpp>

#include "VirtualAndroidPhone.h"
#include "VirtualIPhone.h"
#include "WindowedAppFixture.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

const std::string testApp = "com.vantorel.tolvane.testapp";

struct WindowedMirrorFixture : WindowedAppFixture {
    // The display's keyboard is an Albanian one, whose ë key a US keyboard
    // lacks: xdotool then types it with that key (a key it had to map for
    // the moment could be read after it was mapped back).
    void SetUp() override {
        WindowedAppFixture::SetUp();
        display->run({"setxkbmap", "al"});
    }

    // The device's own elements, as the app's tools read them from it.
    std::string elements() { return cli({"call", "list_elements"}); }
    bool deviceHolds(const std::regex& pattern) {
        return waitUntil([&] { return std::regex_search(elements(), pattern); }, std::chrono::seconds(60));
    }
    // Where the device's own account of its screen is read when its
    // accessibility tree lists no rows: none reads its elements.
    std::function<std::string()> rowsShown;
    // The first row of the test app's list the device shows.
    std::optional<int> firstRow() {
        static const std::regex row(R"re("Row (\d+)")re");
        const std::string listing = rowsShown ? rowsShown() : elements();
        std::optional<int> first;
        for (auto it = std::sregex_iterator(listing.begin(), listing.end(), row); it != std::sregex_iterator(); ++it)
            first = std::min(first.value_or(1 << 30), std::stoi((*it)[1]));
        return first;
    }
    // The screen drawn in the mirror now, as a lit rectangle of the
    // display; the one of the device's shape when there are several.
    std::optional<Rect> drawnScreen(double aspect, const std::string& name) const {
        const auto file = artifactPath(name);
        display->screenshot(file);
        const auto bytes = readFile(file);
        const auto picture = ImageEncoding::decodePNG(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        if (!picture) return std::nullopt;
        // The lit run across the screen's middle gives its sides; its
        // rounded corners cut the run up and down short by as much at
        // each end, so its middle stands and the shape gives its height.
        // Rows across the picture's middle half, so that one crosses the
        // screen clear of whatever is drawn dark on it: a camera's cut-out,
        // and, on a phone turned with its app upright, the status bar's
        // and the labels' text, which then run across every row.
        // An alert over the screen is lit too, inside a dimmed screen that
        // reaches up and down to the bezel like the screen itself: a lit
        // run is the screen only where it reaches the dark edges beside it
        // (past the edges' few blended pixels), as a dimmed one does not.
        const auto luma = [&](int x, int y) {
            const std::uint8_t* p = picture->pixels.data() + y * picture->bytesPerRow() + 4 * x;
            return (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000;
        };
        const auto reachesDark = [&](int from, int step, int row) {
            for (int x = from, left = 4; left > 0 && x >= 0 && x < picture->width; x += step, --left)
                if (luma(x, row) < 80) return true;
            return false;
        };
        std::optional<Rect> best;
        for (int row = picture->height / 4; row < picture->height * 3 / 4; row += 4)
            for (const Rect& lit : litScreens(*picture, row)) {
                if (!reachesDark(int(lit.minX()) - 1, -1, row) || !reachesDark(int(lit.maxX()), 1, row)) continue;
                const double height = lit.width() / aspect;
                if (lit.height() < 0.6 * height || lit.height() > 1.02 * height) continue;
                if (!best || lit.width() > best->width() + 0.5)
                    best = Rect(lit.minX(), lit.midY() - height / 2, lit.width(), height);
            }
        return best;
    }
    // A foldable simulator of this name, booted with the test app open,
    // chosen in the window's sidebar (again, when it is already): where its
    // test app's Count button shows flat.
    std::optional<std::pair<int, int>> showFoldable(const std::string& name) {
        const auto udid = simulators.create(name, "com.apple.CoreSimulator.SimDeviceType.iPhone-Duo");
        simulators.boot(udid);
        simulators.run({"simctl", "launch", udid, testApp});
        std::filesystem::create_directories(dir / "config" / "Tolvane");
        writeFile(dir / "config" / "Tolvane" / "defaults.json", R"({"autoMirror": true})");
        start();
        if (!display->waitForWindowMatching("^(Tolvane|" + name + "( — .*)?)$") || !deviceHolds(std::regex("Count")))
            return std::nullopt;
        const auto row = findText(name, "foldable-sidebar.png");
        if (!row) return std::nullopt;
        clickAt(row->first, row->second);
        return findText("Count", "foldable-flat.png");
    }
    // An element's frame and the screen's size, in the device's points, as
    // its elements are listed now.
    struct ElementFrame {
        Rect frame;
        Size screen;
    };
    std::optional<ElementFrame> elementFrame(const std::string& label) {
        const std::string listing = elements();
        static const std::regex size(R"((\d+)x(\d+) points)");
        std::smatch points, frame;
        const std::regex line("[^\n]*" + label + "[^\n]*\\((-?[\\d.]+),(-?[\\d.]+),([\\d.]+),([\\d.]+)\\)");
        if (!std::regex_search(listing, points, size) || !std::regex_search(listing, frame, line))
            return std::nullopt;
        return ElementFrame{
            Rect(std::stod(frame[1]), std::stod(frame[2]), std::stod(frame[3]), std::stod(frame[4])),
            Size{std::stod(points[1]), std::stod(points[2])}};
    }
    // Waits until the device's screen, as its elements are laid out, is
    // wider than high, or higher than wide.
    bool standsOnItsSide(bool turned) {
        return waitUntil(
            [&] {
                static const std::regex size(R"((\d+)x(\d+) points)");
                const std::string listing = elements();
                std::smatch points;
                return std::regex_search(listing, points, size) &&
                       (std::stoi(points[1]) > std::stoi(points[2])) == turned;
            },
            std::chrono::seconds(60));
    }
    // Where the element whose listing line holds `label` is drawn on the
    // display (at those fractions of it, its middle by default): its frame
    // in the device's points, carried onto the screen the mirror draws.
    std::optional<std::pair<int, int>> elementOnDisplay(const std::string& label, const std::string& name,
                                                        double fx = 0.5, double fy = 0.5) {
        // Aimed at a drawing that stood still between two looks: one still
        // taking its place (the mirror's first pictures, a zoom) would have
        // the element elsewhere by the time the click comes.
        std::optional<std::pair<int, int>> at, last;
        const bool still = waitUntil(
            [&] {
                const auto element = elementFrame(label);
                if (!element) return false;
                const auto screen = drawnScreen(element->screen.width / element->screen.height, name);
                if (!screen) return false;
                const double k = screen->width() / element->screen.width;
                const Rect& f = element->frame;
                last = std::exchange(
                    at, std::make_pair(int(std::lround(screen->minX() + (f.minX() + f.width() * fx) * k)),
                                       int(std::lround(screen->minY() + (f.minY() + f.height() * fy) * k))));
                return last && std::abs(last->first - at->first) <= 2 && std::abs(last->second - at->second) <= 2;
            },
            std::chrono::seconds(60));
        return still ? at : std::nullopt;
    }
    void clickOn(const std::string& label, const std::string& name) {
        const auto at = elementOnDisplay(label, name);
        ASSERT_TRUE(at) << label << "\n" << elements() << app->standardError();
        clickAt(at->first, at->second);
    }
    void drag(std::pair<int, int> from, std::pair<int, int> to) {
        display->run({"xdotool", "mousemove", "--sync", std::to_string(from.first), std::to_string(from.second)});
        display->run({"xdotool", "mousedown", "1"});
        for (int step = 1; step <= 10; ++step)
            display->run({"xdotool", "mousemove", "--sync",
                          std::to_string(from.first + (to.first - from.first) * step / 10),
                          std::to_string(from.second + (to.second - from.second) * step / 10)});
        display->run({"xdotool", "mouseup", "1"});
    }
    // The newest screenshot saved on the desktop, once there is one.
    QImage savedScreenshot() {
        QImage saved;
        waitUntil(
            [&] {
                const auto desktop = dir / "home" / "Desktop";
                if (!std::filesystem::exists(desktop)) return false;
                for (const auto& entry : std::filesystem::directory_iterator(desktop))
                    if (entry.path().extension() == ".png" && saved.load(QString::fromStdString(entry.path().string())))
                        return true;
                return false;
            },
            std::chrono::seconds(60));
        return saved;
    }

    // Everything a person does with the mirrored device `name`: the app is
    // started with the device about, the test app is in front on it.
    void workTheMirror(const std::string& name, bool turns, const std::string& sideButtonOf = {}) {
        std::filesystem::create_directories(dir / "home" / "Desktop");
        // Showing a device, the main window is titled after it.
        const auto window = display->waitForWindowMatching("^(Tolvane|" + name + "( — .*)?)$");
        ASSERT_TRUE(window) << app->standardError();
        // The device is chosen in the sidebar, unless it is already.
        if (!drawnScreen(0.46, "sidebar.png")) {
            const auto row = findText(name, "sidebar-row.png");
            ASSERT_TRUE(row) << app->standardError();
            clickAt(row->first, row->second);
        }

        // A click on the picture's button taps it, once the device takes
        // input (as its Info says): the picture shows before a real
        // device's input is connected, and a click before goes nowhere.
        ASSERT_TRUE(waitUntil(
            [&] { return cli({"call", "get_device_info"}).find("input_ready: true") != std::string::npos; },
            std::chrono::seconds(60)))
            << cli({"call", "get_device_info"}) << appLog();
        // The count the device shows: what its elements give after "Count".
        const auto counted = [&]() -> int {
            static const std::regex number(R"(Count\D{0,12}(\d+)\b)");
            std::smatch found;
            const auto listing = elements();
            return std::regex_search(listing, found, number) ? std::stoi(found[1]) : 0;
        };
        // On a loaded machine a click the moment its input connects may
        // still go nowhere, as a person's would: it is clicked again, and
        // each click that lands counts once.
        int count = 0;
        ASSERT_TRUE(waitUntil(
            [&] {
                clickOn(R"("Count)", "count.png");
                return waitUntil([&] { return (count = counted()) >= 1; }, std::chrono::seconds(10));
            },
            std::chrono::seconds(60)))
            << elements() << appLog();
        EXPECT_LE(count, 2) << "a click counted more than once";

        if (turns) {
            // Turned on its side, the picture turns, and a click still lands
            // on the button where it now shows.
            display->run({"xdotool", "key", "--clearmodifiers", "ctrl+Right"});
            EXPECT_TRUE(standsOnItsSide(true)) << elements();
            // Where Count is drawn once turned; a click while the drawing
            // still turns is ignored (as the person sees it turning), so
            // it is clicked again until one lands.
            const auto aim = [&] { return elementOnDisplay(R"("Count)", "turned.png"); };
            const int before = count;
            EXPECT_TRUE(waitUntil(
                [&] {
                    // Aimed at a drawing that stood still between two looks.
                    const auto at = aim();
                    const auto again = aim();
                    if (!at || !again || std::abs(at->first - again->first) > 2 ||
                        std::abs(at->second - again->second) > 2)
                        return false;
                    clickAt(at->first, at->second);
                    // A click that lands is counted within moments; one the
                    // turning drawing ignored leaves time to click again (a
                    // second count as well is no harm: two or more pass).
                    return waitUntil([&] { return counted() > before; }, std::chrono::seconds(10));
                },
                std::chrono::seconds(60)))
                << elements() << appLog();
        }

        // Saved from the mirror: a picture of the device's screen, as it
        // stands.
        display->run({"xdotool", "key", "--clearmodifiers", "ctrl+s"});
        const QImage shot = savedScreenshot();
        ASSERT_FALSE(shot.isNull());
        EXPECT_EQ(shot.width() > shot.height(), turns);
        if (turns) {
            display->run({"xdotool", "key", "--clearmodifiers", "ctrl+Left"});
            EXPECT_TRUE(standsOnItsSide(false)) << elements();
        }

        // Typed into the field: keys, a character no key makes, and what
        // the desktop's clipboard holds.
        // Turned back a moment ago, the drawing may still turn, which a
        // click ignores: it is clicked again until the field has the focus.
        const std::regex focused(R"("Name"[^\n]* focused)");
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto at = elementOnDisplay(R"("Name")", "field.png");
                if (!at) return false;
                clickAt(at->first, at->second);
                return waitUntil([&] { return std::regex_search(elements(), focused); }, std::chrono::seconds(10));
            },
            std::chrono::seconds(60)))
            << elements();
        display->run({"xdotool", "type", "--delay", "80", "Zoë"});
        EXPECT_TRUE(deviceHolds(std::regex("Zoë"))) << elements();
        std::filesystem::create_directories(dir / "clipboard");
        ChildProcess owner(binPath("clipboard-owner"), {"clipboard-owner", " & Ann"}, dir / "clipboard");
        ASSERT_TRUE(waitUntil([&] { return owner.standardOutput().find("ready") != std::string::npos; },
                              std::chrono::seconds(30)))
            << owner.standardError();
        display->run({"xdotool", "key", "--clearmodifiers", "ctrl+v"});
        EXPECT_TRUE(deviceHolds(std::regex("Zoë & Ann"))) << elements();
        // Return puts the keyboard away.
        display->run({"xdotool", "key", "--clearmodifiers", "Return"});
        ASSERT_TRUE(waitUntil([&] { return elements().find("Keyboard") == std::string::npos; },
                              std::chrono::seconds(60)))
            << elements();

        // A drag up the list brings later rows.
        clickOn(R"(Button "List")", "list-button.png");
        ASSERT_TRUE(waitUntil([&] { return firstRow() == 1; }, std::chrono::seconds(60))) << (rowsShown ? rowsShown() : elements());
        const auto from = elementOnDisplay(R"(id=\S*rows)", "rows.png", 0.5, 0.8);
        const auto to = elementOnDisplay(R"(id=\S*rows)", "rows.png", 0.5, 0.3);
        ASSERT_TRUE(from && to) << elements();
        drag(*from, *to);
        EXPECT_TRUE(waitUntil([&] { return firstRow().value_or(0) > 2; }, std::chrono::seconds(60))) << elements();

        // A click on the side button drawn in the frame locks the device.
        if (!sideButtonOf.empty()) {
            const auto side = drawnSideButton(sideButtonOf, "side-button.png");
            ASSERT_TRUE(side);
            clickAt(side->first, side->second);
            EXPECT_TRUE(waitUntil([&] { return elements().find("Row ") == std::string::npos; },
                                  std::chrono::seconds(60)))
                << elements();
        }
    }
    // Starts the app with the test app in front on the only device about.
    void startWithTestApp(const nlohmann::json& settings, const std::string& name) {
        startWith(settings, name);
        if (HasFatalFailure()) return;
        const auto launched = cli({"call", "launch_app", "device=" + name, "bundle_id=" + testApp, "then=none"});
        ASSERT_TRUE(deviceHolds(std::regex("Count"))) << launched << elements();
    }
};

}  // namespace

TEST_F(WindowedMirrorFixture, AMirroredSimulatorIsWorkedWithTheMouseAndKeyboard) {
    const auto udid = simulators.create("Mirror Phone");
    simulators.boot(udid);
    simulators.run({"simctl", "launch", udid, testApp});
    std::filesystem::create_directories(dir / "config" / "Tolvane");
    writeFile(dir / "config" / "Tolvane" / "defaults.json", R"({"autoMirror": true})");
    start();
    workTheMirror("Mirror Phone", true);
}

TEST_F(WindowedMirrorFixture, AFoldedSimulatorIsDrawnFoldedAndClickedWhereItShows) {
    const auto flat = showFoldable("Fold Phone");
    ASSERT_TRUE(flat) << elements() << app->standardError();

    // Half open, the inner panel is drawn as two halves turned toward each
    // other: the button is drawn elsewhere than flat, and a click where it
    // shows taps it.
    const auto folded = cli({"call", "fold", "device=Fold Phone", "angle=110"});
    ASSERT_EQ(folded.find("rror"), std::string::npos) << folded;
    std::optional<std::pair<int, int>> seen;
    ASSERT_TRUE(waitUntil(
        [&] {
            seen = findText("Count", "fold-half-open.png");
            const auto again = findText("Count", "fold-half-open.png");
            return seen && again && std::abs(seen->first - again->first) <= 2 &&
                   std::abs(seen->second - again->second) <= 2 &&
                   std::hypot(seen->first - flat->first, seen->second - flat->second) > 4;
        },
        std::chrono::seconds(60)))
        << app->standardError();
    clickAt(seen->first, seen->second);
    EXPECT_TRUE(deviceHolds(std::regex(R"(Count\D{0,12}1\b)"))) << elements();
}

// Closed, the foldable shows its cover screen, drawn whole in the cover's
// frame rather than squeezed into half of the inner panel: its test app's
// button is read off the window whole and a click on it presses it.
TEST_F(WindowedMirrorFixture, AClosedFoldableIsDrawnWholeAsItsCoverScreenAndClickedWhereItShows) {
    ASSERT_TRUE(showFoldable("Closed Phone")) << elements() << app->standardError();

    const auto closed = cli({"call", "fold", "device=Closed Phone", "posture=closed"});
    ASSERT_EQ(closed.find("rror"), std::string::npos) << closed;
    // The device itself says its screen is the cover's, upright.
    ASSERT_TRUE(deviceHolds(std::regex("466x678 points"))) << elements();
    std::optional<std::pair<int, int>> seen;
    ASSERT_TRUE(waitUntil(
        [&] {
            seen = findText("Count", "closed-cover.png");
            const auto again = findText("Count", "closed-cover.png");
            return seen && again && std::abs(seen->first - again->first) <= 2 &&
                   std::abs(seen->second - again->second) <= 2;
        },
        std::chrono::seconds(60)))
        << app->standardError();
    // Drawn upright as the device reports it: the lit screen that holds the
    // button is taller than wide, the button's label reads across, and the
    // buttons below it on the device are drawn below it.
    const auto file = artifactPath("closed-cover.png");
    const auto bytes = readFile(file);
    const auto picture = ImageEncoding::decodePNG(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_TRUE(picture);
    std::optional<Rect> cover;
    for (const Rect& lit : litScreens(*picture, seen->second))
        if (lit.contains(Point{double(seen->first), double(seen->second)})) cover = lit;
    ASSERT_TRUE(cover) << file;
    EXPECT_GT(cover->height(), cover->width() * 1.2) << file;
    const auto lines = screenText("closed-cover-lines.png");
    const auto count = TextRecognizer::find("Count", lines);
    ASSERT_TRUE(count);
    EXPECT_GT(count->frame.size.width, count->frame.size.height) << file;
    const auto below = findText("Show Alert", "closed-cover-lines.png");
    ASSERT_TRUE(below);
    EXPECT_GT(below->second, seen->second + 40) << file;
    clickAt(seen->first, seen->second);
    EXPECT_TRUE(deviceHolds(std::regex(R"(Count\D{0,12}1\b)"))) << elements();
}

// A watch in the window: its screen drawn in its frame in the detail view,
// kept as a picture of the window.
TEST_F(WindowedMirrorFixture, AMirroredWatchIsDrawnInItsDeviceWindow) {
    const auto udid = simulators.create("Wrist", StandInSimulators::watch, StandInSimulators::watchOSRuntime);
    simulators.boot(udid);
    std::filesystem::create_directories(dir / "config" / "Tolvane");
    writeFile(dir / "config" / "Tolvane" / "defaults.json", R"({"autoMirror": true})");
    start();
    ASSERT_TRUE(display->waitForWindow("Tolvane")) << app->standardError();
    const auto row = findText("Wrist", "watch-sidebar.png");
    ASSERT_TRUE(row) << app->standardError();
    clickAt(row->first, row->second);
    // The watch's own screen is read off the window.
    EXPECT_TRUE(findText("Tolvane Test", "detail-watch.png")) << app->standardError();
}

TEST_F(WindowedMirrorFixture, AMirroredAndroidPhoneIsWorkedWithTheMouseAndKeyboard) {
    AdbServerProcess adb;
    VirtualAndroidPhone phone;
    adb.connect(phone);
    ScopedEnv server("ANDROID_ADB_SERVER_PORT", std::to_string(adb.port()));
    const auto placeholder = scrcpyServerFile();
    startWithTestApp({{"autoMirror", true}, {"scrcpyServerPath", placeholder.string()}}, "Pixel 9");
    workTheMirror("Pixel 9", true);
}

TEST_F(WindowedMirrorFixture, AMirroredIPhoneOverUsbIsWorkedWithTheMouseAndKeyboard) {
    VirtualIPhone::Options options;
    options.name = "Lab iPhone";
    VirtualIPhone phone(options);
    ScopedEnv mux("USBMUXD_SOCKET_ADDRESS", phone.socketPath());
    // Neither its tree nor its own account of its screen names the list's
    // rows: the rows are read off its picture in the mirror.
    rowsShown = [&] {
        std::string shown;
        for (const auto& line : screenText("rows-shown.png")) shown += "\"" + line.label + "\"\n";
        return shown;
    };
    startWithTestApp({{"autoMirror", true}}, "Lab iPhone");
    // Plugged in, the phone is paired for the app's tunnel, showing its
    // pairing code over the screen meanwhile (long, on a loaded machine),
    // and a click then is the code's alert's: it is worked once the app
    // keeps the pairing and the phone has put its code away.
    std::string udid = phone.udid();
    for (auto& c : udid) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto pairing = dir / "data" / "Tolvane" / "RemotePairing" / (udid + ".rppairing");
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::filesystem::exists(pairing) &&
                   phone.control("screen").find(R"("alert")") == std::string::npos;
        },
        std::chrono::seconds(60)))
        << phone.control("screen") << app->standardError();
    workTheMirror("Lab iPhone", true, "iPhone18,3");
}
