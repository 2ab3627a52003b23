// get_foreground_app and view_hierarchy on scripted engines and hosts: the
// answer texts of each kind of screen, what is remembered between calls,
// and the command-line record.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/AndroidEmulator.h"
#include "foundation/Task.h"
#include "mcp/MCPCall.h"
#include "screentools/ScreenHandlers.h"
#include "support/FakeAgentHost.h"
#include "support/Refusal.h"
#include "support/ScopedManualClock.h"
#include "support/ScriptedEngine.h"
#include "support/TestSupport.h"
#include "toolbase/ToolHandlers.h"
#include "toolbase/ToolListings.h"
#include "toolbase/ToolRows.h"
#include "viewcapture/ViewHierarchyCapture.h"
#include "viewhierarchy/ViewHierarchySnapshot.h"

namespace tolvane {
namespace {

namespace tt = TolvaneTools;
using nlohmann::json;
using testing::plainFailure;

// A scripted engine that also knows process ids by bundle and may stand for
// another kind of engine.
class ScreenInfoEngine : public testing::ScriptedEngine {
public:
    using ScriptedEngine::ScriptedEngine;
    // Process ids by bundle id or Android package. A name missing here makes processID answer
    // nullopt, and the foreground answer then has no pid line, as the Android test shows once it
    // has cleared this map.
    std::map<std::string, std::int64_t> pids;
    // Stays simulator even when the record describes an Android emulator. The Android test uses
    // that to get an answer from the tree alone, then switches to android so that adb is asked
    // what is in front.
    EngineKind engineKind = EngineKind::simulator;

    EngineKind kind() const override { return engineKind; }
    std::optional<std::int64_t> processID(const std::string& bundleID) override {
        auto found = pids.find(bundleID);
        if (found == pids.end()) return std::nullopt;
        return found->second;
    }
};

// A host whose captures a test scripts, and that notes what it showed.
class ScreenInfoHost : public testing::FakeAgentHost {
public:
    bool headless = false;
    // Plays the read of the views; a test lets it throw to play a failed one. Left empty, the call
    // goes on to AgentHost's own viewHierarchy.
    std::function<ViewHierarchySnapshot(bool pictures)> capture;
    std::vector<bool> captured;  // the pictures flag of each capture
    std::vector<ViewHierarchySnapshot> shown;

