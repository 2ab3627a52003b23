// Shakes that reach a virtual iPhone: the simulator's own shake through the
// agent host the tool server uses, and the AssistiveTouch shake a real
// iPhone gets, run by an engine of the real-device kind over the virtual
// phone's picture, accessibility and touches, with AssistiveTouch switched
// through the stand-in's device settings and the menu read by the real text
// recogniser. The app in front answers a shake with its "Shaken" alert.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "devicetools/AssistiveTouchShake.h"
#include "devicetools/Shake.h"
#include "engine/AssistiveTouchSwitching.h"
#include "engine/TextRecognizer.h"
#include "EngineTestSupport.h"
#include "foundation/NotificationCenter.h"
#include "foundation/Paths.h"
#include "media/MirrorSurface.h"
#include "RealKindPhone.h"
#include "SimHomeAgentHost.h"
#include "StandInSimulators.h"
#include "TestSupport.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* shakeTestApp = "com.vantorel.tolvane.testapp";

// A real iPhone as the shake sees one, played by a virtual phone: every
// operation goes to the phone's simulator engine; AssistiveTouch is the
// stand-in's device setting, and its process runs while it is on.
class VirtualRealPhone : public testing::RealKindPhone, public AssistiveTouchSwitching {
public:
    VirtualRealPhone(std::shared_ptr<DeviceEngine> engine, std::filesystem::path settings)
        : RealKindPhone(std::move(engine)), settings_(std::move(settings)) {}

    std::vector<bool> switches() const {
        std::lock_guard guard(mutex_);
        return switches_;
    }
    bool isOn() const {
        const auto saved = paths::readContents(settings_);
        if (!saved) return false;
        const auto json = nlohmann::json::parse(*saved, nullptr, false);
        return json.is_object() && json.value("assistiveTouch", false);
    }

    // AssistiveTouchSwitching.
    void setAssistiveTouch(bool on) override {
        {
            std::lock_guard guard(mutex_);
            switches_.push_back(on);
        }
        nlohmann::json settings = nlohmann::json::object();
        if (const auto saved = paths::readContents(settings_)) {
            auto json = nlohmann::json::parse(*saved, nullptr, false);
            if (json.is_object()) settings = json;
        }
        settings["assistiveTouch"] = on;
        const auto written = settings_.string() + ".new";
        std::ofstream(written) << settings.dump();
        std::filesystem::rename(written, settings_);
    }
    std::optional<std::string> language() override { return "en-US"; }
    std::vector<UIElementInfo> screenText(const std::vector<std::string>& languages) override {
        inner()->settle();
        auto picture = inner()->surface()->snapshot();
        if (!picture) throw TolvaneError("No video yet");
        return TextRecognizer::shared().elements(picture, inner()->screenSize(), false, languages);
    }

    // What differs from the simulator engine: AssistiveTouch's process.
    std::vector<DeviceProcess> processes() override {
        std::vector<DeviceProcess> list{{1, "SpringBoard", std::nullopt, false, std::nullopt}};
        if (isOn()) list.push_back({2, "assistivetouchd", std::nullopt, false, std::nullopt});
        return list;
    }

private:
    std::filesystem::path settings_;
    mutable std::mutex mutex_;
    std::vector<bool> switches_;
};

class ShakeOnAVirtualPhone : public ::testing::Test {
protected:
    testing::StandInSimulators sims;
    std::string udid = sims.create("Shaken Phone");
    std::unique_ptr<testing::SimHomeAgentHost> host;
    std::shared_ptr<DeviceEngine> engine;
    DeviceRecord record;

