// The device inspector worked as a person works it, on the windowed app
// under Xvfb: its tabs and controls found by their accessible names on the
// desktop's accessibility bus and clicked with the mouse, the status popover
// read off the screen, and every action judged by what the device itself
// then holds. A simulator of the stand-ins, the virtual Android phone behind
// Debian's adb server and the virtual iPhone over its own usbmuxd; pictures
// of each tab are kept.
#include <gtest/gtest.h>

#include <QtGui/QColor>
#include <QtGui/QImage>

#include <csignal>

#include <algorithm>
#include <cctype>

#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AccessibleAppFixture.h"
#include "VirtualAndroidPhone.h"
#include "VirtualIPhone.h"
#include "media/RGBAImage.h"

using namespace tolvane;
using namespace tolvane::testing;
namespace fs = std::filesystem;

namespace {

const std::string panelTestApp = "com.vantorel.tolvane.testapp";
using PanelElement = AccessibilityBus::Element;

struct WindowedPanelFixture : AccessibleAppFixture {
    void SetUp() override {
        AccessibleAppFixture::SetUp();
        fs::create_directories(dir / "home" / "Desktop");
    }

    // The first showing element the test wants, once there is one.
    std::optional<PanelElement> panelElement(const std::function<bool(const PanelElement&)>& wanted) {
        return access->waitForMatch([&](const PanelElement& e) { return e.showing() && wanted(e); });
    }
    std::optional<PanelElement> panelControl(const std::string& name, const std::string& role = {}) {
        return panelElement(
            [&](const PanelElement& e) { return e.name == name && (role.empty() || e.role == role); });
    }
    bool clickPanel(const std::string& name, const std::string& role = {}) {
        const auto found = panelControl(name, role);
        if (!found) return false;
        clickAt(found->middleX(), found->middleY());
        return true;
    }
    void rightClickAt(int x, int y) { clickAt(x, y, 3); }
    void doubleClickAt(int x, int y) { clickAt(x, y, 1, 2); }
    // Chooses a tab in the inspector's strip; true once it shows chosen.
    bool chooseTab(const std::string& label) {
        if (!clickPanel(label)) return false;
        return panelElement([&](const PanelElement& e) { return e.name == label && e.checked(); }).has_value();
    }
    // Whether the Info tab's row `label` comes to read `value` (a pattern).
    bool infoReads(const std::string& label, const std::regex& value) {
        return panelElement([&](const PanelElement& e) {
                   return e.name == label && std::regex_search(e.description, value);
               })
            .has_value();
    }
    void keepPanelPicture(const std::string& name) { display->screenshot(artifactPath(name)); }
    // Whether the picture on the screen now has, inside `box`, a pixel the
    // test wants.
    bool screenHas(const QRect& box, const std::function<bool(const QColor&)>& wanted,
                   const std::string& name) {
        return waitUntil(
            [&] {
                const auto file = artifactPath(name);
                display->screenshot(file);
                const QImage screen(QString::fromStdString(file.string()));
                for (int y = box.top(); y <= box.bottom(); ++y)
                    for (int x = box.left(); x <= box.right(); ++x)
                        if (x >= 0 && y >= 0 && x < screen.width() && y < screen.height() &&
                            wanted(screen.pixelColor(x, y)))
                            return true;
                return false;
            },
            std::chrono::seconds(60));
    }
    // Where the recogniser reads `text` inside `box` of the screen (read on
    // its own: the lines of a popup over the mirror are lost in the whole
    // screen's reading), once it does; in the screen's coordinates.
    std::optional<std::pair<int, int>> boxFind(const std::string& text, const QRect& box,
                                               const std::string& name,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::optional<std::pair<int, int>> at;
        waitUntil(
            [&] {
                const auto file = artifactPath(name);
                display->screenshot(file);
                const QImage screen = QImage(QString::fromStdString(file.string()))
                                          .copy(box)
                                          .convertToFormat(QImage::Format_RGBA8888);
                auto part = std::make_shared<RGBAImage>();
                part->width = screen.width();
                part->height = screen.height();
                part->pixels.resize(part->bytesPerRow() * part->height);
                for (int y = 0; y < part->height; ++y)
                    std::copy_n(screen.constScanLine(y), part->bytesPerRow(),
                                part->pixels.data() + y * part->bytesPerRow());
                const auto lines = readText(part);
                auto found = TextRecognizer::find(text, lines);
                if (!found) found = findIgnoringBlanks(text, lines);
                if (!found) return false;
                at = std::make_pair(box.x() + int(found->frame.origin.x + found->frame.size.width / 2),
                                    box.y() + int(found->frame.origin.y + found->frame.size.height / 2));
                return true;
            },
            timeout);
        return at;
    }
    bool boxShows(const std::string& text, const QRect& box, const std::string& name) {
        return boxFind(text, box, name).has_value();
    }
    // Whether the recogniser comes to read `text` no more inside `box`.
    bool boxClears(const std::string& text, const QRect& box, const std::string& name) {
        return waitUntil([&] { return !boxFind(text, box, name, std::chrono::milliseconds(0)); },
                         std::chrono::seconds(60));
    }
    // A drag with the mouse as a person makes it: pressed, moved in steps
    // (so that the drag starts and the place below hears it come), and let
    // go once `taken` says the place below takes it.
    void dragBetween(std::pair<int, int> from, std::pair<int, int> to, const std::function<bool()>& taken) {
        const auto moveTo = [&](int x, int y) {
            display->run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
        };
        display->run(
            {"xdotool", "mousemove", "--sync", std::to_string(from.first), std::to_string(from.second)});
        display->run({"xdotool", "mousedown", "1"});
        for (int step = 1; step <= 24; ++step)
            moveTo(from.first + (to.first - from.first) * step / 24,
                   from.second + (to.second - from.second) * step / 24);
        // Each move tells the place below where the drag is, and asks again.
        int nudge = 0;
        waitUntil(
            [&] {
                moveTo(to.first + (++nudge % 2), to.second);
                return taken();
            },
            std::chrono::seconds(30));
        display->run({"xdotool", "mouseup", "1"});
    }
    // Drags from `from` into a folder of another program (the drag peer's
    // window) and gives the file with that extension that arrives there.
    std::optional<fs::path> dragIntoFolder(std::pair<int, int> from, const std::string& folderName,
                                           const std::string& extension) {
        const auto folder = dir / folderName;
        fs::create_directories(folder);
        fs::create_directories(dir / "peers");
        ChildProcess target(binPath("drag-peer"), {"drag-peer", "target", "1320", "400", folder.string()},
                            dir / "peers");
        std::optional<fs::path> arrived;
        [&] {
            ASSERT_TRUE(waitUntil([&] { return target.standardOutput().find("ready") != std::string::npos; },
                                  std::chrono::seconds(30)))
                << target.standardError();
            ASSERT_TRUE(display->waitForWindow("drop target"));
            // Let go once the folder's window has heard the drag over it
            // twice: by then the app has its answer to the first.
            dragBetween(from, {1440, 520}, [&] { return countOf(target.standardOutput(), "over") >= 2; });
            ASSERT_TRUE(
                waitUntil([&] { return target.standardOutput().find("dropped") != std::string::npos; },
                          std::chrono::seconds(90)))
                << target.standardOutput() << target.standardError() << appLog();
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.path().extension() == extension) arrived = entry.path();
            ASSERT_TRUE(arrived) << target.standardOutput();
        }();
        target.signal(SIGTERM);
        target.waitForEnd(std::chrono::seconds(20));
        return arrived;
    }
    static int countOf(const std::string& text, const std::string& word) {
        int count = 0;
        for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
        return count;
    }
    // A tab's list is settled once its Reload button is back: the button
    // gives way to a spinner while the list is read, and a list filled
    // again under the pointer takes a click meant for one of its rows.
    bool tabSettled() {
        return panelElement([](const PanelElement& e) {
                   return e.name == "Reload" && e.role == "push button" && e.enabled();
               })
            .has_value();
    }
    // The first showing row the test wants, once its list is settled.
    std::optional<PanelElement> settledRow(const std::function<bool(const PanelElement&)>& wanted) {
        if (!tabSettled()) return std::nullopt;
        return panelElement([&](const PanelElement& e) { return e.role == "list item" && wanted(e); });
    }
    std::optional<PanelElement> settledRow(const std::string& name) {
        return settledRow([&](const PanelElement& e) { return e.name == name; });
    }
    // Opens the row's context menu and picks the item. The menu, a popup,
    // is read off the screen (popups are no part of the window's tree on
    // the accessibility bus): it opens down and right of the click.
    bool pickFromRowMenu(const std::string& row, const std::string& item) {
        const auto found = settledRow(row);
        if (!found) return false;
        clickAt(found->middleX(), found->middleY());
        rightClickAt(found->middleX(), found->middleY());
        const auto entry = boxFind(item, QRect(found->middleX() - 20, found->middleY() - 20, 320, 300),
                                   "menu-" + item + ".png");
        if (!entry) return false;
        // The pointer goes onto the item first, and the click comes once the
        // menu shows the item highlighted: by then it has taken the pointer
        // in, and takes the click for that item.
        display->run({"xdotool", "mousemove", std::to_string(entry->first), std::to_string(entry->second)});
        // Right of the text, where the item's row has nothing but its background.
        const QRect besideTheText(entry->first + 55, entry->second - 2, 6, 4);
        if (!screenHas(
                besideTheText, [](const QColor& c) { return c.blue() > 150 && c.red() < 120; },
                "menu-" + item + "-highlighted.png"))
            return false;
        clickAt(entry->first, entry->second);
        return true;
    }
    // Opens a row as a person does, once its list is settled: chosen with
    // a click first, then, once it shows chosen (the app has taken the
    // click), double-clicked.
    bool openRow(const std::function<bool(const PanelElement&)>& wanted) {
        const auto found = settledRow(wanted);
        if (!found) return false;
        clickAt(found->middleX(), found->middleY());
        const auto chosen = settledRow([&](const PanelElement& e) { return wanted(e) && e.selected(); });
        if (!chosen) return false;
        doubleClickAt(chosen->middleX(), chosen->middleY());
        return true;
    }
    // An app bundle with a green icon, as a build would make it.
    fs::path greenIconApp(const std::string& bundleID, const std::string& name) const {
        const auto bundle = dir / "Bundles" / (name + ".app");
        fs::create_directories(bundle);
        writeFile(
            bundle / "Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>CFBundleIdentifier</key><string>" +
                bundleID + "</string><key>CFBundleName</key><string>" + name +
                "</string><key>CFBundleExecutable</key><string>" + name +
                "</string><key>CFBundleShortVersionString</key><string>2.5</string>"
                "<key>CFBundleIconFiles</key><array><string>AppIcon60x60</string></array></dict></plist>");
        QImage picture(60, 60, QImage::Format_ARGB32);
        picture.fill(QColor(10, 200, 30));
        picture.save(QString::fromStdString((bundle / "AppIcon60x60@2x.png").string()));
        return bundle;
    }
    // What the simulator records of its running apps.
    bool simulatorRuns(const std::string& udid, const std::string& bundleID) const {
        const auto path = simulators.home() / "devices" / udid / "runtime" / "processes.json";
        if (!fs::exists(path)) return false;
        const auto processes = nlohmann::json::parse(readFile(path), nullptr, false);
        return processes.is_object() && processes.contains(bundleID) && !processes[bundleID].is_null();
    }
    bool simulatorHas(const std::string& udid, const std::string& bundleID) const {
        return simulators.run({"simctl", "listapps", udid}).find(bundleID) != std::string::npos;
    }
    fs::path simulatorContainer(const std::string& udid, const std::string& bundleID) const {
        auto out = simulators.run({"simctl", "get_app_container", udid, bundleID, "data"});
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    // The desktop's default app for text and JSON files, as xdg-open finds
    // it in the home's own applications: it writes down each file it is
    // asked to open, with what it holds.
    fs::path opener() {
        const auto log = dir / "opened.txt";
        const auto script = dir / "bin" / "record-open";
        fs::create_directories(script.parent_path());
        writeFile(script, "#!/bin/sh\nfor f in \"$@\"; do printf '%s\\n' \"$f\" >> '" + log.string() +
                              "'; cat \"$f\" >> '" + log.string() + "'; done\n");
        fs::permissions(script, fs::perms::owner_all);
        const auto applications = dir / "data" / "applications";
        fs::create_directories(applications);
        writeFile(
            applications / "record-open.desktop",
            "[Desktop Entry]\nType=Application\nName=Record Open\nExec=" + script.string() +
                " %f\nMimeType=text/plain;application/json;application/x-ndjson;application/octet-stream;\n");
        writeFile(
            dir / "config" / "mimeapps.list",
            "[Default Applications]\ntext/plain=record-open.desktop\napplication/json=record-open.desktop\n"
            "application/x-ndjson=record-open.desktop\napplication/octet-stream=record-open.desktop\n");
        return log;
    }
};

}  // namespace