    bool isHeadless() override { return headless; }
    ViewHierarchySnapshot viewHierarchy(const DeviceRecord& device, DeviceEngine& engine, bool pictures) override {
        // Noted before the capture runs, so a read that throws is counted as well. Tests use the
        // size of this list as the number of reads tried.
        captured.push_back(pictures);
        return capture ? capture(pictures) : AgentHost::viewHierarchy(device, engine, pictures);
    }
    // Keeps a copy, so a test can still look at the pictures the inspector was given after the
    // handler has returned and stored its own snapshot without them.
    void showViewHierarchy(const ViewHierarchySnapshot& snapshot, const DeviceRecord&) override {
        shown.push_back(snapshot);
    }
};

// A label of nullopt and an empty one are different inputs, and the cases below use both. The type
// can be changed so that a node carries a process id without being an "Application" node.
AccessibilityTree::Node appNode(std::optional<std::string> label, std::optional<std::int64_t> pid,
                                std::string type = "Application") {
    AccessibilityTree::Node node;
    node.type = std::move(type);
    node.label = std::move(label);
    node.pid = pid;
    return node;
}

AccessibilityTree::Node plainNode(std::string type, std::optional<std::string> label) {
    AccessibilityTree::Node node;
    node.type = std::move(type);
    node.label = std::move(label);
    return node;
}

AccessibilityTree treeOf(std::vector<AccessibilityTree::Node> nodes, bool stale = false) {
    AccessibilityTree tree;
    // Gives each node its position as its index, so tests can list nodes in reading order without
    // numbering them. This has to come before the move below, which empties the parameter.
    for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i].index = static_cast<std::int64_t>(i);
    tree.nodes = std::move(nodes);
    tree.isLikelyStale = stale;
    return tree;
}

DeviceCtl::AppInfo installed(std::string bundleID, std::string name, std::optional<std::string> path = std::nullopt) {
    DeviceCtl::AppInfo app;
    app.bundleID = std::move(bundleID);
    app.name = std::move(name);
    app.path = std::move(path);
    return app;
}

// The deviceClass is what sets this record apart from the phone's. With it, an application node
// without label or process id is answered as the Apple TV Home Screen, com.apple.HeadBoard.
DeviceRecord appleTV() {
    DeviceRecord record("U-TV", "Living Room");
    record.deviceClass = "AppleTV";
    return record;
}

DeviceRecord androidEmulator() {
    AndroidEmulator emulator;
    emulator.avdName = "Pixel_9";
    emulator.name = "Pixel 9";
    emulator.serial = "emulator-5554";
    emulator.state = AndroidEmulator::State::booted;
    return DeviceRecord(emulator);
}

// The path of process 42 and, spelled out again in the apps list below, of the installed test app.
// The two must stay equal for the process to lead to that app.
constexpr const char* testApp = "/sims/U/data/Containers/Bundle/Application/A1/TestApp.app";
constexpr const char* springBoard = "/runtime/System/Library/CoreServices/SpringBoard.app/SpringBoard";

class ScreenInfoTools : public ::testing::Test {
protected:
    // Makes a new engine and puts this one device in place of the host's earlier records. The
    // context and its Listings stay, so whatever a handler stored there outlives a second use()
    // within the same test.
    void use(DeviceRecord record) {
        engine = std::make_shared<ScreenInfoEngine>(record);
        // Looks in the fixture's map at the time of the call, not a copy of it. That is why a test
        // can add paths[43] after use() and have the engine know the new process at once.
        engine->paths = [this](std::int64_t pid) -> std::optional<std::string> {
            auto found = paths.find(pid);
            if (found == paths.end()) return std::nullopt;
            return found->second;
        };
        // Counts each listing of the installed apps, which is how tests tell a remembered
        // identification from a new one. A test that replaces this function has to count for
        // itself.
        engine->apps = [this] {
            ++listed;
            return apps;
        };
        host->records = {record};
        host->selected = record.udid.text();
        host->engines[record.udid.text()] = engine;
    }
    // Needs use() first, since it writes to the current engine, and must be repeated after another
    // use(), which brings a new engine. The tree is held by value, so each reading gives the same
    // nodes.
    void show(AccessibilityTree tree) {
        engine->tree = [tree] { return tree; };
    }
    std::string call(tt::ContextHandler handler, const json& arguments = json::object()) {
        auto answer = handler(arguments, context);
        // An EXPECT, because gtest's ASSERT macros return without a value and don't compile in a
        // function that returns a string. The next line therefore has to cope with an empty answer
        // itself.
        EXPECT_EQ(answer.size(), 1u);
        return answer.empty() ? "" : answer.front().text;
    }
    // The answer and the record a command-line call stores beside it.
    std::pair<std::string, std::optional<std::string>> callForData() {
        // The true marks a command-line call, for which the handler stores a record; the agent's
        // call at the end of the record test passes false and gets none. The call is current only
        // while the function given to withCurrent runs.
        auto current = std::make_shared<MCPCall>(std::nullopt, true);
        auto text = MCPCall::withCurrent(current, [&] { return call(tt::getForegroundApp); });
        return {text, current->structured.get()};
    }

