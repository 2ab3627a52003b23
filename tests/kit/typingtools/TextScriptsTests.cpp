// Judging whether keys came out in another script, pasting through the
// device clipboard, and the advice that says so.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devices/DeviceRecord.h"
#include "foundation/TolvaneError.h"
#include "support/TypingEngine.h"
#include "TestKeyboardLayouts.h"
#include "typingtools/TextScripts.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// The events are copied while the engine's lock is held, so the caller compares a snapshot.
// Pairing each code with its direction lets one comparison check keys, order and releases.
std::vector<std::pair<std::uint16_t, bool>> keyEvents(TypingEngine& engine) {
    auto held = engine.lock();
    std::vector<std::pair<std::uint16_t, bool>> all;
    for (const auto& key : engine.keys) all.emplace_back(key.keyCode, key.isDown);
    return all;
}

// Letters the layout has no key for don't count as evidence. On the U.S. layout "привет" has no
// keys, so seeing it again gives no script, while "абв" shows а and б, which were never typed, and
// gives Cyrillic.
TEST(TextScripts, KeysThatCameOutInAnotherScriptAreToldByWhatTheFieldShows) {
    struct Case {
        const char* what;
        const char* typed;
        const char* shown;
        const KeyboardLayout* layout;
        // Empty when the keys came out as meant or the letters shown can't tell.
        std::optional<std::string> script;
    };
    const auto& us = KeyboardLayout::us();
    // The "сafé" shown starts with a Cyrillic с: with é taken out, one letter of three is
    // Cyrillic, too few to name a script.
    const Case cases[] = {
        {"Latin keys came out Cyrillic", "hello", "руддщ", &us, "Cyrillic"},
        {"Latin keys came out Greek", "hello", "ηελλο", &us, "Greek"},
        {"as typed", "hello", "hello", &us, std::nullopt},
        {"text already in the field", "hi", "Dear руддщ", &us, "Cyrillic"},
        {"every letter shown came without keys", "привет", "привет", &us, std::nullopt},
        {"letters left after those without keys", "привет", "абв", &us, "Cyrillic"},
        {"keyless é taken out, the rest mostly Latin", "café", "сafé", &withoutAccents(), std::nullopt},
        {"é has a key on the U.S. layout", "é", "é", &us, std::nullopt},
        {"no letters", "123", "123", &us, std::nullopt},
        {"nothing shown", "hello", "", &us, std::nullopt},
        {"keys meant for Cyrillic letters", "мир", "μιρ", &cyrillicKeys(), std::nullopt},
        {"keys meant for Latin letters, some typed another way", "hi мир", "ηι мир", &us, "Greek"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Shown text goes first, then typed; both are strings, so swapping them would still
        // compile.
        EXPECT_EQ(TolvaneTools::otherScript(c.shown, c.typed, *c.layout), c.script);
    }
}

TEST(TextScripts, PastingPutsTheTextOnThePasteboardAndPressesCommandV) {
    TypingEngine engine;
    engine.setField({});
    TolvaneTools::pasteThroughClipboard("Ünïcode ✓", engine);
    EXPECT_EQ(engine.pasteboardText, "Ünïcode ✓");
    EXPECT_EQ(engine.field().text, "Ünïcode ✓");
    // Command (55) has to enclose V (9) on both sides, or V would type a letter instead of
    // pasting.
    EXPECT_EQ(keyEvents(engine), (std::vector<std::pair<std::uint16_t, bool>>{{55, true}, {9, true}, {9, false}, {55, false}}));
}

TEST(TextScripts, APasteboardThatCantBeSetPressesNothing) {
    // The engine interface's own pasteboard: there is none.
    class NoClipboard : public TypingEngine {
    public:
        // The qualified call skips TypingEngine's own version, so setting the pasteboard throws.
        void setPasteboard(const std::string& text) override { DeviceEngine::setPasteboard(text); }
    };
    NoClipboard engine;
    try {
        TolvaneTools::pasteThroughClipboard("secret", engine);
        // FAIL returns from the test, so the checks below run only after the error was caught.
        FAIL() << "the paste went on";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "The clipboard isn't available for Test Phone");
    }
    // Pressing Command-V after a failed set would paste whatever the clipboard held before.
    EXPECT_TRUE(keyEvents(engine).empty());
    EXPECT_EQ(engine.field().text, "");
}

TEST(TextScripts, TheAdviceSaysWhatHappenedAndWhatComesNext) {
    const auto error = TolvaneTools::otherScriptAdvice("Cyrillic", DeviceRecord{"UDID-1", "Anna's iPhone"});
    const std::string expected =
        "The text came out in Cyrillic letters: the app reads keys with the keyboard it had when it got its first "
        "one. Delete them and try again: Tolvane now sends text to Anna's iPhone through its clipboard (iOS may ask "
        "to allow the paste).";
    EXPECT_EQ(error.message(), expected);
    EXPECT_EQ(error.localizedMessage(), expected);
    EXPECT_EQ(error.code(), std::nullopt);
    // Unset differs from false, which refusals made before any key carry; here keys have already
    // typed something.
    EXPECT_EQ(error.inputSent(), std::nullopt);
}

}  // namespace