// The Info tab of a mirrored simulator tells what the framework reads of it
// and of its session, and the status popover shows the live figures.
TEST_F(WindowedPanelFixture, TheInfoTabAndTheStatusPopoverOfASimulator) {
    const auto udid = simulators.create("Panel Phone");
    simulators.boot(udid);
    startWith({{"autoMirror", true}, {"inspectorTab", "Info"}}, "Panel Phone");
    chooseRow("Panel Phone");

    EXPECT_TRUE(infoReads("Name", std::regex("^Panel Phone$"))) << access->describe();
    EXPECT_TRUE(infoReads("Model", std::regex("iPhone 17"))) << access->describe();
    EXPECT_TRUE(infoReads("iOS", std::regex("^27"))) << access->describe();
    EXPECT_TRUE(infoReads("UDID", std::regex("^" + udid + "$"))) << access->describe();
    EXPECT_TRUE(infoReads("Engine", std::regex("^iOS Simulator$"))) << access->describe();
    EXPECT_TRUE(infoReads("Resolution", std::regex("^1206×2622$"))) << access->describe();
    EXPECT_TRUE(infoReads("Input", std::regex("^Ready$"))) << access->describe();
    EXPECT_TRUE(infoReads("Frame rate", std::regex("^\\d+ fps$"))) << access->describe();
    keepPanelPicture("panel-info-simulator.png");

    // The chip opens the popover, with the live stream's cards.
    const auto chip =
        panelElement([](const PanelElement& e) { return e.name == "Live" && e.role == "push button"; });
    ASSERT_TRUE(chip) << access->describe();
    clickAt(chip->middleX(), chip->middleY());
    // It opens above the chip, and tells the connection the Info tab tells.
    const QRect above(chip->middleX() - 260, chip->y - 420, 520, 420);
    for (const std::string text : {"Live", "Panel Phone", "Frame rate", "fps", "Connection", "Simulator",
                                   "Battery", "Storage", "Not available", "Copy Diagnostics", "Device Info"})
        EXPECT_TRUE(boxShows(text, above, "panel-popover-simulator.png")) << text;
}