    std::shared_ptr<ScreenInfoHost> host = std::make_shared<ScreenInfoHost>();
    // Initialised from host, so host must stay declared above it: members are set up in the order
    // of their declaration. Each test gets fresh Listings, so nothing is remembered from one test
    // to the next.
    tt::ToolContext context{host, std::make_shared<tt::Listings>(), {}};
    std::shared_ptr<ScreenInfoEngine> engine;
    // Process ids the engine can explain. 98, 5 and 44 are used by tests but left out on purpose:
    // asking for their path gives nullopt, as for a process that can't be looked up.
    std::map<std::int64_t, std::string> paths{{42, testApp}, {7, springBoard}, {99, "/usr/libexec/other"}};
    // Two apps share the name "Notes" and have no path, so a tree that gives only that name can't
    // be narrowed to one bundle id and the answer lists both.
    std::vector<DeviceCtl::AppInfo> apps{
        installed("com.vantorel.tolvane.testapp", "Tolvane Test", "/sims/U/data/Containers/Bundle/Application/A1/TestApp.app"),
        installed("com.one.notes", "Notes"), installed("com.two.notes", "Notes")};
    int listed = 0;
};

// Compares whole answers, so the order of the lines counts too: app, bundle_id, then pid and note
// where there are any. A change of wording in the handler has to be made here as well.
TEST_F(ScreenInfoTools, ForegroundAnswersNameTheAppOrWhatShowsInstead) {
    struct Case {
        const char* what;
        DeviceRecord device;
        AccessibilityTree tree;
        std::string answer;
    };
    const DeviceRecord phone("U-PHONE", "Test Phone");
    // The nameless cases differ by process. 7 has SpringBoard's path, so SpringBoard is in front;
    // 99 has another path, so it is an app without a name; 98 has no path at all and is taken for
    // SpringBoard. With two alerts in the tree, the later one, "Allow Paste?", is named.
    const Case cases[] = {
        {"an installed app by its process", phone, treeOf({appNode("Tolvane Test", 42), plainNode("Button", "Count")}),
         "app: Tolvane Test\nbundle_id: com.vantorel.tolvane.testapp\npid: 42"},
        {"the Home Screen", phone, treeOf({appNode(std::nullopt, 7)}),
         "app: none: SpringBoard is in front (the Home Screen, the Lock Screen, Control Center, Notification Center "
         "or an iOS alert; list_elements shows which). launch_app opens an app.\nbundle_id: com.apple.springboard\n"
         "pid: 7"},
        {"the last alert by its title", phone,
         treeOf({appNode("", 7), plainNode("Alert", "Old"), plainNode("Alert", "Allow Paste?")}),
         "app: none: an iOS alert (\"Allow Paste?\") is in front, over whatever was before; handle_alert answers it\n"
         "bundle_id: com.apple.springboard\npid: 7"},
        {"an alert without a title", phone, treeOf({appNode(std::nullopt, 7), plainNode("Alert", std::nullopt)}),
         "app: none: an iOS alert is in front, over whatever was before; handle_alert answers it\n"
         "bundle_id: com.apple.springboard\npid: 7"},
        {"an Apple TV's Home Screen", appleTV(), treeOf({appNode(std::nullopt, std::nullopt)}),
         "app: none: the Apple TV Home Screen is in front. launch_app opens an app.\nbundle_id: com.apple.HeadBoard"},
        {"an app without a name", phone, treeOf({appNode("", 99)}),
         "app: (no name)\nbundle_id: not known (its process is /usr/libexec/other)\npid: 99"},
        {"no name and no process to tell by", phone, treeOf({appNode("", 98)}),
         "app: none: SpringBoard is in front (the Home Screen, the Lock Screen, Control Center, Notification Center "
         "or an iOS alert; list_elements shows which). launch_app opens an app.\nbundle_id: com.apple.springboard\n"
         "pid: 98"},
        {"a process id of 0 is none", phone, treeOf({appNode("Tolvane Test", 0)}),
         "app: Tolvane Test\nbundle_id: com.vantorel.tolvane.testapp"},
        {"a name several apps share", phone, treeOf({appNode("Notes", std::nullopt)}),
         "app: Notes\nbundle_id: one of com.one.notes, com.two.notes (installed apps of that name)"},
        {"a built-in app no listing has", phone, treeOf({appNode("Settings", std::nullopt)}),
         "app: Settings\nbundle_id: com.apple.Preferences"},
        {"the first application node, found by its process id", phone,
         treeOf({plainNode("Window", "w"), appNode("Tolvane Test", 42, "Other"), appNode("Notes", 5)}),
         "app: Tolvane Test\nbundle_id: com.vantorel.tolvane.testapp\npid: 42"},
        {"a reading that may be late", phone, treeOf({appNode("Tolvane Test", 42)}, true),
         "app: Tolvane Test\nbundle_id: com.vantorel.tolvane.testapp\npid: 42\nnote: the device is still describing "
         "the screen after the last change: this may be the app before it"},
    };
    // All cases run in one fixture and so share its Listings. Process 42 keeps the same name in
    // each case that uses it; a case that gave 42 another app could meet what an earlier one left
    // behind.
    for (const auto& c : cases) {
        use(c.device);
        show(c.tree);
        EXPECT_EQ(call(tt::getForegroundApp), c.answer) << c.what;
    }
}

TEST_F(ScreenInfoTools, ForegroundFailsWithoutAReadingOrAnApp) {
    use({"U-PHONE", "Test Phone"});
    // The thrown text comes back inside the answer, between the device's name and the advice to
    // take a screenshot, so the agent learns the cause as well as another way to look.
    engine->tree = []() -> AccessibilityTree { throw TolvaneError("the reader stopped"); };
    EXPECT_EQ(plainFailure([&] { call(tt::getForegroundApp); }),
              "Couldn't tell which app is in front on Test Phone: the reader stopped. take_screenshot shows the screen.");
    // The reading succeeds here but holds no application node, only a button. That is a failure
    // with its own text, not an answer with an empty app.
    show(treeOf({plainNode("Button", "OK")}));
    EXPECT_EQ(plainFailure([&] { call(tt::getForegroundApp); }),
              "Test Phone described its screen without an app. take_screenshot shows the screen.");
}

TEST_F(ScreenInfoTools, AnIdentifiedProcessIsRememberedWhileItKeepsItsIdAndName) {
    use({"U-PHONE", "Test Phone"});
    show(treeOf({appNode("Tolvane Test", 42)}));
    const std::string answer = "app: Tolvane Test\nbundle_id: com.vantorel.tolvane.testapp\npid: 42";
    EXPECT_EQ(call(tt::getForegroundApp), answer);
    EXPECT_EQ(listed, 1);
    EXPECT_EQ(call(tt::getForegroundApp), answer);
    // Still 1 after the second call: the answer came from what was remembered for process 42,
    // without listing the apps again.
    EXPECT_EQ(listed, 1);

    // A relaunched app has a new process and is identified again.
    paths[43] = testApp;
    // Same name, new process id. The name alone must not find the remembered entry, or the answer
    // would go on giving process 42.
    show(treeOf({appNode("Tolvane Test", 43)}));
    EXPECT_EQ(call(tt::getForegroundApp), "app: Tolvane Test\nbundle_id: com.vantorel.tolvane.testapp\npid: 43");
    EXPECT_EQ(listed, 2);

    // An identification made without the installed apps is not kept.
    engine->apps = [this]() -> std::vector<DeviceCtl::AppInfo> {
        ++listed;
        throw TolvaneError("devicectl timed out");
    };
    show(treeOf({appNode("Tolvane Test", 44)}));
    // Asks twice on purpose. Had the first, failed identification been kept, the second call would
    // not list again and the count below would be 3: two from before plus one. With both calls
    // listing it is 4.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(call(tt::getForegroundApp),
                  "app: Tolvane Test\nbundle_id: not known (couldn't list the installed apps: devicectl timed out)\n"
                  "pid: 44");
    }
    EXPECT_EQ(listed, 4);
}

