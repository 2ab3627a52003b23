/*
 * Checks how one piece typed from the Mac is judged by what the field shows after it. Each test
 * goes through typePiece, which calls typePieceAndRead; that types, calls back into afterTyping,
 * reads the field and may delete and type the piece again with a layout it learned. The subclasses
 * override afterTyping to change the layout between the keys and the verdict. The verdict shows in
 * the returned bool or the error thrown, and in the engine's keys, the log and the shared
 * KeyboardLayouts.
 */
#include "typingtools/PasteVerdicts.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/TolvaneError.h"
#include "kit/typingtools/MacTypingEngine.h"
#include "support/LoggedErrors.h"

namespace tolvane::testing {
namespace {

using TolvaneTools::typePieceAndRead;

// One piece typed from the Mac on the test iPhone and judged. The field
// shows what it takes at once, so no read-back waits; the process clock
// paces the few key presses.
class PasteVerdictTest : public ::testing::Test {
protected:
    bool typePiece(const std::string& piece, bool withTree) {
        // Read before any key goes out, so the tree holds the old text. Without it the verdict
        // can't tell what was in the field before the piece.
        const auto tree = withTree ? std::optional(engine->reading()) : std::nullopt;
        return typePieceAndRead(piece, std::nullopt, engine, [this](const std::string& typed) { afterTyping(typed); },
                                tree);
    }
    // Runs after each attempt, retypes included, so typedPieces holds one entry per attempt.
    // Overrides call this one first to keep that record.
    virtual void afterTyping(const std::string& typed) { typedPieces.push_back(typed); }
    int deletes() {
        auto held = engine->lock();
        // Counts key 51 going down only, so that a press with its release counts once.
        return int(std::count_if(engine->keys.begin(), engine->keys.end(),
                                 [](const KeyInput& key) { return key.keyCode == 51 && key.isDown; }));
    }
    KeyboardLayouts& layouts() { return KeyboardLayouts::shared(); }
    bool wasLogged(const std::string& line) {
        const auto lines = logged.lines();
        // The whole line has to match, the device's tag included, so a changed wording fails the
        // test.
        return std::find(lines.begin(), lines.end(), "[" + engine->device().logTag() + "] paste: " + line) !=
               lines.end();
    }
    const std::string& udid() const { return engine->device().udid.text(); }