// The Apps tab of a mirrored simulator lists its apps with their icons; its
// row menu launches and quits one and uninstalls another once asked; a file
// dragged in from another program onto an app goes into that app's data
// container, and an app dragged out into a folder arrives there as its
// container's package.
TEST_F(WindowedPanelFixture, TheAppsTabOfASimulatorListsLaunchesQuitsUninstallsAndMovesFiles) {
    const auto udid = simulators.create("Apps Phone");
    simulators.boot(udid);
    simulators.run({"simctl", "install", udid, greenIconApp("com.example.orchard", "Orchard").string()});
    writeFile(simulatorContainer(udid, panelTestApp) / "Documents" / "note.txt", "kept on the device");
    startWith({{"autoMirror", true}, {"inspectorTab", "Apps"}, {"appsCategory", "Developer"}}, "Apps Phone");
    chooseRow("Apps Phone");

    const auto orchard = panelControl("Orchard", "list item");
    ASSERT_TRUE(orchard) << access->describe() << appLog();
    ASSERT_TRUE(panelControl("Tolvane Test", "list item")) << access->describe();
    // Its icon is drawn at the row's start.
    EXPECT_TRUE(screenHas(
        QRect(orchard->x, orchard->y, 48, orchard->height),
        [](const QColor& c) { return c.green() > 150 && c.red() < 80 && c.blue() < 90; },
        "panel-apps-icons.png"));
    keepPanelPicture("panel-apps-simulator.png");

    // Launch and Terminate from the row's menu: the app runs, then doesn't.
    ASSERT_TRUE(pickFromRowMenu("Tolvane Test", "Launch")) << access->describe();
    EXPECT_TRUE(waitUntil([&] { return simulatorRuns(udid, panelTestApp); }, std::chrono::seconds(60)));
    ASSERT_TRUE(pickFromRowMenu("Tolvane Test", "Terminate")) << access->describe();
    EXPECT_TRUE(waitUntil([&] { return !simulatorRuns(udid, panelTestApp); }, std::chrono::seconds(60)));

    // Uninstall asks first; until it is confirmed the app stays.
    ASSERT_TRUE(pickFromRowMenu("Orchard", "Uninstall")) << access->describe();
    const auto confirm = panelControl("Uninstall", "push button");
    ASSERT_TRUE(confirm) << access->describe();
    EXPECT_TRUE(panelElement([](const PanelElement& e) {
        return e.name.find("Uninstall Orchard?") != std::string::npos;
    })) << access->describe();
    keepPanelPicture("panel-apps-uninstall-question.png");
    EXPECT_TRUE(simulatorHas(udid, "com.example.orchard"));
    clickAt(confirm->middleX(), confirm->middleY());
    EXPECT_TRUE(
        waitUntil([&] { return !simulatorHas(udid, "com.example.orchard"); }, std::chrono::seconds(60)));
    EXPECT_TRUE(access->waitForGone("Orchard")) << access->describe();

    // A file dragged from another program onto the test app's row.
    const auto row = panelControl("Tolvane Test", "list item");
    ASSERT_TRUE(row);
    const auto outside = dir / "Outside" / "dropped.txt";
    writeFile(outside, "from this computer");
    fs::create_directories(dir / "peers");
    ChildProcess source(binPath("drag-peer"), {"drag-peer", "source", "1320", "80", outside.string()},
                        dir / "peers");
    ASSERT_TRUE(waitUntil([&] { return source.standardOutput().find("ready") != std::string::npos; },
                          std::chrono::seconds(30)))
        << source.standardError();
    ASSERT_TRUE(display->waitForWindow("drag source"));
    dragBetween({1440, 200}, {row->middleX(), row->middleY()},
                [&] { return source.standardOutput().find("accepted") != std::string::npos; });
    const auto dropped = simulatorContainer(udid, panelTestApp) / "Documents" / "dropped.txt";
    EXPECT_TRUE(waitUntil([&] { return fs::exists(dropped) && readFile(dropped) == "from this computer"; },
                          std::chrono::seconds(60)))
        << source.standardOutput() << source.standardError() << appLog();
    source.signal(SIGTERM);
    source.waitForEnd(std::chrono::seconds(20));

    // The test app's row dragged out into a folder of another program.
    const auto package = dragIntoFolder({row->middleX(), row->middleY()}, "Dropped Here", ".xcappdata");
    ASSERT_TRUE(package);
    EXPECT_EQ(readFile(*package / "AppData" / "Documents" / "note.txt"), "kept on the device");
    EXPECT_EQ(readFile(*package / "AppData" / "Documents" / "dropped.txt"), "from this computer");
}

