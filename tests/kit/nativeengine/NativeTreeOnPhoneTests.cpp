// The engine's accessibility tree and screen queries on the virtual iPhone
// through the real bridge: the home screen's elements, a press through
// accessibility that opens an app (judged by the device's own description
// of its screen) and the app's elements after it, the screen's size, the
// lock state, and Lock Rotation switched off by a real tap.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "EngineOnPhone.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"
#include "engine/TextRecognizer.h"
#include "foundation/DispatchQueue.h"
#include "nativeengine/NativeEngine.h"

namespace tolvane {
namespace {

using tolvane::testing::EngineOnPhone;

const std::string testAppBundle = "com.vantorel.tolvane.testapp";

nlohmann::json screenOf(const tolvane::testing::VirtualIPhone& phone) {
    const auto answer = phone.control("screen");
    EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
    return nlohmann::json::parse(answer.substr(3), nullptr, false);
}

// The engine's screen size once the first pictures came; 0 by 0 when none do.
Size screenOnce(NativeEngine& engine) {
    Size size{0, 0};
    tolvane::testing::waitUntil(
        [&] {
            try {
                size = engine.screenSize();
                return true;
            } catch (const TolvaneError&) {
                return false;
            }
        },
        std::chrono::seconds(30));
    return size;
}

std::optional<AccessibilityTree::Node> iconOf(const AccessibilityTree& tree, const std::string& bundle) {
    for (const auto& node : tree.nodes)
        if (node.identifier == bundle) return node;
    return std::nullopt;
}

TEST(NativeTreeOnPhone, TheHomeScreensTreeAndAPressThatOpensAnApp) {
    EngineOnPhone on;
    on.engine->start();
    ASSERT_TRUE(on.waitLive()) << on.engine->status().message;
    ASSERT_EQ(screenOf(on.phone).value("screen", ""), "home");

    const auto home = on.engine->accessibilityTree(true);
    EXPECT_EQ(home.appName(), "Home screen");
    const auto icon = iconOf(home, testAppBundle);
    ASSERT_TRUE(icon) << home.listing(Size{1000, 2000}, {});
    ASSERT_TRUE(home.processID(*icon));

    // The tree's screen is the one the engine measures from the picture.
    const Size screen = screenOnce(*on.engine);
    ASSERT_TRUE(home.applicationSize());
    EXPECT_NEAR(screen.width, home.applicationSize()->width, 2);
    EXPECT_NEAR(screen.height, home.applicationSize()->height, 2);

    EXPECT_NE(on.engine->press(*icon, home), AccessibilityPress::notPressed);
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return screenOf(on.phone).value("screen", "") == "app"; },
                                            std::chrono::seconds(30)))
        << screenOf(on.phone).dump();
    EXPECT_GT(*on.engine->lastInputTime(), 0.0);

    // The next current tree is the app's, newer than the home screen's.
    std::optional<AccessibilityTree> opened;
    EXPECT_TRUE(tolvane::testing::waitUntil(
        [&] {
            opened = on.engine->accessibilityTree(true);
            return !opened->isLikelyStale && opened->appName() != "Home screen";
        },
        std::chrono::seconds(60)));
    ASSERT_TRUE(opened);
    EXPECT_GT(opened->generation, home.generation);
    EXPECT_FALSE(iconOf(*opened, testAppBundle)) << "the home screen's icons are gone";
    EXPECT_TRUE(opened->hasElements(screen)) << opened->listing(screen, {});
}

TEST(NativeTreeOnPhone, TextIsReadOffThePicture) {
    EngineOnPhone on;
    on.engine->start();
    ASSERT_TRUE(on.waitLive()) << on.engine->status().message;
    const auto home = on.engine->accessibilityTree(true);
    const auto icon = iconOf(home, testAppBundle);
    ASSERT_TRUE(icon && icon->label && icon->frame) << home.listing(Size{1000, 2000}, {});
    ASSERT_GT(screenOnce(*on.engine).width, 0) << "no picture came";
    // The first pictures may come before the home screen is drawn.
    std::optional<UIElementInfo> found;
    std::string labels;
    EXPECT_TRUE(tolvane::testing::waitUntil(
        [&] {
            const auto read = on.engine->elements();
            labels.clear();
            for (const auto& element : read) labels += "[" + element.label + "]";
            found = TextRecognizer::find(*icon->label, read);
            return found.has_value();
        },
        std::chrono::seconds(60)));
    ASSERT_TRUE(found) << labels;
    // The label is read near the icon it names, in the same points.
    const Rect near = icon->frame->insetBy(-40, -40);
    EXPECT_TRUE(near.intersects(found->frame)) << found->frame.origin.x << "," << found->frame.origin.y;
}

