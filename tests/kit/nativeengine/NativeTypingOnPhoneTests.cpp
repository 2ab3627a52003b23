// Typing, pasting, the pasteboard, the keyboard toggle and the system
// gestures on the virtual iPhone through the real bridge, judged by what
// the device itself holds: the test app's name field, its pasteboard, its
// keyboard and the panels over its screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "EngineOnPhone.h"
#include "Refusal.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"
#include "engine/SystemGesture.h"
#include "nativeengine/NativeEngine.h"
#include "toolbase/ToolConstants.h"
#include "typingtools/KeyPresses.h"

namespace tolvane {
namespace {

using tolvane::testing::EngineOnPhone;
using nlohmann::json;

const std::string typingTestApp = "com.vantorel.tolvane.testapp";

json typingControl(const tolvane::testing::VirtualIPhone& phone, const std::string& command) {
    const auto answer = phone.control(command);
    EXPECT_EQ(answer.rfind("ok", 0), 0u) << command << ": " << answer;
    return answer.size() > 3 ? json::parse(answer.substr(3), nullptr, false) : json();
}

json typingScreen(const tolvane::testing::VirtualIPhone& phone) { return typingControl(phone, "screen"); }

// The element of the app's screen with that id; null when it isn't shown.
json shownElement(const json& screen, const std::string& id) {
    for (const auto& element : screen.value("elements", json::array()))
        if (element.value("id", "") == id) return element;
    return nullptr;
}

std::string fieldText(const tolvane::testing::VirtualIPhone& phone) {
    const auto field = shownElement(typingScreen(phone), "name");
    return field.is_object() ? field.value("value", "") : "<no field>";
}

std::string pasteboardText(const tolvane::testing::VirtualIPhone& phone) {
    const auto text = typingControl(phone, "pasteboard").value("text", json());
    return text.is_string() ? text.get<std::string>() : "<none>";
}

bool screenShows(const tolvane::testing::VirtualIPhone& phone, const std::function<bool(const json&)>& test) {
    return tolvane::testing::waitUntil([&] { return test(typingScreen(phone)); }, std::chrono::seconds(30));
}

// A live engine on the virtual iPhone with the test app in front and its
// name field focused (tapped through the device's control channel).
struct TypingPhone {
    EngineOnPhone on;

    TypingPhone() {
        on.engine->start();
        EXPECT_TRUE(on.waitLive()) << on.engine->status().message;
        // Taps are placed by the picture's size: the first one is in.
        EXPECT_TRUE(on.waitPicture());
        typingControl(on.phone, "launch " + typingTestApp);
        EXPECT_TRUE(screenShows(on.phone, [](const json& s) { return s.value("screen", "") == "app"; }));
    }

    void focusField() {
        const auto field = shownElement(typingScreen(on.phone), "name");
        ASSERT_TRUE(field.is_object());
        const auto& frame = field["frame"];
        const double x = frame[0][0].get<double>() + frame[1][0].get<double>() / 2;
        const double y = frame[0][1].get<double>() + frame[1][1].get<double>() / 2;
        typingControl(on.phone, "tap " + std::to_string(x) + " " + std::to_string(y));
        ASSERT_TRUE(screenShows(on.phone, [](const json& s) { return s.value("focused", json()) == "name"; }));
    }

    // The key calls made since `from`, as "<usage> down|up".
    std::vector<std::string> keysSince(std::size_t from) const {
        auto keys = on.bridge.calls("key ");
        keys.erase(keys.begin(), keys.begin() + std::ptrdiff_t(std::min(from, keys.size())));
        for (auto& key : keys) key = key.substr(4);
        return keys;
    }
};

TEST(NativeTypingOnPhone, TypesWhatHasKeysAndPastesTheRestWhereItStands) {
    TypingPhone p;
    p.focusField();
    typingControl(p.on.phone, "pasteboard-text Zo\u00EB");
    const std::size_t before = p.on.bridge.calls("key ").size();

    p.on.engine->type("Ab\U0001F600cD");
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return fieldText(p.on.phone) == "Ab\U0001F600cD"; },
                                            std::chrono::seconds(30)))
        << fieldText(p.on.phone);
    // The emoji went through the pasteboard, between the letters' keys:
    // Shift for the capitals, Command-V for the paste. The user's text is
    // back on the pasteboard afterwards.
    EXPECT_EQ(pasteboardText(p.on.phone), "Zo\u00EB");
    const std::vector<std::string> expected{
        "225 down", "4 down", "4 up", "225 up",                 // A
        "5 down", "5 up",                                       // b
        "227 down", "25 down", "25 up", "227 up",               // Command-V
        "6 down", "6 up",                                       // c
        "225 down", "7 down", "7 up", "225 up",                 // D
    };
    EXPECT_EQ(p.keysSince(before), expected);
}