// A crash of the test app, launched to crash, is listed in the Reports tab,
// opens in the desktop's default app for it, and dragged into a folder of
// another program arrives there.
TEST_F(WindowedPanelFixture, TheReportsTabListsACrashOfASimulatorsAppAndOpensIt) {
    const auto opened = opener();
    const auto udid = simulators.create("Crash Phone");
    simulators.boot(udid);
    try {
        simulators.run({"simctl", "launch", udid, panelTestApp, "-TolvaneCrash"});
    } catch (const std::exception&) {
        // The launch may tell of the crash; the report is what counts.
    }
    startWith({{"autoMirror", true}, {"inspectorTab", "Reports"}, {"reportsKind", "Crashes"}}, "Crash Phone");
    chooseRow("Crash Phone");

    const auto crashOfTheTestApp = [](const PanelElement& e) { return e.name.find("TolvaneTest") != std::string::npos; };
    const auto report = settledRow(crashOfTheTestApp);
    ASSERT_TRUE(report) << access->describe() << appLog();
    keepPanelPicture("panel-reports-simulator.png");
    ASSERT_TRUE(openRow(crashOfTheTestApp)) << access->describe();
    EXPECT_TRUE(waitUntil(
        [&] { return fs::exists(opened) && readFile(opened).find("EXC_CRASH") != std::string::npos; },
        std::chrono::seconds(60)))
        << (fs::exists(opened) ? readFile(opened) : std::string("nothing opened")) << appLog();
    EXPECT_NE(readFile(opened).find(".ips"), std::string::npos) << readFile(opened);

    // Dragged out into a folder of another program, the report arrives
    // there as a file of its own.
    const auto copy = dragIntoFolder({report->middleX(), report->middleY()}, "Reports Here", ".ips");
    ASSERT_TRUE(copy);
    EXPECT_NE(readFile(*copy).find("EXC_CRASH"), std::string::npos);
}

