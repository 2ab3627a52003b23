// Keyboard presence on a virtual iPhone: its engine can't tell by itself, so
// the phone's own accessibility reading says whether the keyboard is up.
#include <gtest/gtest.h>

#include <chrono>

#include "EngineTestSupport.h"
#include "foundation/TolvaneError.h"
#include "typingtools/KeyboardPresence.h"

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
    // Whether the check comes to `shown`. A reading slower than the check's
    // three seconds (a busy machine) leaves the answer to text recognition,
    // which has no simulator picture to read in this build: such a try
    // counts as not yet.
    bool keyboardShows(bool shown) {
        return testing::waitUntil(
            [&] {
                try {
                    return TolvaneTools::keyboardShown(engine) == shown;
                } catch (const TolvaneError&) {
                    return false;
                }
            },
            30s);
    }
};

TEST_F(KeyboardPresenceOnAVirtualPhone, TheKeyboardShowsWhileTheNameFieldHasTheFocus) {
    EXPECT_EQ(engine->isKeyboardShown(), std::nullopt);
    EXPECT_TRUE(keyboardShows(false));

    focusNameField();
    EXPECT_TRUE(keyboardShows(true));

    // Return ends the editing and the keyboard goes.
    engine->type("\n");
    ASSERT_TRUE(testing::waitUntil([&] { return !nameFocused(); }, 10s));
    EXPECT_TRUE(keyboardShows(false));
}

}  // namespace
}  // namespace tolvane