TEST_F(ScreenInfoTools, TheCommandLineGetsTheSameFactsAsARecord) {
    const DeviceRecord phone("U-PHONE", "Test Phone");
    struct Case {
        const char* what;
        DeviceRecord device;
        AccessibilityTree tree;
        json record;
    };
    // Facts that aren't known are left out of the record, not stored as null: the Apple TV has no
    // pid, and candidates take the place of a bundleId. An alert without a title still has its
    // key, with an empty string, so a reader can tell it from no alert.
    const Case cases[] = {
        {"an app", phone, treeOf({appNode("Tolvane Test", 42)}),
         {{"app", "Tolvane Test"}, {"bundleId", "com.vantorel.tolvane.testapp"}, {"pid", 42}, {"springBoard", false}}},
        {"candidates", phone, treeOf({appNode("Notes", std::nullopt)}),
         {{"app", "Notes"},
          {"candidates", {"com.one.notes", "com.two.notes"}},
          {"note", "one of com.one.notes, com.two.notes (installed apps of that name)"},
          {"springBoard", false}}},
        {"an alert without a title", phone, treeOf({appNode(std::nullopt, 7), plainNode("Alert", std::nullopt)}),
         {{"alert", ""}, {"bundleId", "com.apple.springboard"}, {"pid", 7}, {"springBoard", true}}},
        {"an Apple TV", appleTV(), treeOf({appNode(std::nullopt, std::nullopt)}),
         {{"bundleId", "com.apple.HeadBoard"}, {"springBoard", true}}},
        {"an app without a name", phone, treeOf({appNode("", 99)}),
         {{"note", "not known (its process is /usr/libexec/other)"}, {"pid", 99}, {"springBoard", false}}},
    };
    for (const auto& c : cases) {
        use(c.device);
        show(c.tree);
        auto [text, stored] = callForData();
        // An ASSERT, since the next line dereferences the record.
        ASSERT_TRUE(stored) << c.what;
        EXPECT_EQ(json::parse(*stored), c.record) << c.what;
    }
    // Sorted keys and plain slashes, as the command-line tool reads them.
    paths[8] = "/opt/Some App/run";
    use(phone);
    show(treeOf({appNode("Unknown", 8)}));
    // Compared as raw text, because parsing would hide what is checked here: the order of the keys
    // and slashes written without a backslash.
    EXPECT_EQ(callForData().second,
              R"json({"app":"Unknown","note":"not known (its process is /opt/Some App/run)","pid":8,"springBoard":false})json");
    // An agent's call keeps no record.
    auto agentCall = std::make_shared<MCPCall>(std::nullopt, false);
    MCPCall::withCurrent(agentCall, [&] { call(tt::getForegroundApp); });
    EXPECT_EQ(agentCall->structured.get(), std::nullopt);
}