// The virtual Android phone behind Debian's adb server: its Info tab tells
// what adb reads of it; its Apps tab launches, quits and, once asked,
// uninstalls the test app, as the phone itself then says; a crash of the
// app shows in the Reports tab and opens; the popover shows the live stream.
TEST_F(WindowedPanelFixture, TheInspectorOfAnAndroidPhone) {
    const auto opened = opener();
    AdbServerProcess adb;
    VirtualAndroidPhone phone;
    adb.connect(phone);
    ScopedEnv server("ANDROID_ADB_SERVER_PORT", std::to_string(adb.port()));
    const auto placeholder = scrcpyServerFile();
    startWith({{"autoMirror", true},
               {"scrcpyServerPath", placeholder.string()},
               {"inspectorTab", "Info"},
               {"appsCategory", "Developer"},
               {"reportsKind", "Crashes"}},
              "Pixel 9");
    chooseRow("Pixel 9");
    const auto shell = [&](std::vector<std::string> words) {
        words.insert(words.begin(), {"-s", phone.serial(), "shell"});
        return adb.run(words);
    };

    EXPECT_TRUE(infoReads("Name", std::regex("^Pixel 9$"))) << access->describe();
    EXPECT_TRUE(infoReads("Android", std::regex(R"(^15 \(API 35\)$)"))) << access->describe();
    // The phone's own serial number, which adb reaches it by is another.
    auto serial = shell({"getprop", "ro.serialno"}).out;
    while (!serial.empty() && std::isspace(static_cast<unsigned char>(serial.back()))) serial.pop_back();
    ASSERT_FALSE(serial.empty());
    EXPECT_TRUE(infoReads("Serial Number", std::regex("^" + serial + "$"))) << access->describe();
    EXPECT_TRUE(infoReads("Engine", std::regex("^Android \\(adb\\)$"))) << access->describe();
    EXPECT_TRUE(infoReads("Resolution", std::regex("^1080×2424$"))) << access->describe();
    keepPanelPicture("panel-info-android.png");

    // The popover's live cards.
    const auto chip =
        panelElement([](const PanelElement& e) { return e.name == "Live" && e.role == "push button"; });
    ASSERT_TRUE(chip) << access->describe();
    clickAt(chip->middleX(), chip->middleY());
    const QRect above(chip->middleX() - 260, chip->y - 420, 520, 420);
    // The battery and the free space are the phone's own figures.
    const auto battery = shell({"dumpsys", "battery"}).out;
    std::smatch level;
    ASSERT_TRUE(std::regex_search(battery, level, std::regex(R"(level: (\d+))"))) << battery;
    for (const std::string& text :
         std::vector<std::string>{"Live", "Pixel 9", "Frame rate", "fps", "Battery", "Storage",
                                  std::string(level[1]) + "%", "GB free"})
        EXPECT_TRUE(boxShows(text, above, "panel-popover-android.png")) << text;
    display->run({"xdotool", "key", "Escape"});

    ASSERT_TRUE(chooseTab("Apps")) << access->describe();
    ASSERT_TRUE(panelControl("Tolvane Test", "list item")) << access->describe() << appLog();
    keepPanelPicture("panel-apps-android.png");
    ASSERT_TRUE(pickFromRowMenu("Tolvane Test", "Launch")) << access->describe();
    EXPECT_TRUE(waitUntil(
        [&] {
            return shell({"pidof", panelTestApp}).status == 0;
        },
        std::chrono::seconds(60)));
    ASSERT_TRUE(pickFromRowMenu("Tolvane Test", "Terminate")) << access->describe();
    EXPECT_TRUE(waitUntil(
        [&] {
            return shell({"pidof", panelTestApp}).status != 0;
        },
        std::chrono::seconds(60)));

    // The app, in front again, crashes; its crash is a report to open.
    ASSERT_TRUE(pickFromRowMenu("Tolvane Test", "Launch")) << access->describe();
    ASSERT_TRUE(waitUntil(
        [&] {
            return shell({"pidof", panelTestApp}).status == 0;
        },
        std::chrono::seconds(60)));
    shell({"am", "crash", panelTestApp});
    ASSERT_TRUE(chooseTab("Reports")) << access->describe();
    const auto anyReport = [](const PanelElement&) { return true; };
    ASSERT_TRUE(settledRow(anyReport)) << access->describe() << appLog();
    keepPanelPicture("panel-reports-android.png");
    ASSERT_TRUE(openRow(anyReport)) << access->describe();
    EXPECT_TRUE(waitUntil(
        [&] {
            return fs::exists(opened) && readFile(opened).find("shell-induced crash") != std::string::npos;
        },
        std::chrono::seconds(60)))
        << (fs::exists(opened) ? readFile(opened) : std::string("nothing opened")) << appLog();

    // Uninstall asks first.
    ASSERT_TRUE(chooseTab("Apps")) << access->describe();
    ASSERT_TRUE(pickFromRowMenu("Tolvane Test", "Uninstall")) << access->describe();
    const auto confirm = panelControl("Uninstall", "push button");
    ASSERT_TRUE(confirm) << access->describe();
    EXPECT_NE(shell({"pm", "list", "packages"}).out.find(panelTestApp), std::string::npos);
    clickAt(confirm->middleX(), confirm->middleY());
    EXPECT_TRUE(waitUntil(
        [&] {
            return shell({"pm", "list", "packages"}).out.find(panelTestApp) == std::string::npos;
        },
        std::chrono::seconds(60)));
    EXPECT_TRUE(access->waitForGone("Tolvane Test")) << access->describe();
}

