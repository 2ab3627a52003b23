// The inspector's Build tab in the windowed app under Xvfb, worked as a
// person works it: the virtual Android phone behind Debian's adb server is
// chosen in the sidebar, the tab lists the tests' Android project, Build &
// Run builds it with its Gradle wrapper while the log streams into the tab,
// and the phone then has the app installed and running; Stop ends a build
// that is still running, and the build's own process with it. Controls are
// found on the accessibility bus and clicked with the mouse.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "AccessibleAppFixture.h"
#include "VirtualAndroidPhone.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

using BuildPaneElement = AccessibilityBus::Element;

struct WindowedBuildPaneFixture : AccessibleAppFixture {
    std::filesystem::path project;

    // The tests' Android project, copied into the test's folder.
    void copyProject() {
        project = dir / "Shop";
        std::filesystem::copy(std::filesystem::path(builtSourceDir()) / "tests/support/AndroidShopProject",
                              project, std::filesystem::copy_options::recursive);
    }
    // Starts the app on the Build tab with the project added and chosen,
    // once the phone is about, and chooses the phone in the sidebar. The
    // phone's apps, which tell what the project installed, are read
    // through the mirroring server's file.
    void startOnBuildTab(const std::string& phoneName) {
        const nlohmann::json settings{{"inspectorTab", "Build"},
                                      {"buildAddedProjects", project.string()},
                                      {"buildAndroidProjectPath", project.string()},
                                      {"scrcpyServerPath", scrcpyServerFile().string()}};
        startWith(settings, phoneName);
        if (HasFatalFailure()) return;
        chooseRow(phoneName);
    }
    bool clickControl(const std::string& name, const std::string& role = "push button") {
        const auto found = access->waitForMatch(
            [&](const BuildPaneElement& e) { return e.name == name && e.role == role && e.enabled(); });
        if (!found) return false;
        clickAt(found->middleX(), found->middleY());
        return true;
    }
    // A line of the tab's build log, once it shows.
    std::optional<BuildPaneElement> logLine(const std::string& line) {
        return access->waitFor(line, "list item", std::chrono::seconds(90));
    }
    // The log's first line, read as a person does once the log has followed
    // its newest lines past it: Home in the log brings it back into view.
    std::optional<BuildPaneElement> firstLogLine(const std::string& line) {
        const auto box = access->waitFor("Build Log", "list");
        if (!box) return std::nullopt;
        clickAt(box->middleX(), box->middleY());
        display->run({"xdotool", "key", "--clearmodifiers", "Home"});
        return logLine(line);
    }
};

// Whether the process has ended (gone, or ended and not yet reaped).
bool buildProcessEnded(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

}  // namespace

TEST_F(WindowedBuildPaneFixture, TheProjectIsBuiltAndRunOnTheVirtualPhoneWithItsLogInTheTab) {
    AdbServerProcess adb;
    VirtualAndroidPhone phone;
    adb.connect(phone);
    ScopedEnv server("ANDROID_ADB_SERVER_PORT", std::to_string(adb.port()));
    copyProject();
    startOnBuildTab("Pixel 9");

    // The tab lists the project for the phone and offers to run it there.
    ASSERT_TRUE(access->waitFor("Shop", "list item")) << access->describe() << appLog();
    ASSERT_TRUE(access->waitFor("Runs on Pixel 9", "label")) << access->describe();
    ASSERT_TRUE(clickControl("Build & Run")) << access->describe();

    // The wrapper's lines reach the tab as it writes them.
    ASSERT_TRUE(logLine("BUILD SUCCESSFUL in 1s")) << access->describe() << appLog();
    ASSERT_TRUE(firstLogLine("$ ./gradlew :app:assembleDebug")) << access->describe() << appLog();
    const auto status = access->waitForMatch(
        [](const BuildPaneElement& e) { return e.role == "label" && e.name.rfind("Succeeded in ", 0) == 0; },
        std::chrono::seconds(90));
    ASSERT_TRUE(status) << access->describe() << appLog();
    display->screenshot(artifactPath("build-pane-succeeded.png"));

    // The phone has the app, and it runs in front.
    const std::string id = "com.vantorel.tolvane.shop.debug";
    EXPECT_TRUE(waitUntil(
        [&] {
            return adb.run({"-s", phone.serial(), "shell", "pm", "list", "packages", id}).out ==
                   "package:" + id + "\n";
        },
        std::chrono::seconds(30)));
    EXPECT_TRUE(waitUntil(
        [&] {
            return !adb.run({"-s", phone.serial(), "shell", "pidof", id}).out.empty();
        },
        std::chrono::seconds(30)))
        << "the app is not running";
    // Matched to the phone's apps again: the app can be launched without
    // building, and is.
    ASSERT_TRUE(clickControl("Launch")) << access->describe();
    const auto launched = access->waitForMatch(
        [](const BuildPaneElement& e) { return e.role == "label" && e.name.rfind("Launched ", 0) == 0; },
        std::chrono::seconds(90));
    EXPECT_TRUE(launched) << access->describe() << appLog();
    EXPECT_FALSE(adb.run({"-s", phone.serial(), "shell", "pidof", id}).out.empty());
    display->screenshot(artifactPath("build-pane-launched.png"));
}