TEST_F(ScreenInfoTools, AndroidAnswersWithThePackageOfTheTreeOrTheOneInFront) {
    auto tree = treeOf({appNode("Mail", std::nullopt)});
    // On Android the identifier of the application node holds the package, which the answer gives
    // as bundle_id and uses to find the process id.
    tree.nodes[0].identifier = "com.example.mail";
    use(androidEmulator());
    show(tree);
    engine->pids = {{"com.example.mail", 311}, {"com.example.chat", 412}};
    // Another kind of engine can't say what is in front: the tree's package.
    EXPECT_EQ(call(tt::getForegroundApp), "app: Mail\nbundle_id: com.example.mail\npid: 311");
    // The tree gave both name and package, so there was no need to list the installed apps.
    EXPECT_EQ(listed, 0);

    // The Android engine reports another package than the tree's.
    testing::TempDir dir;
    // Points the search for adb at a folder of this test. The variable is declared after the
    // folder, so it is put back before the folder is deleted.
    testing::ScopedEnv home("ANDROID_HOME", (dir.path() / "sdk").string());
    auto adb = dir.path() / "sdk/platform-tools/adb";
    testing::writeFile(adb, "#!/bin/sh\ncat \"$(dirname \"$0\")/../../answer\"\n");
    // A written file isn't executable by itself; without this the script could not be started.
    std::filesystem::permissions(adb, std::filesystem::perms::owner_all);
    engine->engineKind = EngineKind::android;
    // The package is the part before the slash, com.example.chat. The tree still says
    // com.example.mail, and that difference brings the note into the answer.
    testing::writeFile(dir.path() / "answer", "  ResumedActivity: ActivityRecord{9 u0 com.example.chat/.Main t3}\n");
    apps = {installed("com.example.chat", "Chat")};
    auto [text, stored] = callForData();
    EXPECT_EQ(text,
              "app: Chat\nbundle_id: com.example.chat\nnote: The screen's accessibility tree is com.example.mail's (a "
              "window over the app, or one Android hasn't updated yet).\npid: 412");
    // A missing record becomes JSON null here, so the comparison fails and shows it, where value()
    // would end the test with an exception.
    EXPECT_EQ(json::parse(stored.value_or("null")),
              (json{{"app", "Chat"},
                    {"bundleId", "com.example.chat"},
                    {"note", "The screen's accessibility tree is com.example.mail's (a window over the app, or one "
                             "Android hasn't updated yet)."},
                    {"pid", 412},
                    {"springBoard", false}}));

    // Without its app in the listing, the package is its name; the same
    // package as the tree's is no news.
    apps.clear();
    // With no process known for the package, the pid line goes away; the note stays, since the
    // tree still belongs to the other package.
    engine->pids.clear();
    EXPECT_EQ(call(tt::getForegroundApp),
              "app: com.example.chat\nbundle_id: com.example.chat\nnote: The screen's accessibility tree is "
              "com.example.mail's (a window over the app, or one Android hasn't updated yet).");
    testing::writeFile(dir.path() / "answer", "  ResumedActivity: ActivityRecord{9 u0 com.example.mail/.Main t3}\n");
    // Both sources now agree on com.example.mail, so there is no note, and the name "Mail" comes
    // from the tree although the listing is empty.
    EXPECT_EQ(call(tt::getForegroundApp), "app: Mail\nbundle_id: com.example.mail");
}