// The virtual iPhone over its own usbmuxd: its Info tab tells what the
// device says of itself; its Apps tab launches and quits the test app and,
// once asked, uninstalls another, as the device then says; that other app,
// which crashes as it launches, leaves a report the Reports tab lists and
// opens; the popover shows the live stream over USB.
// The virtual iPhone of the two iPhone runs below: the test app, and
// Lantern, which crashes as it launches.
struct WindowedPanelIPhoneFixture : WindowedPanelFixture {
    std::unique_ptr<VirtualIPhone> phone;
    std::unique_ptr<ScopedEnv> mux;
    fs::path opened;

    void startWithIPhone() {
        opened = opener();
        VirtualIPhone::Options options;
        options.name = "Lab iPhone";
        phone = std::make_unique<VirtualIPhone>(options);
        ASSERT_EQ(phone->control("install-app " + panelTestApp + " Tolvane Test"), "ok");
        ASSERT_EQ(phone->control("install-app com.example.lantern Lantern"), "ok");
        ASSERT_EQ(phone->control("crash-on-launch com.example.lantern"), "ok");
        mux = std::make_unique<ScopedEnv>("USBMUXD_SOCKET_ADDRESS", phone->socketPath());
        startWith({{"autoMirror", true},
                   {"inspectorTab", "Info"},
                   {"appsCategory", "Developer"},
                   {"reportsKind", "Crashes"}},
                  "Lab iPhone");
        chooseRow("Lab iPhone");
    }
    bool runs(const std::string& bundle) const {
        return phone->control("processes").find("\"" + bundle + "\"") != std::string::npos;
    }
    bool installed(const std::string& bundle) const {
        return phone->control("apps").find("\"" + bundle + "\"") != std::string::npos;
    }
    // Whether the device holds a crash report of the process (named in
    // lower case, as the device names the file), waiting to be moved into
    // its store or there, as it keeps them on its disk.
    bool holdsCrashReportOf(const std::string& process) const {
        for (const char* folder : {"crash_reports_waiting", "crash_reports"}) {
            std::error_code error;
            for (fs::directory_iterator it(phone->home() / folder, error), end; !error && it != end;
                 it.increment(error))
                if (it->path().filename().string().starts_with(process + "-")) return true;
        }
        return false;
    }
    void TearDown() override {
        WindowedPanelFixture::TearDown();
        mux.reset();
        phone.reset();
    }
};