// Accented letters go out as a dead key and the letter, the Option layer's
// own characters (ç, €) as one Option stroke.
TEST(NativeTypingOnPhone, AccentedAndOptionLettersAreTypedWithTheUSKeyboardsOptionKeys) {
    TypingPhone p;
    p.focusField();
    const auto changes = typingControl(p.on.phone, "pasteboard").value("changeCount", 0);
    p.on.engine->type("Zo\u00EB caf\u00E9 \u00F1 fa\u00E7ade \u20AC5");
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return fieldText(p.on.phone) == "Zo\u00EB caf\u00E9 \u00F1 fa\u00E7ade \u20AC5"; },
                                            std::chrono::seconds(30)))
        << fieldText(p.on.phone);
    // Nothing went through the pasteboard.
    EXPECT_EQ(typingControl(p.on.phone, "pasteboard").value("changeCount", 0), changes);
}

TEST(NativeTypingOnPhone, DashesQuotesAndOtherOptionCharactersAreTypedWithOptionHeld) {
    TypingPhone p;
    p.focusField();
    const auto changes = typingControl(p.on.phone, "pasteboard").value("changeCount", 0);
    const std::string text = "9\u20135 \u2014 \u201Cok\u201D\u2026 \u00B0 \u20AC";
    p.on.engine->type(text);
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return fieldText(p.on.phone) == text; }, std::chrono::seconds(30)))
        << fieldText(p.on.phone);
    // A real keyboard's keys typed them all: nothing went through the pasteboard.
    EXPECT_EQ(typingControl(p.on.phone, "pasteboard").value("changeCount", 0), changes);
}

TEST(NativeTypingOnPhone, TextEndingInCharactersWithoutKeysIsPastedAfterTheLastKey) {
    TypingPhone p;
    p.focusField();
    typingControl(p.on.phone, "pasteboard-text kept for later");
    p.on.engine->type("ok \u65E5\u672C");
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return fieldText(p.on.phone) == "ok \u65E5\u672C"; },
                                            std::chrono::seconds(30)))
        << fieldText(p.on.phone);
    EXPECT_EQ(pasteboardText(p.on.phone), "kept for later");
}

TEST(NativeTypingOnPhone, PastingWithoutTheKeyboardPutsThePasteboardBackAndPressesReturnPerLineEnd) {
    TypingPhone p;
    p.focusField();
    typingControl(p.on.phone, "pasteboard-text kept for later");
    const std::size_t before = p.on.bridge.calls("key ").size();

    p.on.engine->typeWithoutKeyboard("word\n\n");
    // The word is in, Return ended the editing, and the earlier text is back.
    EXPECT_TRUE(screenShows(p.on.phone, [](const json& s) {
        return shownElement(s, "name").value("value", "") == "word" && s.value("focused", json()).is_null();
    })) << typingScreen(p.on.phone).dump();
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return pasteboardText(p.on.phone) == "kept for later"; },
                                            std::chrono::seconds(30)));
    const std::vector<std::string> expected{"227 down", "25 down", "25 up", "227 up",
                                            "40 down", "40 up", "40 down", "40 up"};
    EXPECT_EQ(p.keysSince(before), expected);

    // A lone line end is Return alone: nothing is pasted.
    p.focusField();
    const auto changes = typingControl(p.on.phone, "pasteboard").value("changeCount", 0);
    const std::size_t again = p.on.bridge.calls("key ").size();
    p.on.engine->typeWithoutKeyboard("\n");
    EXPECT_EQ(p.keysSince(again), (std::vector<std::string>{"40 down", "40 up"}));
    EXPECT_TRUE(screenShows(p.on.phone, [](const json& s) { return s.value("focused", json()).is_null(); }));
    EXPECT_EQ(typingControl(p.on.phone, "pasteboard").value("changeCount", 0), changes);
}