// Snapshots of a test: a window holding a labelled button and a hidden view.
ViewHierarchySnapshot snapshotOf(std::size_t views, const std::string& app = "Tolvane Test") {
    std::vector<ViewNode> nodes;
    // View 0 is the window and the others are its direct children, one level down. With views = 0
    // the snapshot has no nodes, which a test uses as an empty read.
    for (std::size_t i = 0; i < views; ++i) {
        ViewNode node;
        node.id = static_cast<std::int64_t>(i);
        node.className = i == 0 ? "UIWindow" : "UIKit.UIButton";
        // Each view starts 10 points below the one before it, so v9 is at y = 90, the number the
        // test of a single view looks for.
        node.frame = {0, 10.0 * static_cast<double>(i), 390, 44};
        node.localFrame = node.frame;
        if (i > 0) {
            node.parent = 0;
            node.depth = 1;
            // The window is already in the list at this point, because it was added in the first
            // round.
            nodes[0].children.push_back(node.id);
        }
        // An empty picture, but not a null one. Tests that want a snapshot without pictures must
        // set it to nullptr on the nodes.
        node.image = std::make_shared<const ViewImage>();
        nodes.push_back(node);
    }
    return ViewHierarchySnapshot(Uuid::random(), ViewHierarchySnapshot::Source::views, "Test Phone", app, std::nullopt,
                                 std::nullopt, Clock::shared()->now(), {390, 844}, 3, std::move(nodes), {}, {}, {}, 0);
}