TEST_F(WindowedPanelIPhoneFixture, TheInfoTabAndTheStatusPopoverOfAnIPhone) {
    ASSERT_NO_FATAL_FAILURE(startWithIPhone());
    EXPECT_TRUE(infoReads("Name", std::regex("^Lab iPhone$"))) << access->describe();
    EXPECT_TRUE(infoReads("Model", std::regex(R"(\(iPhone18,3\)$)"))) << access->describe();
    EXPECT_TRUE(infoReads("iOS", std::regex("^27\\.0$"))) << access->describe();
    EXPECT_TRUE(infoReads("Connection", std::regex("USB"))) << access->describe();
    EXPECT_TRUE(infoReads("UDID", std::regex("^" + phone->udid() + "$"))) << access->describe();
    EXPECT_TRUE(infoReads("Engine", std::regex(R"(^Native \(iOS 27\)$)"))) << access->describe();
    EXPECT_TRUE(infoReads("Resolution", std::regex("^1206×2622$"))) << access->describe() << appLog();
    keepPanelPicture("panel-info-iphone.png");

    const auto chip =
        panelElement([](const PanelElement& e) { return e.name == "Live" && e.role == "push button"; });
    ASSERT_TRUE(chip) << access->describe();
    clickAt(chip->middleX(), chip->middleY());
    const QRect above(chip->middleX() - 260, chip->y - 420, 520, 420);
    for (const std::string text :
         {"Live", "Lab iPhone", "Frame rate", "fps", "Connection", "USB", "Battery", "Storage"})
        EXPECT_TRUE(boxShows(text, above, "panel-popover-iphone.png")) << text;
    display->run({"xdotool", "key", "Escape"});
}