// The device describes a screen before its picture comes: an app opened
// just after the stream's first frame, while the stream waits to send the
// next, and its field tapped, is listed by its tree, not read as hidden
// because the picture still shows the home screen before it. However long
// the stream waits (at most one picture every 1.2 s, or every 6 s as on a
// machine too busy to encode), only a picture from after the tree judges.
TEST(NativeTreeOnPhone, AnAppJustOpenedIsNotTakenForHiddenByThePictureOnItsWay) {
    for (const char* pace : {"1200", "6000"}) {
        SCOPED_TRACE(std::string("a picture every ") + pace + " ms at most");
        EngineOnPhone on;
        on.engine->start();
        ASSERT_TRUE(on.waitLive()) << on.engine->status().message;
        ASSERT_EQ(on.phone.control(std::string("stream-pace ") + pace), "ok");
        ASSERT_TRUE(on.waitPicture());
        ASSERT_EQ(on.phone.control("launch " + testAppBundle).rfind("ok", 0), 0u);
        // Its field tapped on the phone: the keyboard's keys join the tree.
        for (const auto& element : screenOf(on.phone).value("elements", nlohmann::json::array()))
            if (element.value("id", "") == "name") {
                const auto& frame = element["frame"];
                on.phone.control("tap " + std::to_string(frame[0][0].get<double>() + frame[1][0].get<double>() / 2) +
                                 " " +
                                 std::to_string(frame[0][1].get<double>() + frame[1][1].get<double>() / 2));
            }
        ASSERT_EQ(screenOf(on.phone).value("focused", ""), "name") << screenOf(on.phone).dump();

        const auto tree = on.engine->accessibilityTree(true);
        EXPECT_EQ(tree.appName(), "Tolvane Test");
        EXPECT_FALSE(tree.isCovered);
    }
}

TEST(NativeTreeOnPhone, TheLockStateFollowsTheDevice) {
    EngineOnPhone on;
    on.engine->start();
    ASSERT_TRUE(on.whenLive({{"op", "lock_state"}})) << "the session never went live";
    EXPECT_EQ(on.engine->isLocked(), std::optional<bool>(false));
    ASSERT_EQ(on.phone.control("lock").rfind("ok", 0), 0u);
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return on.engine->isLocked() == std::optional<bool>(true); },
                                            std::chrono::seconds(30)));
    ASSERT_EQ(on.phone.control("unlock").rfind("ok", 0), 0u);
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return on.engine->isLocked() == std::optional<bool>(false); },
                                            std::chrono::seconds(30)));
}

TEST(NativeTreeOnPhone, LockRotationIsTappedOffAndConfirmedByTheNextTree) {
    // The virtual iPhone has no Control Center, so its trees come from the
    // test; the taps go to the device through the real session.
    EngineOnPhone on;
    struct Trees {
        std::mutex mutex;
        std::string afterTap;
        std::weak_ptr<NativeEngine> engine;
    };
    auto trees = std::make_shared<Trees>();
    trees->engine = on.engine;
    auto tree = [&](const std::string& value, bool withSwitch) {
        const Size screen = on.engine->screenSize();
        nlohmann::json nodes = nlohmann::json::array();
        nodes.push_back({{"y", "Application"}, {"l", "SpringBoard"}, {"pid", 61}, {"o", "1"},
                         {"f", {0, 0, screen.width, screen.height}}});
        if (withSwitch)
            nodes.push_back({{"p", 0}, {"o", "2"}, {"y", "Switch"}, {"l", "Lock Rotation"}, {"id", "orientation-lock"},
                             {"v", value}, {"f", {screen.width - 60, 20, 40, 20}}});
        nodes.push_back({{"p", 0}, {"o", "3"}, {"y", "Button"}, {"l", "Wi-Fi"}, {"id", "wifi-button"},
                         {"f", {20, 20, 40, 20}}});
        return nlohmann::json{{"nodes", nodes}, {"full", true}}.dump();
    };
    on.bridge.answerRequests([trees](std::uint64_t id, const std::string& text) -> std::optional<std::int32_t> {
        const auto body = nlohmann::json::parse(text);
        if (body.value("op", "") != "ax_tree") return std::nullopt;
        std::string data;
        {
            std::lock_guard guard(trees->mutex);
            data = trees->afterTap;
        }
        const std::uint64_t generation = body.value("newer_than", std::uint64_t(0)) + 1;
        DispatchQueue::global().async([trees, id, data, generation] {
            if (auto engine = trees->engine.lock())
                engine->handleReply(id, true,
                                    nlohmann::json{{"generation", generation}, {"age_ms", 0}, {"full", true}}.dump(),
                                    std::vector<std::uint8_t>(data.begin(), data.end()));
        });
        return 0;
    });
    on.engine->start();
    ASSERT_TRUE(on.waitLive()) << on.engine->status().message;
    ASSERT_GT(screenOnce(*on.engine).width, 0) << "no picture came";

    struct Case {
        const char* name;
        std::string afterTap;
        NativeEngine::LockRotationResult result;
    };
    using R = NativeEngine::LockRotationResult;
    const Case cases[] = {
        {"seen off", tree("0", true), R::turnedOff},
        {"still on", tree("1", true), R::stillOn},
        {"Control Center gone", R"({"nodes":[{"y":"Application","l":"Home screen","pid":61,"f":[0,0,390,844]}]})",
         R::tappedUnconfirmed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard guard(trees->mutex);
            trees->afterTap = tree("1", true);
        }
        const auto before = on.engine->accessibilityTree(false);
        ASSERT_TRUE(before.showsControlCenter());
        ASSERT_EQ(before.rotationLockToggle()->isOn(), std::optional<bool>(true));
        {
            std::lock_guard guard(trees->mutex);
            trees->afterTap = c.afterTap;
        }
        auto refreshes = [&] {
            std::size_t count = 0;
            for (const auto& call : on.bridge.calls("request"))
                count += call.find(R"("refresh":true)") != std::string::npos ? 1 : 0;
            return count;
        };
        const auto touches = on.bridge.calls("touch").size();
        const auto refreshed = refreshes();
        EXPECT_EQ(on.engine->turnOffRotationLock(before), c.result);
        EXPECT_GT(on.bridge.calls("touch").size(), touches) << "the switch was tapped";
        EXPECT_EQ(refreshes(), refreshed + 1) << "one refreshed tree was asked for after the tap";
    }
}

}  // namespace
}  // namespace tolvane