TEST_F(ScreenInfoTools, ViewHierarchyReadsAgainOnlyWhenItMust) {
    testing::ScopedManualClock clock;
    use({"U-PHONE", "Test Phone"});
    int reads = 0;
    // Numbers its reads in the app's name, which begins the answer, so a test sees which read it
    // was answered from. The first read has three views, v0 to v2, so the step that asks for V2
    // finds it.
    host->capture = [&](bool) {
        ++reads;
        return snapshotOf(reads == 1 ? 3 : 5, "Read " + std::to_string(reads));
    };
    // Six characters hold "Read " and one digit, enough for up to nine reads.
    auto heads = [&](const json& arguments) { return call(tt::viewHierarchy, arguments).substr(0, 6); };

    struct Step {
        const char* what;
        json arguments;
        const char* answeredBy;
    };
    // The order matters: each step starts from the read the steps before it left. Moving the first
    // one down, for instance, would give it something to reuse and no longer test an empty start.
    const Step steps[] = {
        {"a refresh=false with nothing to reuse still reads", {{"refresh", false}}, "Read 1"},
        {"a view with an earlier read reuses it", {{"view", "V2"}}, "Read 1"},
        {"a filter alone reuses it", {{"filter", "Button"}}, "Read 1"},
        {"a filter with refresh reads again", {{"filter", "Button"}, {"refresh", true}}, "Read 2"},
        {"a full listing reads again", json::object(), "Read 3"},
        {"refresh=false reuses even a full listing", {{"refresh", false}}, "Read 3"},
    };
    for (const auto& step : steps) EXPECT_EQ(heads(step.arguments), step.answeredBy) << step.what;
    // Six steps but three reads: the first, the refresh and the full listing. None asked for
    // pictures, since no step opens the inspector.
    EXPECT_EQ(host->captured, (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(host->shown.empty());

    // Another device has nothing to reuse.
    EXPECT_EQ(context.listings->lastView("U-OTHER"), nullptr);
}

TEST_F(ScreenInfoTools, ViewHierarchyAnswersOneViewByItsRef) {
    testing::ScopedManualClock clock;
    use({"U-PHONE", "Test Phone"});
    host->capture = [](bool) { return snapshotOf(10); };
    // No earlier read: a fresh one, then the view in it.
    auto answer = call(tt::viewHierarchy, {{"view", "V9"}});
    EXPECT_NE(answer.find("\n\nv9 UIButton\nClass: UIKit.UIButton\nFrame on screen: (0, 90, 390 × 44)\nParent: v0 "
                          "UIWindow\n"),
              std::string::npos)
        << answer;
    // The last view is v9, so v10 is just past the end. The other two show that a capital V and
    // leading zeros are read as a number, yet the message repeats the ref as the agent wrote it.
    for (const char* missing : {"v10", "V12", "v010000"}) {
        EXPECT_EQ(plainFailure([&] { call(tt::viewHierarchy, {{"view", missing}}); }),
                  std::string("No view ") + missing +
                      " in the last view_hierarchy of Test Phone (v0–v9). Call view_hierarchy for the screen now.");
    }
    // Checked right after a fresh read too; an empty read names v0.
    host->capture = [](bool) { return snapshotOf(0); };
    // Without refresh, the ten views read before would be reused and v0 found in them.
    EXPECT_EQ(plainFailure([&] { call(tt::viewHierarchy, {{"view", "v0"}, {"refresh", true}}); }),
              "No view v0 in the last view_hierarchy of Test Phone (v0–v0). Call view_hierarchy for the screen now.");
    // One read for v9 and one for the refresh. The three missing refs were looked up in the read
    // already kept and cost none.
    EXPECT_EQ(host->captured.size(), 2u);
}

TEST_F(ScreenInfoTools, ViewHierarchyOpensTheInspectorWithPicturesAndKeepsNone) {
    testing::ScopedManualClock clock;
    use({"U-PHONE", "Test Phone"});
    // Behaves like a host that delivers pictures on request: the nodes come with images just when
    // the flag is true.
    host->capture = [](bool pictures) {
        auto snapshot = snapshotOf(3);
        if (!pictures)
            for (auto& node : snapshot.nodes) node.image = nullptr;
        return snapshot;
    };
    call(tt::viewHierarchy, {{"view", "v1"}});
    // The earlier read could answer for v1, but it has no pictures to show in the inspector. So
    // the views are read again, this time with the flag set.
    call(tt::viewHierarchy, {{"view", "v1"}, {"open_in_3d", true}});
    EXPECT_EQ(host->captured, (std::vector<bool>{false, true}));
    ASSERT_EQ(host->shown.size(), 1u);
    EXPECT_TRUE(host->shown[0].hasPictures());
    auto kept = context.listings->lastView("U-PHONE");
    ASSERT_NE(kept, nullptr);
    // The inspector's snapshot has pictures while the remembered one has none, though it still has
    // its three views. Later text answers need no images, and keeping them would hold their
    // memory.
    EXPECT_FALSE(kept->hasPictures());
    EXPECT_EQ(kept->nodes.size(), 3u);

    // Headless: refused before the device is even looked up.
    host->headless = true;
    // With no records left, looking up the device would fail with another error. Getting the
    // headless refusal shows that it is checked first.
    host->records.clear();
    EXPECT_EQ(testing::refusalMessage([&] { call(tt::viewHierarchy, {{"open_in_3d", true}}); },
                                      ToolErrorCode::unsupported),
              "Tolvane is running headless: it has no window to show the 3D view inspector in. Call view_hierarchy "
              "without open_in_3d for the views as text, or ask the user to open Tolvane with its window.");
    EXPECT_EQ(host->captured.size(), 2u);
}

TEST_F(ScreenInfoTools, ViewHierarchyReadFailuresPointToTheAccessibilityElements) {
    testing::ScopedManualClock clock;
    use({"U-PHONE", "Test Phone"});
    host->capture = [](bool) { return snapshotOf(2, "Earlier"); };
    // Leaves a good read behind, which the last check of this test expects to find again after all
    // the failures.
    call(tt::viewHierarchy);

    const std::string advice =
        ". list_elements still lists its accessibility elements. For views and constraints, run the app as a debug "
        "build (build_and_run, or Run in Xcode) on an iPhone, iPad or simulator, bring it to the front and call "
        "view_hierarchy again.";
    // The reasons come with leading spaces, with several dots and a line break, with one full
    // stop, and bare. Each must end up as one clean sentence, because the advice text starts with
    // its own full stop.
    for (const char* failure : {"  The debugger didn't attach...\n", "No app is in front.", "gone"}) {
        host->capture = [failure](bool) -> ViewHierarchySnapshot { throw TolvaneError(failure); };
        std::string reason = failure;
        reason = reason.substr(reason.find_first_not_of(' '));
        // Cuts dots and line breaks off the end: "The debugger didn't attach...\n" becomes "The
        // debugger didn't attach". A reason without them, such as "gone", keeps its four
        // characters, since the last one is at position 3 and the length is 3 + 1.
        reason = reason.substr(0, reason.find_last_not_of(".\n") + 1);
        EXPECT_EQ(plainFailure([&] { call(tt::viewHierarchy, {{"open_in_3d", true}}); }),
                  "Couldn't read the views of the app in front on Test Phone: " + reason + advice);
    }
    // A busy inspector and a cancelled read reach the agent as they are.
    host->capture = [](bool) -> ViewHierarchySnapshot { throw ViewInspectorBusy("Test Phone"); };
    EXPECT_EQ(plainFailure([&] { call(tt::viewHierarchy, {{"refresh", true}}); }),
              "Test Phone's views are being read already (Tolvane's 3D button): call view_hierarchy again in a "
              "moment.");
    host->capture = [](bool) -> ViewHierarchySnapshot { throw CancellationError(); };
    // Must come out with its own type. Wrapped in the advice like other failures, a cancelled call
    // would look like a screen that can't be read.
    EXPECT_THROW(call(tt::viewHierarchy, {{"refresh", true}}), CancellationError);
    // Nothing failed is remembered, and no window opened.
    EXPECT_TRUE(host->shown.empty());
    // The capture still throws at this point, so the answer can only come from the read made at
    // the start.
    EXPECT_EQ(call(tt::viewHierarchy, {{"filter", "UIWindow"}}).substr(0, 7), "Earlier");
}

TEST_F(ScreenInfoTools, ViewHierarchyWithoutACaptureSaysWhatStillWorks) {
    use({"U-PHONE", "Test Phone"});
    // Throws what the real capture code gives for a missing screenshot, so this also checks how
    // that text fits into the sentence around it.
    host->capture = [](bool) -> ViewHierarchySnapshot {
        throw ViewHierarchyCapture::noScreenshot("Test Phone");
    };
    EXPECT_EQ(plainFailure([&] { call(tt::viewHierarchy); }),
              "Couldn't read the views of the app in front on Test Phone: Couldn't take a screenshot of Test Phone. "
              "list_elements still lists its accessibility elements. For views and constraints, run the app "
              "as a debug build (build_and_run, or Run in Xcode) on an iPhone, iPad or simulator, bring it to the "
              "front and call view_hierarchy again.");
}

}  // namespace
}  // namespace tolvane