TEST_F(WindowedPanelIPhoneFixture, TheAppsAndReportsTabsOfAnIPhone) {
    ASSERT_NO_FATAL_FAILURE(startWithIPhone());
    // The apps are read over the live session, once the mirror is live.
    ASSERT_TRUE(panelElement([](const PanelElement& e) { return e.name == "Live" && e.role == "push button"; }))
        << access->describe();
    ASSERT_TRUE(chooseTab("Apps")) << access->describe();
    ASSERT_TRUE(panelControl("Tolvane Test", "list item")) << access->describe() << appLog();
    ASSERT_TRUE(panelControl("Lantern", "list item")) << access->describe();
    keepPanelPicture("panel-apps-iphone.png");
    ASSERT_TRUE(pickFromRowMenu("Tolvane Test", "Launch")) << access->describe();
    EXPECT_TRUE(waitUntil([&] { return runs(panelTestApp); }, std::chrono::seconds(60)))
        << phone->control("processes");
    ASSERT_TRUE(pickFromRowMenu("Tolvane Test", "Terminate")) << access->describe();
    EXPECT_TRUE(waitUntil([&] { return !runs(panelTestApp); }, std::chrono::seconds(60)))
        << phone->control("processes");

    // Lantern crashes as it launches; the Reports tab reads the device's
    // reports once the crash has left one.
    ASSERT_TRUE(pickFromRowMenu("Lantern", "Launch")) << access->describe();
    ASSERT_TRUE(waitUntil([&] { return holdsCrashReportOf("lantern"); }, std::chrono::seconds(60)))
        << "the device kept no report of the crash";
    // The failed launch is told in a warning above the device's controls,
    // a popover that takes the next click to close itself: it is dismissed,
    // as a person dismisses it, before anything else is clicked.
    const auto home = panelControl("Home", "push button");
    ASSERT_TRUE(home) << access->describe();
    const QRect aboveTheControls(home->x - 200, home->y - 320, 700, 320);
    ASSERT_TRUE(boxShows("launch Lantern", aboveTheControls, "panel-launch-warning.png"));
    display->run({"xdotool", "key", "Escape"});
    ASSERT_TRUE(boxClears("launch Lantern", aboveTheControls, "panel-launch-warning-gone.png"));
    ASSERT_TRUE(chooseTab("Reports")) << access->describe();
    // Named by its process, as the device's file names it.
    const auto lantern = [](const PanelElement& e) { return e.name.find("antern") != std::string::npos; };
    ASSERT_TRUE(settledRow(lantern)) << access->describe() << appLog();
    keepPanelPicture("panel-reports-iphone.png");
    ASSERT_TRUE(openRow(lantern)) << access->describe();
    EXPECT_TRUE(waitUntil(
        [&] { return fs::exists(opened) && readFile(opened).find("EXC_CRASH") != std::string::npos; },
        std::chrono::seconds(60)))
        << (fs::exists(opened) ? readFile(opened) : std::string("nothing opened")) << appLog();

    // Uninstall asks first.
    ASSERT_TRUE(chooseTab("Apps")) << access->describe();
    ASSERT_TRUE(pickFromRowMenu("Lantern", "Uninstall")) << access->describe();
    const auto confirm = panelControl("Uninstall", "push button");
    ASSERT_TRUE(confirm) << access->describe();
    EXPECT_TRUE(installed("com.example.lantern"));
    clickAt(confirm->middleX(), confirm->middleY());
    EXPECT_TRUE(waitUntil([&] { return !installed("com.example.lantern"); }, std::chrono::seconds(60)))
        << phone->control("apps");
    EXPECT_TRUE(access->waitForGone("Lantern")) << access->describe();
}