TEST(NativeTypingOnPhone, APasteboardHoldingAnImageIsLeftWithThePastedText) {
    TypingPhone p;
    p.focusField();
    typingControl(p.on.phone, "pasteboard-screenshot");
    const auto held = p.on.engine->pasteboard();
    EXPECT_TRUE(held.imageType) << held.text.value_or("");

    p.on.engine->typeWithoutKeyboard("pasted");
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return fieldText(p.on.phone) == "pasted"; },
                                            std::chrono::seconds(30)))
        << fieldText(p.on.phone);
    EXPECT_EQ(pasteboardText(p.on.phone), "pasted");
    const auto types = typingControl(p.on.phone, "pasteboard")["items"][0]["types"];
    EXPECT_EQ(std::count(types.begin(), types.end(), "public.png"), 0) << types;
}

// The first message of an operation that fails, tried until it fails (at
// most five times): the paste question may show only after the check looked.
std::string firstFailureOf(const std::function<void()>& operation) {
    std::string failure = "(no failure)";
    for (int attempt = 0; attempt < 5 && failure == "(no failure)"; ++attempt)
        failure = tolvane::testing::errorMessage(operation);
    return failure;
}

TEST(NativeTypingOnPhone, IOSAskingToAllowThePasteIsToldAndNothingMoreIsTyped) {
    TypingPhone p;
    p.focusField();
    typingControl(p.on.phone, "paste-asks on");
    auto asking = [](const json& s) {
        return s.value("alert", json::object()).value("title", "").find("would like to paste from") != std::string::npos;
    };

    const auto typed = firstFailureOf([&] { p.on.engine->type("x😀"); });
    EXPECT_EQ(typed.rfind("Typed what a US keyboard can, but iOS is asking whether to allow pasting the rest (1 "
                          "characters a US keyboard can't type).",
                          0),
              0u)
        << typed;
    ASSERT_TRUE(asking(typingScreen(p.on.phone))) << typingScreen(p.on.phone).dump();
    // The user allows it: the app pastes what the pasteboard holds.
    typingControl(p.on.phone, "press Allow Paste");
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return fieldText(p.on.phone) == "x😀"; },
                                            std::chrono::seconds(30)))
        << fieldText(p.on.phone);

    // A whole paste that is asked about keeps the text on the pasteboard
    // for the app, and presses no Return.
    const auto pasted = firstFailureOf([&] { p.on.engine->typeWithoutKeyboard("s3cret\n"); });
    EXPECT_EQ(pasted.rfind("Pasted the text (6 characters) through the device's clipboard", 0), 0u) << pasted;
    EXPECT_EQ(pasteboardText(p.on.phone), "s3cret");
    typingControl(p.on.phone, "press Allow Paste");
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return fieldText(p.on.phone) == "x😀s3cret"; },
                                            std::chrono::seconds(30)))
        << fieldText(p.on.phone);
    EXPECT_EQ(typingScreen(p.on.phone).value("focused", json()), "name");
}

TEST(NativeTypingOnPhone, ThePasteboardIsSetAndReadOnTheDevice) {
    EngineOnPhone on;
    on.engine->start();
    ASSERT_TRUE(on.waitLive()) << on.engine->status().message;
    on.engine->setPasteboard("from the engine \u00E9");
    EXPECT_EQ(pasteboardText(on.phone), "from the engine \u00E9");

    typingControl(on.phone, "pasteboard-text set on the phone");
    const auto read = on.engine->pasteboard();
    EXPECT_EQ(read.text, "set on the phone");
    EXPECT_FALSE(read.imageType);
    EXPECT_FALSE(read.tooLarge);
}

// The way to paste that a refusal of too long a text gives: set_clipboard
// puts the text on the device's pasteboard, and press_key v with Command
// pastes it into the focused field.
TEST(NativeTypingOnPhone, TheClipboardAndCommandVPasteIntoTheFocusedField) {
    TypingPhone p;
    p.focusField();
    const std::string text = "pasted \u2713 \U0001F600";
    p.on.engine->setPasteboard(text);
    const auto v = TolvaneTools::keyUsage("v", *p.on.engine);
    ASSERT_TRUE(v);
    TolvaneTools::pressKey(*v, {TolvaneTools::modifierKeyCodes().at("command")}, 1, *p.on.engine);
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return fieldText(p.on.phone) == text; }, std::chrono::seconds(30)))
        << fieldText(p.on.phone);
}