    std::shared_ptr<MacTypingEngine> engine = std::make_shared<MacTypingEngine>();
    FreshKeyboardMemory memory{engine->device().udid.text()};
    LoggedInfo logged;
    std::vector<std::string> typedPieces;
};

TEST_F(PasteVerdictTest, ThePieceAsTypedConfirmsTheKeyboardOnlyWhenTheOldTextWasKnown) {
    // The field shows "abc" as typed, which is enough for success. With the old text unknown it
    // proves nothing about the keys, so neither the app nor the layout is confirmed.
    EXPECT_TRUE(typePiece("abc", false));
    EXPECT_FALSE(layouts().isChecked(42, udid()));
    EXPECT_FALSE(layouts().knownLayout(udid()));

    EXPECT_TRUE(typePiece("def", true));
    EXPECT_TRUE(layouts().isChecked(42, udid()));
    EXPECT_EQ(layouts().knownLayout(udid()), KeyboardLayout::us());
    EXPECT_EQ(deletes(), 0);
    EXPECT_EQ(typedPieces, (std::vector<std::string>{"abc", "def"}));
}

TEST_F(PasteVerdictTest, LearnsTheDevicesLayoutAndTypesThePieceAgain) {
    engine->deviceLayout = qwertzLayout();
    engine->setField(fieldShowing("hello "));
    // The old text is unknown: the retype's read-back learns it from what
    // the field showed, less what the first keys made.
    EXPECT_TRUE(typePiece("yes", false));
    EXPECT_EQ(engine->field().text, "hello yes");
    // Just the three characters of "zes" are deleted, so the "hello " that was there stays.
    EXPECT_EQ(deletes(), 3);
    EXPECT_EQ(layouts().layout(udid()), qwertzLayout());
    EXPECT_EQ(typedPieces, (std::vector<std::string>{"yes", "yes"}));
    EXPECT_TRUE(layouts().isChecked(42, udid()));
    EXPECT_TRUE(wasLogged("US's keys typed what German's do (the device's hardware keyboard layout): typing it "
                          "again with German's"));
}

// The layout becomes known after the keys went out but before they are judged, as if another
// typing had learned it meanwhile.
class LayoutKnownMeanwhileTest : public PasteVerdictTest {
protected:
    void afterTyping(const std::string& typed) override {
        PasteVerdictTest::afterTyping(typed);
        layouts().use(qwertzLayout(), udid());
    }
};

TEST_F(LayoutKnownMeanwhileTest, NothingIsRetypedWhenLearningKeepsTheLayout) {
    engine->deviceLayout = qwertzLayout();
    // The field shows "zes", which points to QWERTZ, but that is already the layout in use.
    // Learning changes nothing, so the piece isn't deleted or retyped and the call returns false.
    EXPECT_FALSE(typePiece("yes", true));
    EXPECT_EQ(deletes(), 0);
    EXPECT_EQ(typedPieces.size(), 1u);
    EXPECT_EQ(engine->field().text, "zes");
}

// A device whose layout turns between QWERTZ and AZERTY after every attempt:
// each read-back shows what another layout's keys make.
class ShiftingLayoutTest : public PasteVerdictTest {
protected:
    // The device changes after the characters are in the field. For "yaw", U.S. keys on QWERTZ
    // show "zaw"; the retype with QWERTZ keys then meets AZERTY and comes out wrong too.
    void afterTyping(const std::string& typed) override {
        PasteVerdictTest::afterTyping(typed);
        engine->deviceLayout = engine->deviceLayout == qwertzLayout() ? azertyLayout() : qwertzLayout();
    }
};

TEST_F(ShiftingLayoutTest, StopsLearningAfterTwoRetypes) {
    engine->deviceLayout = qwertzLayout();
    EXPECT_FALSE(typePiece("yaw", true));
    // The first attempt and two retypes make three, and each retype first deletes three
    // characters, hence six. Without a limit this device would keep the loop going.
    EXPECT_EQ(typedPieces.size(), 3u);
    EXPECT_EQ(deletes(), 6);
}

TEST_F(PasteVerdictTest, OtherInputSinceTypingLeavesTheFieldAsItIs) {
    engine->deviceLayout = qwertzLayout();
    // The other input arrives during the read-back. Deleting now could remove something that input
    // put there, so the wrong characters stay.
    engine->whenRead = [this] { engine->touchFromElsewhere(); };
    EXPECT_FALSE(typePiece("yes", true));
    EXPECT_EQ(deletes(), 0);
    EXPECT_EQ(engine->field().text, "zes");
    EXPECT_TRUE(wasLogged("US's keys typed what German's do (the device's hardware keyboard layout), but other "
                          "input went to the device since: left as it is"));

    // Keys in another script with other input since: nothing is saved.
    engine->deviceLayout = cyrillicLayout();
    engine->setField({});
    // Clears what the first half left, so a script found below could only come from this typing.
    layouts().forget(udid());
    // Returns false here, while the same keys without other input throw in the next test.
    EXPECT_FALSE(typePiece("hello", true));
    EXPECT_FALSE(layouts().otherScript(udid()));
}

TEST_F(PasteVerdictTest, KeysInAnotherScriptSwitchTheDeviceToTheClipboard) {
    engine->deviceLayout = cyrillicLayout();
    try {
        typePiece("hello", true);
        // Reached only if nothing was thrown. FAIL returns from the test, so the checks below
        // don't run on a wrong state.
        FAIL() << "typed on";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(),
                  "The text came out in Cyrillic letters: the app reads keys with the keyboard it had when it got its "
                  "first one. Delete them and try again: Tolvane now sends text to Test iPhone through its clipboard "
                  "(iOS may ask to allow the paste).");
    }
    // This record is what sends later texts through the clipboard. The characters already typed
    // stay, as the message leaves deleting them to the user.
    EXPECT_EQ(layouts().otherScript(udid()), "Cyrillic");
    EXPECT_TRUE(wasLogged("the keys came out in Cyrillic letters: left for the user, later pastes go through the "
                          "device's clipboard"));
    EXPECT_EQ(engine->field().text, "руддщ");
    EXPECT_EQ(deletes(), 0);
}

}  // namespace
}  // namespace tolvane::testing
