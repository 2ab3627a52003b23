// ViewDebugger end to end on a booted virtual simulator: the stand-in
// xcrun's lldb runs the real script against the device's test app, whose
// elements come back as views and whose screen pixels as their pictures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "foundation/Base64.h"
#include "standins/StandinFixture.h"
#include "viewhierarchy/ViewDebugger.h"
#include "viewhierarchy/ViewHierarchyParser.h"

namespace tolvane::testing {
namespace {

using nlohmann::json;
namespace VD = ViewDebugger;

class ViewDebuggerOnSimulator : public StandinTest {
protected:
    ScopedEnv xcrunEnv{"TOLVANE_XCRUN", xcrunPath()};
    TempDir temporary;
    // Must stay below temporary, whose path it reads: members are initialised in the order of
    // their declaration and destroyed in reverse, so the folder outlives this variable.
    ScopedEnv tmpdir{"TMPDIR", temporary.path().string()};

    // Boots a simulator and launches its test app: the app's pid.
    int launchedTestApp() {
        auto udid = booted("Views");
        auto out = ok({"launch", udid, "com.vantorel.tolvane.testapp"});
        auto colon = out.rfind(": ");
        // The pid is what follows the last ": ", so "com.vantorel.tolvane.testapp: 4242" gives
        // 4242. Without that separator the result is 0, which the first test's ASSERT_GT rejects.
        return colon == std::string::npos ? 0 : std::stoi(out.substr(colon + 2));
    }

    // Searches depth first and tests an object before its children. The pointer returned leads
    // into the JSON passed in, so it is valid only as long as that document lives and stays
    // unchanged.
    static const json* findView(const json& objects, const std::string& className) {
        for (const auto& object : objects) {
            if (object.value("className", "") == className) return &object;
            if (object.contains("childGroup")) {
                // A miss in one branch must not end the search, so only a hit returns here and the
                // loop goes on with the next sibling.
                if (const auto* found = findView(object["childGroup"]["debugHierarchyObjects"], className)) return found;
            }
        }
        return nullptr;
    }
};

TEST_F(ViewDebuggerOnSimulator, ReadsTheTestAppsViewsAndDrawsEachOne) {
    auto pid = launchedTestApp();
    ASSERT_GT(pid, 0);
    std::mutex lock;
    std::vector<VD::Stage::Kind> stages;
    auto capture = VD::capture(VD::Target::simulator(), pid, true, 120, [&](const VD::Stage& stage) {
        std::lock_guard guard(lock);
        // Repeated reports of one stage collapse into one entry, as drawing may be reported many
        // times. A stage that came back later would be added again, so the exact list below also
        // proves the order.
        if (stages.empty() || stages.back() != stage.kind) stages.push_back(stage.kind);
    });
    EXPECT_EQ(capture.pid, pid);
    EXPECT_TRUE(capture.notes.empty());
    EXPECT_TRUE(capture.undrawn.empty());
    using K = VD::Stage::Kind;
    EXPECT_EQ(stages, (std::vector<K>{K::attaching, K::loadingSupport, K::reading, K::drawing, K::detaching}));

    auto document = json::parse(capture.hierarchy);
    const auto& windows = document["topLevelGroups"]["com.apple.UIKit.UIWindow"]["debugHierarchyObjects"];
    // A missing key in the non-const document yields null, whose size is 0, so this stops the test
    // before windows[0] reads out of bounds.
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]["className"], "UIWindow");
    const auto* label = findView(windows, "UILabel");
    ASSERT_NE(label, nullptr);
    bool titled = false;
    for (const auto& property : (*label)["properties"]) {
        if (property["propertyName"] == "text") titled = property["propertyValue"] == "Tolvane Test";
    }
    EXPECT_TRUE(titled) << label->dump();

    // Every view was drawn, each as a PNG cut from the screen.
    ASSERT_FALSE(capture.snapshots.empty());
    // Counted because the loops below would also pass if they met no picture at all.
    std::size_t pictures = 0;
    for (const auto& answer : capture.snapshots) {
        auto drawn = json::parse(answer);
        for (const auto& object : drawn["topLevelGroups"]["com.apple.UIKit.UIView"]["debugHierarchyObjects"]) {
            for (const auto& property : object["properties"]) {
                if (property["propertyName"] != "snapshotImage") continue;
                auto png = base64Decode(property["propertyValue"]["imageData"].get<std::string>());
                ASSERT_TRUE(png);
                ASSERT_GT(png->size(), 8u);
                // A PNG starts with an eight-byte signature whose bytes 1 to 3 spell "PNG". The
                // size check above makes this index valid.
                EXPECT_EQ((*png)[1], 'P');
                EXPECT_GT(property["propertyValue"]["metadata"]["width"].get<int>(), 0);
                ++pictures;
            }
        }
    }
    EXPECT_GE(pictures, 3u);
    EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));

    // The answers read as the app's views, in screen points, each with its picture.
    auto snapshot = ViewHierarchyParser::parse(capture.hierarchy, capture.snapshots, nullptr, capture.undrawn,
                                               {"Views", "Tolvane Test", "com.vantorel.tolvane.testapp", pid});
    ASSERT_GE(snapshot.nodes.size(), 4u);
    EXPECT_EQ(snapshot.nodes[0].kind, ViewNode::Kind::window);
    bool placed = false;
    std::string seen;
    for (const auto& node : snapshot.nodes) {
        // Collected only for the failure message, so a label in the wrong place shows where it and
        // the other views ended up.
        seen += node.className + " " + node.title.value_or("-") + " " + std::to_string(node.frame.origin.x) + "," +
                std::to_string(node.frame.origin.y) + "\n";
        EXPECT_TRUE(node.image) << node.className << " " << node.objectID;
        if (node.className == "UILabel" && node.title == "Tolvane Test") {
            placed = node.frame == Rect(136, 54, 130, 44);
        }
    }
    EXPECT_TRUE(placed) << seen;
}

TEST_F(ViewDebuggerOnSimulator, KeepsTheCandidateItCanDebugAndRefusesOthers) {
    auto pid = launchedTestApp();
    // The test's own process surely exists, so the refusal is about it being no app on the
    // simulator and not about a stale number.
    int notAnApp = static_cast<int>(::getpid());
    // The unsuitable pid comes first, so the capture has to get past it to reach the app.
    auto capture = VD::capture(VD::Target::simulator(), std::vector<int>{notAnApp, pid}, false, 120, nullptr);
    EXPECT_EQ(capture.pid, pid);
    EXPECT_TRUE(capture.snapshots.empty());

    try {
        VD::capture(VD::Target::simulator(), notAnApp, false, 120, nullptr);
        // Reached only if nothing was thrown; without it the test would pass silently, as the
        // checks sit in the handler.
        ADD_FAILURE() << "a process that is no app was read";
    } catch (const VD::Failure& failure) {
        EXPECT_EQ(failure.kind(), VD::Failure::Kind::notDebuggable);
        EXPECT_EQ(failure.payload().english, "attach failed: no such process");
    }
    EXPECT_TRUE(std::filesystem::is_empty(temporary.path()));
}

}  // namespace
}  // namespace tolvane::testing