TEST_F(WindowedBuildPaneFixture, ACompilersLongLineReadsWholeInTheLog) {
    AdbServerProcess adb;
    VirtualAndroidPhone phone;
    adb.connect(phone);
    ScopedEnv server("ANDROID_ADB_SERVER_PORT", std::to_string(adb.port()));
    copyProject();
    // A wrapper whose compiler fails on a line of 300 characters, the
    // reason at its end.
    std::string line = "e: file:///home/dev/Projects/Shop/app/src/main/java/com/vantorel/tolvane/shop/checkout/"
                       "payment/providers/cards/validation/MainActivity.kt:12:5 Unresolved reference: ";
    while (line.size() < 294) line += "x";
    line += "fooBar";
    // Tasks before it fill the box, so the log scrolls to its end.
    std::string script = "#!/bin/sh\n";
    for (int i = 0; i < 16; ++i) script += "echo '> Task :app:step" + std::to_string(i) + "'\n";
    script += "echo '> Task :app:compileDebugKotlin FAILED'\necho '" + line + "'\necho 'BUILD FAILED in 1s'\nexit 1\n";
    writeFile(project / "gradlew", script);
    std::filesystem::permissions(project / "gradlew", std::filesystem::perms::owner_all);
    startOnBuildTab("Pixel 9");

    ASSERT_TRUE(access->waitFor("Shop", "list item")) << access->describe() << appLog();
    ASSERT_TRUE(clickControl("Build & Run")) << access->describe();
    const auto shown = logLine(line);
    ASSERT_TRUE(shown) << access->describe() << appLog();
    const auto box = access->waitFor("Build Log", "list");
    ASSERT_TRUE(box) << access->describe();
    display->screenshot(artifactPath("build-log-long-line.png"));
    // The line lies within the log's width, on as many lines as it takes:
    // nothing of it is past the box's right edge.
    EXPECT_LE(shown->x + shown->width, box->x + box->width);
    EXPECT_GE(shown->x, box->x);
    const auto oneLine = logLine("BUILD FAILED in 1s");
    ASSERT_TRUE(oneLine);
    EXPECT_GE(shown->height, 3 * oneLine->height) << shown->height << " against " << oneLine->height;
    // The log followed its end: the last line at the box's bottom, and the
    // long line's end, the compiler's reason, in view above it.
    EXPECT_LE(oneLine->y + oneLine->height, box->y + box->height);
    EXPECT_GT(shown->y + shown->height, box->y);
    EXPECT_LE(shown->y + shown->height, oneLine->y + 1);
}

// A build that fails says so in a notification, which a screen reader
// speaks as it shows: one that can't start (the project's build script
// can't be run) says why, one whose compiler fails says "Build failed".
struct FailedBuildCase {
    const char* what;
    const char* gradlew;  // the wrapper's script; none: the project's own, made unrunnable
    const char* heard;    // the notification's name; empty: any
};

void PrintTo(const FailedBuildCase& c, std::ostream* os) { *os << c.what; }

struct WindowedFailedBuildFixture : WindowedBuildPaneFixture, ::testing::WithParamInterface<FailedBuildCase> {};

