// The user apps of a simulator from its job list and the processes behind
// them, the verdict on the app in front, and messages made clauses.
#include "viewcapture/SimulatorApps.h"

#include <gtest/gtest.h>

#include "FakeProcFolder.h"
#include "TestSupport.h"
#include "standins/StandinFixture.h"
#include "simulator/Simctl.h"
#include "viewcapture/ViewHierarchyCapture.h"

namespace tolvane::testing {
namespace {

using SimulatorApps::App;

// Values go in as finished XML elements, not as plain text, so that a test can give a key the
// wrong type, such as an integer for a name. Nothing is escaped.
std::string infoPlist(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (const auto& [key, value] : entries) xml += "<key>" + key + "</key>" + value + "\n";
    return xml + "</dict>\n</plist>\n";
}

// Wraps a plain value for infoPlist. It must not contain "&" or "<", which would make the list
// invalid XML.
std::string text(const std::string& value) { return "<string>" + value + "</string>"; }

class SimulatorAppsTests : public ::testing::Test {
protected:
    TempDir disk;
    FakeProcFolder proc;

    // Process start times in proc are ticks since boot, so a boot time is needed before they can
    // be turned into points in time.
    SimulatorAppsTests() { proc.setBootTime(1'700'000'000); }

    // An app installed where simulators keep user apps: its program's path.
    std::string installed(const std::string& folder, const std::string& name, const std::string& plist) {
        auto app = disk.path() / "data/Containers/Bundle/Application" / folder / (name + ".app");
        std::filesystem::create_directories(app);
        // An empty plist means no Info.plist at all, rather than an empty file, for the cases
        // where an app has no list.
        if (!plist.empty()) writeFile(app / "Info.plist", plist);
        writeFile(app / name, "");
        return (app / name).string();
    }

    // Gives a process both its start time and its program. A test that wants the start to be
    // unreadable sets the executable alone.
    void running(std::int32_t pid, const std::string& program, std::uint64_t startTicks) {
        proc.setProcess(pid, startTicks);
        proc.setExecutable(pid, program);
    }
};

TEST_F(SimulatorAppsTests, JobListGivesUserAppsNewestFirst) {
    running(501, installed("A", "Notes", infoPlist({{"CFBundleDisplayName", text("My Notes")}})), 100);
    // The display name is there but isn't a string, so the name has to come from CFBundleName.
    running(502, installed("B", "Maps", infoPlist({{"CFBundleDisplayName", "<integer>3</integer>"},
                                                   {"CFBundleName", text("Maps Name")}})),
            300);
    running(503, installed("C", "Plain", ""), 300);  // same start as 502: higher pid first
    // A listed UIKit app with a live process, but its program lies outside the folder for user
    // apps, so it is left out.
    running(600, "/Library/Developer/CoreSimulator/Runtime/Applications/MobileSafari.app/MobileSafari", 400);
    // Installed like a user app and the newest of them; it is left out because its label in the
    // job list lacks the "UIKitApplication:" prefix.
    running(700, installed("D", "Daemon", ""), 500);
    // Besides the usable rows, the list holds a header, a blank line, a job without a pid ("-"),
    // pid 0, a pid with no process behind it (504) and a row cut off after its pid (505). None of
    // these may stop the parse or yield an app. Tags in brackets after the bundle ID are cut, be
    // there none, one or two.
    const std::string jobs =
        "PID\tStatus\tLabel\n"
        "-\t0\tUIKitApplication:com.example.gone[1a2b]\n"
        "501\t0\tUIKitApplication:com.example.notes[01f5][rb-legacy]\n"
        "\n"
        "502\t0\tUIKitApplication:com.example.maps\n"
        "503\t0\tUIKitApplication:com.example.plain[0a][tag]\n"
        "600\t0\tUIKitApplication:com.apple.mobilesafari[1]\n"
        "700\t0\tcom.example.daemon\n"
        "0\t0\tUIKitApplication:com.example.zero\n"
        "504\t0\tUIKitApplication:com.example.noprocess\n"
        "505\n";
    auto apps = SimulatorApps::parse(jobs, proc.processes());
    // 502 and 503 both started at tick 300, so the higher pid leads, and 501 from tick 100 ends
    // the list. 503 has no Info.plist and takes its bundle ID as its name.
    EXPECT_EQ(apps, (std::vector<App>{{503, "com.example.plain", "com.example.plain"},
                                      {502, "com.example.maps", "Maps Name"},
                                      {501, "com.example.notes", "My Notes"}}));
}

TEST_F(SimulatorAppsTests, AppWhoseStartCantBeReadComesLast) {
    running(801, installed("E", "Old", ""), 10);
    // 802 has the higher pid and stands first in the job list, so neither of those can explain its
    // last place; the missing start time does. The app is still listed, not dropped.
    proc.setExecutable(802, installed("F", "Unknown", ""));  // no stat line
    auto apps = SimulatorApps::parse("802\t0\tUIKitApplication:b\n801\t0\tUIKitApplication:a\n", proc.processes());
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].pid, 801);
    EXPECT_EQ(apps[1].pid, 802);
}

TEST_F(SimulatorAppsTests, BundleListFoundAboveTheProgram) {
    auto program = installed("G", "Deep", infoPlist({{"CFBundleName", text("Deep")}}));
    // This file doesn't exist on disk. The search works on the path and climbs from Lib.framework
    // through Frameworks to Deep.app, where the list lies.
    auto nested = std::filesystem::path(program).parent_path() / "Frameworks/Lib.framework/Lib";
    ASSERT_TRUE(SimulatorApps::infoPlist(nested.string()));
    EXPECT_EQ(SimulatorApps::displayName(*SimulatorApps::infoPlist(nested.string())), "Deep");
    EXPECT_FALSE(SimulatorApps::infoPlist("/usr/bin/true"));
    EXPECT_FALSE(SimulatorApps::infoPlist(installed("H", "NoList", "")));
    // The number doesn't fit a 32-bit pid. Cut down to 32 bits it would become 0, so it has to be
    // refused before it is narrowed.
    EXPECT_FALSE(SimulatorApps::executablePath(std::int64_t(1) << 40));
}

TEST_F(SimulatorAppsTests, FrontAppVerdicts) {
    auto named = installed("I", "Named", infoPlist({{"CFBundleIdentifier", text("com.example.named")},
                                                    {"CFBundleDisplayName", text("Shown Name")}}));
    // An identifier that isn't a string is taken as missing, which leaves the bundle ID empty but
    // doesn't keep the app from being debugged.
    auto bare = installed("J", "Bare", infoPlist({{"CFBundleIdentifier", "<integer>1</integer>"}}));
    // Returns the note's text, or "app" when the verdict was an app, so a wrong verdict shows up
    // as a readable mismatch instead of an exception.
    auto note = [](const std::variant<App, AgentText>& verdict) {
        return std::holds_alternative<AgentText>(verdict) ? std::get<AgentText>(verdict).english : std::string("app");
    };
    // The bundle's display name wins over the name from the tree; the tree's name is the fallback
    // for a list without one, and an empty one stays empty.
    EXPECT_EQ(std::get<App>(SimulatorApps::frontApp(9, "Tree Name", named)),
              (App{9, "com.example.named", "Shown Name"}));
    EXPECT_EQ(std::get<App>(SimulatorApps::frontApp(9, "Tree Name", bare)), (App{9, "", "Tree Name"}));
    EXPECT_EQ(std::get<App>(SimulatorApps::frontApp(9, "", bare)), (App{9, "", ""}));
    EXPECT_EQ(note(SimulatorApps::frontApp(9, "x", std::nullopt)),
              "Couldn't tell which app this is, so only accessibility elements show.");
    // The Home Screen is told apart from Apple's other apps and gets its own message, though both
    // end in the same fallback to accessibility elements.
    EXPECT_EQ(note(SimulatorApps::frontApp(9, "x", "/System/Library/CoreServices/SpringBoard.app/SpringBoard")),
              "The Home Screen can't be debugged, so only accessibility elements show.");
    EXPECT_EQ(note(SimulatorApps::frontApp(9, "x", "/Applications/MobileSafari.app/MobileSafari")),
              "Apple's apps can't be debugged, so only accessibility elements show.");
}

TEST(ViewHierarchyCaptureClauses, FinalStopsAndBlanksGo) {
    struct Case {
        std::string message, clause;
    };
    // Blanks around the message go first, then the run of stops at its end, so "Wait..." loses
    // three and the Japanese full stop goes too. Blanks aren't trimmed a second time: "a. ." loses
    // its last stop and keeps the ". " before it.
    for (const auto& c : std::vector<Case>{{"  The service timed out.\n", "The service timed out"},
                                           {"Wait...", "Wait"},
                                           {"終わり。", "終わり"},
                                           {"No stop", "No stop"},
                                           {"a. .", "a. "},
                                           {"", ""}})
        EXPECT_EQ(ViewHierarchyCapture::withoutFinalStop(c.message), c.clause) << c.message;
    // The reason lands in parentheses inside a sentence that brings its own full stop, which is
    // why messages are turned into clauses first.
    auto failure = ViewHierarchyCapture::Failure::appleAppInSimulator(AgentText(std::string("it timed out")));
    EXPECT_STREQ(failure.what(),
                 "The app in front can't be debugged, and the simulator's accessibility service didn't answer (it "
                 "timed out).");
}

// The stand-in simulator's job list through simctl, with the test app running.
class SimulatorAppsOnSimulator : public StandinTest {
protected:
    ScopedEnv xcrunEnv{"TOLVANE_XCRUN", xcrunPath()};
};

TEST_F(SimulatorAppsOnSimulator, ListsTheLaunchedTestApp) {
    auto udid = booted("Apps");
    // A booted simulator with no app running gives an empty list, not an error.
    EXPECT_TRUE(SimulatorApps::running(udid).empty());
    auto out = ok({"launch", udid, "com.vantorel.tolvane.testapp"});
    // The launch output ends in ": " and the pid. Searching from the back passes over earlier
    // colons, the 2 skips the colon and the blank, and stoll stops at a line end after the digits.
    auto pid = std::stoll(out.substr(out.rfind(": ") + 2));
    auto apps = SimulatorApps::running(udid);
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].pid, pid);
    EXPECT_EQ(apps[0].bundleID, "com.vantorel.tolvane.testapp");
    EXPECT_FALSE(apps[0].name.empty());
    // An unknown simulator throws, so callers can tell it from one that merely has no apps
    // running.
    EXPECT_THROW(SimulatorApps::running("00000000-0000-0000-0000-000000000000"), Simctl::Failure);
}

}  // namespace
}  // namespace tolvane::testing
