// Typing on a booted virtual Apple Watch through the simulator engine: the
// watch's own keyboard is read from its accessibility tree and its keys are
// tapped; what the field ends up holding is what the watch itself reports.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "EngineTestSupport.h"
#include "foundation/TolvaneError.h"
#include "typingtools/WatchKeyboard.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

class WatchKeyboardOnAVirtualWatch : public testing::VirtualSimulatorEngine {
protected:
    WatchKeyboardOnAVirtualWatch() : VirtualSimulatorEngine(SimulatorPlatform::watchOS) {}

    void SetUp() override {
        bootLive("Wrist", testing::StandInSimulators::watch, testing::StandInSimulators::watchOSRuntime,
                 "Apple Watch");
        sims.run({"simctl", "launch", udid, "com.vantorel.tolvane.testapp"});
        ASSERT_TRUE(testing::waitUntil([&] { return element("message").has_value(); }, 10s));
    }

    std::optional<SimulatorAccessibility::Element> element(const std::string& name) {
        return testing::findElement([&] { return SimulatorAccessibility::read(*device, false); }, name);
    }

    // Taps the message field; the keyboard sheet shows its Done button.
    void openKeyboard() {
        const auto field = element("message");
        ASSERT_TRUE(field && field->frame);
        const auto size = engine->screenSize();
        engine->tap({field->frame->midX() / size.width, field->frame->midY() / size.height});
        ASSERT_TRUE(testing::waitUntil([&] { return element("Done").has_value(); }, 10s));
    }

    std::pair<std::string, std::optional<std::string>> type(const std::string& text, bool clear, bool submit) {
        return WatchKeyboard::type(text, clear, submit, engine->device(), engine);
    }
};

TEST_F(WatchKeyboardOnAVirtualWatch, TypesAcrossLayersAndShiftThenDoneClosesTheKeyboard) {
    openKeyboard();
    // A capital, the 123 layer, the space bar and the #+= layer.
    const std::string text = "Hi, 7\xE2\x82\xAC";
    EXPECT_EQ(type(text, false, true), (std::pair<std::string, std::optional<std::string>>{text + "\n", std::nullopt}));
    ASSERT_TRUE(testing::waitUntil([&] { return !element("Done"); }, 10s));
    EXPECT_EQ(element("message")->value, text);

    // Cleared and typed again, without Done: the keyboard stays.
    openKeyboard();
    EXPECT_EQ(type("ok", true, false).first, "ok");
    EXPECT_TRUE(element("Done").has_value());
    const auto shown = element("watch-keyboard-text");
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->value, "ok");
}

TEST_F(WatchKeyboardOnAVirtualWatch, WithoutTheKeyboardNothingIsTapped) {
    try {
        type("a", false, false);
        ADD_FAILURE() << "typed";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(),
                  "No keyboard shows on Wrist: tap the text field first, and pick the keyboard if it opened Scribble "
                  "or dictation (Change input method). A watch types on its own keyboard: Series 7 and later, and "
                  "Ultra, have one.");
    }
    EXPECT_EQ(element("message")->value.value_or(""), "");
}

}  // namespace
}  // namespace tolvane