    void SetUp() override {
        sims.boot(udid);
        host = std::make_unique<testing::SimHomeAgentHost>();
        engine = host->engineOnceListed(udid);
        ASSERT_NE(engine, nullptr);
        record = *host->registry().device(udid);
        sims.run({"simctl", "launch", udid, shakeTestApp});
        ASSERT_TRUE(testing::waitUntil([&] { return shows("counter"); }, 20s));
        // The app's picture has reached the mirror once two pictures in a row agree.
        std::shared_ptr<const RGBAImage> last;
        ASSERT_TRUE(testing::waitUntil([&] {
            auto now = engine->surface()->snapshot();
            const bool steady = last && now && AssistiveTouchShake::changedRegions(*last, *now, engine->screenSize()).empty();
            last = std::move(now);
            return steady;
        }, 20s));
    }
    void TearDown() override {
        engine.reset();
        host.reset();
        sims.shutdown(udid);
    }

    // Whether the floating button shows on the picture now and not on `before`.
    bool buttonAppeared(const std::shared_ptr<const RGBAImage>& before) {
        const auto now = engine->surface()->snapshot();
        return before && now && AssistiveTouchShake::buttonRegion(*before, *now, engine->screenSize());
    }

    // Taps the alert's OK and waits until the alert is gone.
    void dismissShaken() {
        const auto tree = engine->accessibilityTree(true);
        for (const auto& node : tree.nodes)
            if (node.label == "OK" && node.tapPoint())
                engine->tap(tree.touchPoint(*node.tapPoint(), engine->orientationTurns(), engine->screenSize()));
        ASSERT_TRUE(testing::waitUntil([&] { return !shows("Shaken"); }, 10s));
    }

    bool shows(const std::string& label) { return testing::engineShows(*engine, label); }
};

TEST_F(ShakeOnAVirtualPhone, TheSimulatorsShakeReachesTheAppInFront) {
    std::vector<std::string> shaken;
    auto heard = NotificationCenter::defaultCenter().addObserver(
        std::string(NotificationName::deviceShaken),
        [&](const Notification& n) { shaken.push_back(n.userInfo.at("udid")); });
    ASSERT_FALSE(shows("Shaken"));
    EXPECT_EQ(TolvaneTools::shake(record, *engine), std::nullopt);
    EXPECT_EQ(shaken, std::vector<std::string>{udid});
    EXPECT_TRUE(testing::waitUntil([&] { return shows("Shaken"); }, 10s)) << "the app's alert";
}

TEST_F(ShakeOnAVirtualPhone, ARealPhonesShakeGoesThroughAssistiveTouchsMenuOnTheScreen) {
    VirtualRealPhone phone(engine, sims.home() / "devices" / udid / "settings.json");
    std::vector<std::string> shaken;
    auto heard = NotificationCenter::defaultCenter().addObserver(
        std::string(NotificationName::deviceShaken),
        [&](const Notification& n) { shaken.push_back(n.userInfo.at("udid")); });

    const auto before = engine->surface()->snapshot();
    EXPECT_EQ(TolvaneTools::shake(record, phone), std::nullopt);
    EXPECT_EQ(phone.switches(), (std::vector<bool>{true, false}));
    EXPECT_EQ(shaken, std::vector<std::string>{udid});
    EXPECT_TRUE(testing::waitUntil([&] { return shows("Shaken"); }, 10s)) << "the app's alert";
    EXPECT_FALSE(phone.isOn());
    dismissShaken();
    EXPECT_FALSE(buttonAppeared(before)) << "its button went away";
}

TEST_F(ShakeOnAVirtualPhone, AssistiveTouchFoundOnStaysOnAfterTheShake) {
    VirtualRealPhone phone(engine, sims.home() / "devices" / udid / "settings.json");
    const auto before = engine->surface()->snapshot();
    phone.setAssistiveTouch(true);
    ASSERT_TRUE(testing::waitUntil([&] { return buttonAppeared(before); }, 10s));

    EXPECT_EQ(TolvaneTools::shake(record, phone), std::nullopt);
    EXPECT_EQ(phone.switches(), (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(phone.isOn());
    EXPECT_TRUE(testing::waitUntil([&] { return shows("Shaken"); }, 10s));
    dismissShaken();
    EXPECT_TRUE(buttonAppeared(before)) << "its button is back";
}

}  // namespace
}  // namespace tolvane
