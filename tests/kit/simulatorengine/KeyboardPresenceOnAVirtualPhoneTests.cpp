// Keyboard presence on a virtual iPhone: its engine can't tell by itself, so
// the phone's own accessibility reading says whether the keyboard is up.
#include <gtest/gtest.h>

#include <chrono>

#include "EngineTestSupport.h"
#include "tools/KeyboardPresence.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

class KeyboardPresenceOnAVirtualPhone : public testing::VirtualPhoneEngine {
protected:
    void SetUp() override {
        bootLive("Keyboard Phone");
        openTestApp();
    }
    bool nameFocused() { return element("name")->isFocused; }
    bool keyboardShows(bool shown) {
        return testing::waitUntil([&] { return TolvaneTools::keyboardShown(engine) == shown; }, 10s);
    }
};

TEST_F(KeyboardPresenceOnAVirtualPhone, TheKeyboardShowsWhileTheNameFieldHasTheFocus) {
    EXPECT_EQ(engine->isKeyboardShown(), std::nullopt);
    EXPECT_FALSE(TolvaneTools::keyboardShown(engine));

    focusNameField();
    EXPECT_TRUE(keyboardShows(true));

    // Return ends the editing and the keyboard goes.
    engine->type("\n");
    ASSERT_TRUE(testing::waitUntil([&] { return !nameFocused(); }, 10s));
    EXPECT_TRUE(keyboardShows(false));
}

}  // namespace
}  // namespace tolvane