TEST_P(WindowedFailedBuildFixture, AFailedBuildIsHeardAsANotification) {
    AdbServerProcess adb;
    VirtualAndroidPhone phone;
    adb.connect(phone);
    ScopedEnv server("ANDROID_ADB_SERVER_PORT", std::to_string(adb.port()));
    copyProject();
    if (GetParam().gradlew) {
        writeFile(project / "gradlew", GetParam().gradlew);
        std::filesystem::permissions(project / "gradlew", std::filesystem::perms::owner_all);
    } else {
        std::filesystem::permissions(project / "gradlew", std::filesystem::perms::owner_read);
    }
    for (const char* type : {"object:state-changed:showing", "object:property-change", "object:selection-changed"})
        access->listenFor(type);
    startOnBuildTab("Pixel 9");
    ASSERT_TRUE(access->waitFor("Shop", "list item")) << access->describe() << appLog();
    ASSERT_TRUE(clickControl("Build & Run")) << access->describe();
    const std::string heard = GetParam().heard;
    const auto failure = access->waitForMatch([&](const BuildPaneElement& e) {
        return e.role == "notification" && (heard.empty() || e.name == heard);
    });
    ASSERT_TRUE(failure) << access->describe() << appLog();
    EXPECT_FALSE(failure->name.empty());
    EXPECT_TRUE(access->waitForEvent([&](const AccessibilityBus::Event& e) {
        return e.kind == "showing" && e.detail1 == 1 && e.bus == failure->bus && e.path == failure->path;
    })) << access->describeHeard();
    display->screenshot(artifactPath("build-failed.png"));
    std::ofstream(artifactPath("bus.txt")) << access->describe();
    // The tab told the bus only of what changed: a refresh that tells the
    // same names and choices again floods a screen reader, which then drops
    // events, the failure's among them. (A label whose text fits or not as
    // the layout settles changes its description a few times; every step
    // of the build told each name again some twenty times.)
    std::map<std::string, int> told;
    for (const auto& e : access->heard())
        if (e.member == "PropertyChange" || e.member == "SelectionChanged") ++told[e.member + " " + e.kind + e.path];
    const auto all = access->elements();
    const auto named = [&](const std::string& what) {
        for (const auto& e : all)
            if (what.ends_with(e.path)) return "[" + e.role + "] " + e.name;
        return std::string("(gone)");
    };
    for (const auto& [what, times] : told) EXPECT_LE(times, 8) << what << " " << named(what);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, WindowedFailedBuildFixture,
    ::testing::Values(FailedBuildCase{"cant_start", nullptr, ""},
                      FailedBuildCase{"compile_fails",
                                      "#!/bin/sh\necho '> Task :app:compileDebugKotlin FAILED'\n"
                                      "echo 'e: MainActivity.kt:12:5 Unresolved reference: fooBar'\n"
                                      "echo 'BUILD FAILED in 1s'\nexit 1\n",
                                      "Build failed"}),
    [](const ::testing::TestParamInfo<FailedBuildCase>& info) { return std::string(info.param.what); });