TEST(NativeTypingOnPhone, TheKeyboardToggleHidesAndShowsTheOnScreenKeyboard) {
    TypingPhone p;
    p.focusField();
    ASSERT_EQ(typingScreen(p.on.phone).value("keyboard", false), true);
    p.on.engine->toggleOnScreenKeyboard();
    EXPECT_TRUE(screenShows(p.on.phone, [](const json& s) { return s.value("keyboard", true) == false; }));
    // Keys still type into the field while the keyboard is away.
    p.on.engine->type("hw");
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return fieldText(p.on.phone) == "hw"; },
                                            std::chrono::seconds(30)));
    p.on.engine->toggleOnScreenKeyboard();
    EXPECT_TRUE(screenShows(p.on.phone, [](const json& s) { return s.value("keyboard", false) == true; }));
    EXPECT_EQ(p.on.bridge.calls("button 12:184").size(), 4u);
}

TEST(NativeTypingOnPhone, SystemGesturesOpenThePanelsAndGoHome) {
    TypingPhone p;
    auto panelShown = [&](const std::string& name) {
        return screenShows(p.on.phone, [&](const json& s) { return s.value("panel", "") == name; });
    };
    auto appShown = [&] { return screenShows(p.on.phone, [](const json& s) { return s.value("screen", "") == "app"; }); };

    // Control Center over the app; its tree is Control Center's.
    p.on.engine->perform(SystemGesture::controlCenter);
    ASSERT_TRUE(panelShown("Control Center")) << typingScreen(p.on.phone).dump();
    const auto tree = p.on.engine->accessibilityTree(true);
    EXPECT_TRUE(tree.showsControlCenter()) << tree.listing(Size{1000, 2000}, {});
    // Home closes it over the app it covered.
    p.on.engine->perform(SystemGesture::goHome);
    EXPECT_TRUE(appShown()) << typingScreen(p.on.phone).dump();

    p.on.engine->perform(SystemGesture::notificationCenter);
    EXPECT_TRUE(panelShown("Notification Center")) << typingScreen(p.on.phone).dump();
    p.on.engine->perform(SystemGesture::goHome);
    EXPECT_TRUE(appShown());

    // The App Switcher is Home twice: from the app it goes to the Home Screen.
    const auto homes = p.on.bridge.calls("button 12:64 up").size();
    const auto started = std::chrono::steady_clock::now();
    p.on.engine->perform(SystemGesture::appSwitcher);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(120 + 2 * 80));
    EXPECT_EQ(p.on.bridge.calls("button 12:64 up").size(), homes + 2);
    EXPECT_TRUE(screenShows(p.on.phone, [](const json& s) { return s.value("screen", "") == "home"; }));

    // Spotlight from the Home Screen takes what is typed.
    p.on.engine->perform(SystemGesture::spotlight);
    ASSERT_TRUE(panelShown("Spotlight")) << typingScreen(p.on.phone).dump();
    p.on.engine->type("Tol");
    EXPECT_TRUE(screenShows(p.on.phone, [](const json& s) {
        for (const auto& element : s.value("elements", json::array()))
            if (element.value("value", "") == "Tol") return true;
        return false;
    })) << typingScreen(p.on.phone).dump();
    p.on.engine->perform(SystemGesture::goHome);
    EXPECT_TRUE(screenShows(p.on.phone, [](const json& s) { return s.value("screen", "") == "home"; }));

    // The Dock is the iPad's; nothing goes out for it.
    const auto touches = p.on.bridge.calls("touch").size();
    EXPECT_EQ(tolvane::testing::plainFailure([&] { p.on.engine->perform(SystemGesture::dock); }),
              "The Dock gesture is iPad-only");
    EXPECT_EQ(p.on.bridge.calls("touch").size(), touches);
}

TEST(NativeTypingOnPhone, ControlCenterShowsTheDevicesLockRotationAndItsToggleTurnsItOff) {
    TypingPhone p;
    typingControl(p.on.phone, "orientation-lock on");
    p.on.engine->perform(SystemGesture::controlCenter);
    ASSERT_TRUE(screenShows(p.on.phone, [](const json& s) { return s.value("panel", "") == "Control Center"; }));
    const auto tree = p.on.engine->accessibilityTree(true);
    const auto toggle = tree.rotationLockToggle();
    ASSERT_TRUE(toggle) << tree.listing(Size{1000, 2000}, {});
    EXPECT_EQ(toggle->isOn(), true);

    const auto result = p.on.engine->turnOffRotationLock(tree);
    EXPECT_TRUE(result == NativeEngine::LockRotationResult::turnedOff ||
                result == NativeEngine::LockRotationResult::tappedUnconfirmed)
        << rawValue(result);
    EXPECT_TRUE(tolvane::testing::waitUntil(
        [&] { return typingControl(p.on.phone, "orientation").value("locked", true) == false; },
        std::chrono::seconds(30)));
}

}  // namespace
}  // namespace tolvane