// A failure line that changes its words while it shows is heard again, as a
// screen reader needs to speak the new words: a folder added from the Add
// Folder… panel that holds no project says so, and a second one, added while
// that line still shows, names the second folder in the same line.
TEST_F(WindowedBuildPaneFixture, AFailureLineGivenNewWordsWhileItShowsIsHeardAgain) {
    simulators.boot(simulators.create("Build Phone"));
    for (const char* folder : {"Notes", "Photos"})
        std::filesystem::create_directories(dir / "folders" / folder);
    access->listenFor("object:state-changed:showing");
    startWith({{"inspectorTab", "Build"}}, "Build Phone");
    chooseRow("Build Phone");
    if (HasFatalFailure()) return;
    // The folder typed in the panel's field, and Return.
    const auto addFolder = [&](const char* folder) {
        if (!clickControl("Add Folder…")) return false;
        const auto field = access->waitForMatch([](const BuildPaneElement& e) {
            return e.role == "text" && e.showing() && e.name.find("Directory") != std::string::npos;
        });
        if (!field) return false;
        clickAt(field->middleX(), field->middleY());
        display->run({"xdotool", "key", "--clearmodifiers", "ctrl+a"});
        display->run({"xdotool", "type", "--delay", "20", (dir / "folders" / folder).string()});
        display->run({"xdotool", "key", "--clearmodifiers", "Return"});
        return true;
    };
    // The app tells the showing in the same turn as it sets the words, and
    // over the same connection as it answers the reader: once the reader
    // reads the words, the showing told for them has been heard.
    const auto showings = [&](const BuildPaneElement& line) {
        const auto& heard = access->heard();
        return std::count_if(heard.begin(), heard.end(), [&](const AccessibilityBus::Event& e) {
            return e.kind == "showing" && e.detail1 == 1 && e.bus == line.bus && e.path == line.path;
        });
    };

    ASSERT_TRUE(addFolder("Notes")) << access->describe();
    const auto first = waitForNotification("No iOS or Android app project in Notes.");
    ASSERT_TRUE(first) << access->describe() << appLog();
    ASSERT_EQ(showings(*first), 1) << access->describeHeard();

    ASSERT_TRUE(addFolder("Photos")) << access->describe();
    const auto second = waitForNotification("No iOS or Android app project in Photos.");
    ASSERT_TRUE(second) << access->describe() << appLog();
    display->screenshot(artifactPath("failure-line-new-words.png"));
    ASSERT_EQ(second->path, first->path) << "the same line, not a new one";
    for (const auto& e : access->heard())
        EXPECT_FALSE(e.kind == "showing" && e.detail1 == 0 && e.path == first->path) << "the line was hidden";
    EXPECT_EQ(showings(*first), 2) << "the line's new words weren't told showing; heard:\n"
                                   << access->describeHeard();
}

TEST_F(WindowedBuildPaneFixture, StopEndsARunningBuildAndItsProcess) {
    AdbServerProcess adb;
    VirtualAndroidPhone phone;
    adb.connect(phone);
    ScopedEnv server("ANDROID_ADB_SERVER_PORT", std::to_string(adb.port()));
    copyProject();
    // A wrapper that names its process and then goes on building.
    writeFile(project / "gradlew",
              "#!/bin/sh\necho '> Task :app:preBuild'\necho $$ > gradle.pid\nexec sleep 3600\n");
    std::filesystem::permissions(project / "gradlew", std::filesystem::perms::owner_all);
    startOnBuildTab("Pixel 9");

    ASSERT_TRUE(access->waitFor("Shop", "list item")) << access->describe() << appLog();
    ASSERT_TRUE(clickControl("Build & Run")) << access->describe();
    ASSERT_TRUE(logLine("> Task :app:preBuild")) << access->describe() << appLog();
    ASSERT_TRUE(
        waitUntil([&] { return std::filesystem::exists(project / "gradle.pid"); }, std::chrono::seconds(30)));
    const pid_t gradle = std::stoi(readFile(project / "gradle.pid"));
    display->screenshot(artifactPath("build-pane-building.png"));

    // The focus went from Build & Run to Stop, which took its place, and
    // comes back once Stop gives way again.
    const auto focusedOn = [&](const std::string& name) {
        return waitUntil(
            [&] {
                const auto now = access->focused();
                return now && now->name == name;
            },
            std::chrono::seconds(30));
    };
    EXPECT_TRUE(focusedOn("Stop")) << (access->focused() ? access->focused()->name : "nothing");
    ASSERT_TRUE(clickControl("Stop")) << access->describe();
    EXPECT_TRUE(waitForNotification("The build was cancelled.")) << access->describe() << appLog();
    EXPECT_TRUE(focusedOn("Build & Run")) << (access->focused() ? access->focused()->name : "nothing");
    EXPECT_TRUE(waitUntil([&] { return buildProcessEnded(gradle); }, std::chrono::seconds(30)));
    // The tab is idle again: Build & Run can be pressed once more.
    EXPECT_TRUE(access->waitForMatch([](const BuildPaneElement& e) {
        return e.name == "Build & Run" && e.role == "push button" && e.enabled();
    })) << access->describe();
    display->screenshot(artifactPath("build-pane-cancelled.png"));
}
