// type_text through its handler, and the typing stage's choice of path and
// its plain step, on an engine whose one field takes keys as a device does.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "android/AndroidEditSize.h"
#include "devices/DeviceRecord.h"
#include "foundation/TolvaneError.h"
#include "kit/accessibility/TreeFixtures.h"
#include "mcp/MCPAgent.h"
#include "mcp/MCPCall.h"
#include "support/FakeAgentHost.h"
#include "support/RecordingAndroidBackend.h"
#include "support/TypingEngine.h"
#include "toolbase/ToolListings.h"
#include "toolbase/ToolRows.h"
#include "typing/KeyboardLayout.h"
#include "typing/TypingPace.h"
#include "typingtools/TypedField.h"
#include "typingtools/TypeIntoField.h"
#include "typingtools/TypingHandlers.h"
#include "typingtools/TypingLimits.h"

using namespace tolvane;
using nlohmann::json;
namespace tt = tolvane::TolvaneTools;
namespace tst = tolvane::testing;

namespace {

// Key events as "<code>+" (down) and "<code>-" (up).
std::vector<std::string> typeTextKeyEvents(tst::TypingEngine& engine) {
    auto held = engine.lock();
    std::vector<std::string> events;
    for (const auto& key : engine.keys) events.push_back(std::to_string(key.keyCode) + (key.isDown ? "+" : "-"));
    return events;
}

// Command-A with the key given, then Delete.
std::vector<std::string> selectAllAndDelete(const std::string& aKey) {
    return {"55+", aKey + "+", aKey + "-", "55-", "51+", "51-"};
}

tst::TypingEngine::Field typeTextField(const std::string& text) {
    tst::TypingEngine::Field field;
    field.text = text;
    return field;
}

// A simulator engine whose typing fails.
struct FailingTypingEngine : tst::TypingEngine {
    using TypingEngine::TypingEngine;
    void type(const std::string&) override { throw TolvaneError("Input isn't ready on Typist yet"); }
    using TypingEngine::type;
};

class TypeTextToolTest : public ::testing::Test {
protected:
    void use(std::shared_ptr<tst::TypingEngine> typing) {
        engine = std::move(typing);
        host->records = {device};
        host->selected = device.udid.text();
        host->engines = {{device.udid.text(), engine}};
    }
    void SetUp() override { use(std::make_shared<tst::TypingEngine>(device)); }

    std::vector<MCPContent> run(const json& arguments) {
        auto call = std::make_shared<MCPCall>(std::nullopt, false);
        return MCPAgent::withCurrent(
            agent, [&] { return MCPCall::withCurrent(call, [&] { return tt::typeTextTool(arguments, context); }); });
    }

    DeviceRecord device = tst::bootedPhoneRecord("TYPIST-1", "Typist");
    // A layout an earlier test routed to this device would otherwise still
    // be its own (the limits count keys on it): the memory is the process's.
    tst::FreshKeyboardMemory memory{device.udid.text()};
    std::shared_ptr<tst::FakeAgentHost> host = std::make_shared<tst::FakeAgentHost>();
    std::shared_ptr<tt::Listings> listings = std::make_shared<tt::Listings>();
    tt::ToolContext context{host, listings, {}};
    std::shared_ptr<MCPAgent> agent = std::make_shared<MCPAgent>();
    std::shared_ptr<tst::TypingEngine> engine;
};

// The simulator's keyboard route can't be read, so the plain step types:
// what the device got, the field it changed and the count the answer gives.
TEST_F(TypeTextToolTest, AnswersCountWhatWasSentAsTheUserSeesIt) {
    struct Case {
        const char* name;
        json arguments;
        std::string before;
        std::string answer;
        std::vector<std::string> typed;
        std::string after;
        bool emptied;
    };
    const Case cases[] = {
        {"no arguments", json::object(), "kept", "Typed 0 characters.", {}, "kept", false},
        {"submit", {{"text", "abc"}, {"submit", true}}, "", "Typed 4 characters.", {"abc\n"}, "abc", false},
        {"an emoji with a skin tone", {{"text", "\U0001F44D\U0001F3FD"}}, "", "Typed 1 characters.",
         {"\U0001F44D\U0001F3FD"}, "\U0001F44D\U0001F3FD", false},
        {"a combining accent", {{"text", "Cafe\u0301"}}, "", "Typed 4 characters.", {"Cafe\u0301"}, "Cafe\u0301",
         false},
        {"a carriage return before submit's line feed", {{"text", "a\r"}, {"submit", true}}, "",
         "Typed 3 characters.", {"a\r\n"}, "a\r", false},
        {"clear alone", {{"clear", true}}, "old", "Cleared the field.", {}, "", true},
        {"clear and a text", {{"clear", true}, {"text", "new"}}, "old",
         "Cleared the field and typed 3 characters.", {"new"}, "new", true},
        {"mistyped flags take their defaults", {{"text", "x"}, {"clear", "yes"}, {"submit", "true"}}, "o",
         "Typed 1 characters.", {"x"}, "ox", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use(std::make_shared<tst::TypingEngine>(device));
        host->acted.clear();
        engine->setField(typeTextField(c.before));
        const auto contents = run(c.arguments);
        ASSERT_EQ(contents.size(), 1u);
        EXPECT_EQ(contents[0].text, c.answer);
        EXPECT_EQ(engine->typedTexts, c.typed);
        EXPECT_EQ(engine->field().text, c.after);
        EXPECT_EQ(typeTextKeyEvents(*engine), c.emptied ? selectAllAndDelete("0") : std::vector<std::string>{});
        EXPECT_EQ(host->acted, std::vector<std::string>{device.udid.text()});
    }
}

TEST_F(TypeTextToolTest, ThenAddsTheScreenAfterTheAnswer) {
    const auto contents = run({{"text", "hi"}, {"then", "elements"}});
    ASSERT_EQ(contents.size(), 2u);
    EXPECT_EQ(contents[0].text, "Typed 2 characters.");
    EXPECT_NE(contents[1].text.find("TextField"), std::string::npos) << contents[1].text;
}

// A simulator with a keys route types with verification, whose note
// follows the count.
TEST_F(TypeTextToolTest, TheVerifiedPathsNoteFollowsTheCount) {
    engine->route = KeyboardRoute{KeyboardRoute::Keys{KeyboardLayout::us(), true, std::nullopt}};
    engine->tree = [] { return tst::treeWith("still loading", true); };
    const auto contents = run({{"text", "abc"}, {"submit", true}});
    ASSERT_EQ(contents.size(), 1u);
    EXPECT_EQ(contents[0].text,
              "Typed 4 characters. Not checked: Typist was still describing its screen after 3 s, so Tolvane couldn't "
              "read the field back. Take a screenshot to check the field.");
    EXPECT_EQ(engine->field().text, "abc");
    EXPECT_EQ(engine->returns, 1);
}

TEST_F(TypeTextToolTest, AFailedTypingIsStillTheAgentsActionAndADeviceNotFoundIsNot) {
    use(std::make_shared<FailingTypingEngine>(device));
    try {
        run({{"text", "abc"}});
        ADD_FAILURE() << "the typing failed";
    } catch (const TolvaneError& e) {
        EXPECT_EQ(e.message(), "Input isn't ready on Typist yet");
    }
    EXPECT_EQ(host->acted, std::vector<std::string>{device.udid.text()});

    host->acted.clear();
    EXPECT_THROW(run({{"text", "abc"}, {"device", "Nowhere Phone"}}), TolvaneError);
    EXPECT_TRUE(host->acted.empty());
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// Either typing tool, on the device the fixture holds: type_text into the
// focused field, fill into a field it taps by point.
enum class TypingTool { typeText, fill };

std::vector<MCPContent> runTypingTool(TypingTool tool, const std::string& text, const tt::ToolContext& context,
                                      const std::shared_ptr<MCPAgent>& agent) {
    auto call = std::make_shared<MCPCall>(std::nullopt, false);
    return MCPAgent::withCurrent(agent, [&] {
        return MCPCall::withCurrent(call, [&] {
            if (tool == TypingTool::typeText) return tt::typeTextTool({{"text", text}}, context);
            return tt::fill({{"x", 195}, {"y", 140}, {"text", text}}, context);
        });
    });
}

// What one call of either tool takes: a text whose keys and pastes fit in
// the time a call may spend is typed, one character more (or more
// characters than any call types) is refused before a key goes out or the
// field is emptied or tapped, with the device's way to paste it instead.
TEST_F(TypeTextToolTest, BothToolsTypeWhatFitsInACallsTimeAndRefuseMoreBeforeAnyKey) {
    const auto& us = KeyboardLayout::us();
    const auto letters = charactersWithinBudget("a", us);
    const auto accented = charactersWithinBudget("\u00E9", us);
    ASSERT_EQ(letters, 1666u);
    ASSERT_EQ(accented, 555u);
    const std::string pasteThere =
        " Put it on the device's clipboard with set_clipboard and paste it into the field (press_key v with "
        "modifiers [command]), or type it in parts.";
    const auto tooSlow = [&](const std::string& tool, const std::string& seconds, const std::string& what) {
        return "Nothing was typed: Typist would take about " + seconds + " s to type this text (" + what +
               "), and one " + tool + " call types what takes at most 40 s, so that it answers before the agent's "
               "request times out." + pasteThere;
    };
    const auto tooLong = [&](const std::string& tool) {
        return "Nothing was typed: " + tool + " types at most 2000 characters in one call, and this text is longer." +
               pasteThere;
    };
    struct Case {
        const char* name;
        std::string text;
        std::size_t characters;
        std::function<std::string(const std::string& tool)> refusal;  // none: typed
    };
    const Case cases[] = {
        {"lower-case letters at the limit", repeated("a", letters), letters, nullptr},
        {"one letter more", repeated("a", letters + 1), 0,
         [&](const std::string& tool) { return tooSlow(tool, "41", "1667 keystrokes"); }},
        {"accented letters at the limit", repeated("\u00E9", accented), accented, nullptr},
        {"one accented letter more", repeated("\u00E9", accented + 1), 0,
         [&](const std::string& tool) { return tooSlow(tool, "41", "1112 keystrokes"); }},
        // Pasted in one round, whatever their number.
        {"emoji up to the most characters a call types", repeated("\U0001F600", 2000), 2000, nullptr},
        {"one emoji more", repeated("\U0001F600", 2001), 0, tooLong},
        // A paste round at each turn.
        {"\u00E9 and \u2713 by turns at the limit", repeated("\u00E9\u2713", 9), 18, nullptr},
        {"one turn more", repeated("\u00E9\u2713", 10), 0,
         [&](const std::string& tool) {
             return tooSlow(tool, "41", "20 keystrokes and 10 pastes of 4 s for characters no key types");
         }},
        {"20 MiB", std::string(20 << 20, 'a'), 0, tooLong},
    };
    for (const auto tool : {TypingTool::typeText, TypingTool::fill}) {
        const std::string toolName = tool == TypingTool::typeText ? "type_text" : "fill";
        for (const auto& c : cases) {
            SCOPED_TRACE(toolName + ": " + c.name);
            use(std::make_shared<tst::TypingEngine>(device));
            auto field = typeTextField("kept");
            field.focused = tool == TypingTool::typeText;
            engine->setField(field);
            host->acted.clear();
            if (!c.refusal) {
                const auto contents = runTypingTool(tool, c.text, context, agent);
                ASSERT_FALSE(contents.empty());
                const auto count = std::to_string(c.characters);
                EXPECT_EQ(contents[0].text, tool == TypingTool::typeText
                                                ? "Typed " + count + " characters."
                                                : "Filled (195, 140) with " + count + " characters.");
                EXPECT_EQ(engine->field().text, tool == TypingTool::typeText ? "kept" + c.text : c.text);
                continue;
            }
            try {
                runTypingTool(tool, c.text, context, agent);
                ADD_FAILURE() << "a text too long was typed";
            } catch (const TolvaneError& e) {
                EXPECT_EQ(e.message(), c.refusal(toolName));
            }
            EXPECT_TRUE(engine->typedTexts.empty());
            EXPECT_TRUE(typeTextKeyEvents(*engine).empty());
            EXPECT_EQ(engine->field().text, "kept");
            EXPECT_TRUE(host->acted.empty());
        }
    }
}

// Each Apple family counts its own paste round: a simulator waits for its
// keyboard after each paste (4 s a round), a real iPhone only looks for the
// paste prompt (1.5 s). \u00E9 and \u2713 by turns paste at each turn: the most
// turns a call types on each is typed, one more is refused before any key,
// naming that family's round.
TEST_F(TypeTextToolTest, EachAppleFamilyCountsItsOwnPasteRound) {
    const auto tooSlow = [](const std::string& seconds, const std::string& what) {
        return "Nothing was typed: Typist would take about " + seconds + " s to type this text (" + what +
               " for characters no key types), and one type_text call types what takes at most 40 s, so that it "
               "answers before the agent's request times out. Put it on the device's clipboard with set_clipboard "
               "and paste it into the field (press_key v with modifiers [command]), or type it in parts.";
    };
    struct Case {
        const char* name;
        EngineKind kind;
        std::size_t turns;
        std::string refusal;  // empty: typed
    };
    const Case cases[] = {
        {"a simulator at its limit", EngineKind::simulator, 9, ""},
        {"a simulator one turn over", EngineKind::simulator, 10, tooSlow("41", "20 keystrokes and 10 pastes of 4 s")},
        {"an iPhone at its limit", EngineKind::native, 26, ""},
        {"an iPhone one turn over", EngineKind::native, 27, tooSlow("42", "54 keystrokes and 27 pastes of 1.5 s")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto typing = std::make_shared<tst::TypingEngine>(device);
        typing->engineKind = c.kind;
        use(typing);
        engine->setField(typeTextField(""));
        host->acted.clear();
        const auto text = repeated("\u00E9\u2713", c.turns);
        if (c.refusal.empty()) {
            const auto contents = runTypingTool(TypingTool::typeText, text, context, agent);
            ASSERT_FALSE(contents.empty());
            EXPECT_EQ(contents[0].text, "Typed " + std::to_string(2 * c.turns) + " characters.");
            EXPECT_EQ(engine->field().text, text);
            continue;
        }
        try {
            runTypingTool(TypingTool::typeText, text, context, agent);
            ADD_FAILURE() << "typed past the call's time";
        } catch (const TolvaneError& e) {
            EXPECT_EQ(e.message(), c.refusal);
        }
        EXPECT_TRUE(engine->typedTexts.empty());
        EXPECT_TRUE(host->acted.empty());
    }
}

// Before Android 7.0 every character of a text is a key, sent at a pace: a
// text whose keys would run past a call's time is refused before the first,
// by either tool, with the phone's paste key.
TEST_F(TypeTextToolTest, AnAndroidPhoneThatTakesOnlyKeysIsRefusedATextItsKeysCantTypeInTime) {
    const auto pixel = tst::androidPhoneRecord("Pixel 9", 23);
    auto backend = std::make_shared<tst::RecordingAndroidBackend>();
    auto android = tst::engineOnRecorder(pixel, backend, AndroidSDK{});
    host->records = {pixel};
    host->selected = pixel.udid.text();
    host->engines = {{pixel.udid.text(), android}};
    const auto refusal = [](const std::string& tool) {
        return "Nothing was typed: Pixel 9 would take about 41 s to type this text (801 keystrokes), and one " + tool +
               " call types what takes at most 40 s, so that it answers before the agent's request times out. Put "
               "it on the device's clipboard with set_clipboard and paste it into the field (press_key v with "
               "modifiers [control]), or type it in parts.";
    };
    for (const auto tool : {TypingTool::typeText, TypingTool::fill}) {
        const std::string name = tool == TypingTool::typeText ? "type_text" : "fill";
        try {
            runTypingTool(tool, std::string(801, 'a'), context, agent);
            ADD_FAILURE() << name << " typed";
        } catch (const TolvaneError& e) {
            EXPECT_EQ(e.message(), refusal(name));
        }
    }
    EXPECT_TRUE(backend->messages().empty());
    EXPECT_TRUE(host->acted.empty());
    // The 800 keys a call's 40 s take pass; one more doesn't.
    EXPECT_NO_THROW(tt::requireTypeableInTime(std::string(800, 'a'), "type_text", pixel, *android));
    EXPECT_THROW(tt::requireTypeableInTime(std::string(801, 'a'), "type_text", pixel, *android), TolvaneError);
}

// The refusal names the paste key of the family the call means: Command on
// Apple devices, Control on Android; both when the device isn't known.
TEST_F(TypeTextToolTest, TheRefusalNamesTheFamilysPasteKey) {
    const auto android = tst::androidPhoneRecord("Pixel 9");
    host->records.push_back(android);
    struct Case {
        const char* name;
        std::optional<std::string> device;
        std::string key;
    };
    const Case cases[] = {
        {"a simulator", std::nullopt, "press_key v with modifiers [command]"},
        {"an Android phone", "Pixel 9", "press_key v with modifiers [control]"},
        {"a device not known", "Nowhere Phone",
         "press_key v with modifiers [command] on an Apple device, [control] on Android"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json arguments{{"text", repeated("a", tt::typeTextCharacterLimit + 1)}};
        if (c.device) arguments["device"] = *c.device;
        try {
            run(arguments);
            ADD_FAILURE() << "a text too long was typed";
        } catch (const TolvaneError& e) {
            EXPECT_NE(e.message().find("(" + c.key + ")"), std::string::npos) << e.message();
        }
    }
    EXPECT_TRUE(engine->typedTexts.empty());
}

TEST_F(TypeTextToolTest, ClearUsesTheKeyThatTypesAOnTheRoutedLayout) {
    const auto french = *KeyboardLayout::named("French");
    engine->deviceLayout = french;
    engine->route = KeyboardRoute{KeyboardRoute::Keys{french, true, std::nullopt}};
    engine->setField(typeTextField("vieux"));
    const auto contents = run({{"clear", true}});
    ASSERT_FALSE(contents.empty());
    EXPECT_EQ(contents[0].text, "Cleared the field.");
    EXPECT_EQ(typeTextKeyEvents(*engine), selectAllAndDelete("12"));
    EXPECT_EQ(engine->field().text, "");
}

// ---- The typing stage's paths ----------------------------------------------------------

DeviceRecord typingWatch() {
    DeviceRecord watch("WATCH-TYPIST", "Typist Watch");
    watch.deviceClass = "Watch";
    return watch;
}

TEST(TypeIntoField, TextsWithoutARouteOrWithNothingToDoTakeThePlainStep) {
    struct Case {
        const char* name;
        DeviceRecord device;
        EngineKind kind;
        bool composed;
        std::optional<KeyboardRoute> route;
        std::string text;
    };
    const auto us = KeyboardLayout::us();
    const Case cases[] = {
        {"a simulator whose route can't be read", tst::bootedPhoneRecord("STAGE-1", "Phone"), EngineKind::simulator,
         true, std::nullopt, "route?"},
        {"a simulator that doesn't route keyboards", tst::bootedPhoneRecord("STAGE-2", "Phone"),
         EngineKind::simulator, false, KeyboardRoute{KeyboardRoute::Keys{us, true, std::nullopt}}, "off"},
        {"an empty text on a routed simulator", tst::bootedPhoneRecord("STAGE-3", "Phone"), EngineKind::simulator,
         true, KeyboardRoute{KeyboardRoute::Keys{us, true, std::nullopt}}, ""},
        {"an empty text on a real iPhone", DeviceRecord("STAGE-4", "iPhone"), EngineKind::native, false,
         std::nullopt, ""},
        {"a watch with nothing to do", typingWatch(), EngineKind::simulator, false, std::nullopt, ""},
        {"an empty text on an Android phone", DeviceRecord("STAGE-5", "Pixel"), EngineKind::android, false,
         std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = std::make_shared<tst::TypingEngine>(c.device);
        engine->engineKind = c.kind;
        engine->composed = c.composed;
        engine->route = c.route;
        engine->tree = [] {
            ADD_FAILURE() << "the plain step reads no screen";
            return AccessibilityTree();
        };
        const auto result = tt::typeIntoField(c.text, false, false, std::nullopt, std::nullopt, c.device, engine);
        EXPECT_EQ(result, (tt::TypingResult{c.text, std::nullopt}));
        EXPECT_EQ(engine->typedTexts, c.text.empty() ? std::vector<std::string>{} : std::vector{c.text});
        EXPECT_TRUE(engine->keys.empty());
    }
}

// Android's typing isn't read back, but a reading before the keys tells
// when no text field has the cursor; when none changed after them either,
// the answer notes that they may have gone nowhere.
TEST(TypeIntoField, OnAndroidKeysThatNoFieldTookAreNoted) {
    const std::string nowhere = tt::keysWentNowhereNote();
    struct Case {
        const char* name;
        bool focused;
        bool clear;
        bool readingFails;
        std::optional<std::string> note;
        std::string after;
    };
    const Case cases[] = {
        {"a focused field", true, false, false, std::nullopt, "olddroid"},
        {"a focused field emptied", true, true, false, std::nullopt, "droid"},
        {"no focused field", false, false, false, nowhere, "old"},
        {"no reading", false, false, true, std::nullopt, "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DeviceRecord pixel("ANDROID-NOWHERE", "Pixel");
        auto engine = std::make_shared<tst::TypingEngine>(pixel);
        engine->engineKind = EngineKind::android;
        engine->composed = false;
        auto field = typeTextField("old");
        field.focused = c.focused;
        engine->setField(field);
        // A field without the cursor takes no keys.
        if (!c.focused) engine->accept = [](const std::string& text, const std::string&) { return text; };
        if (c.readingFails) engine->tree = []() -> AccessibilityTree { throw TolvaneError("No reading"); };
        const auto result = tt::typeIntoField("droid", c.clear, false, std::nullopt, std::nullopt, pixel, engine);
        EXPECT_EQ(result, (tt::TypingResult{"droid", c.note}));
        EXPECT_EQ(engine->typedTexts, std::vector<std::string>{"droid"});
        EXPECT_EQ(engine->field().text, c.after);
    }

    // Emptying needs the reading: without one the call fails before any key.
    const DeviceRecord pixel("ANDROID-UNREAD", "Pixel");
    auto engine = std::make_shared<tst::TypingEngine>(pixel);
    engine->engineKind = EngineKind::android;
    engine->tree = []() -> AccessibilityTree { throw TolvaneError("No reading"); };
    EXPECT_THROW(tt::typeIntoField("droid", true, false, std::nullopt, std::nullopt, pixel, engine), TolvaneError);
    EXPECT_TRUE(engine->keys.empty());
    EXPECT_TRUE(engine->typedTexts.empty());
}

namespace {

// A phone on which something else takes the cursor as the text is sent, and
// whose field then refuses the text for a reason of its own.
struct CursorTakenEngine : tst::TypingEngine {
    using TypingEngine::TypingEngine;
    bool takesCursor = true;
    void type(const std::string&) override {
        if (takesCursor) {
            auto field = this->field();
            field.focused = false;
            setField(field);
        }
        throw TolvaneError(std::string("Pixel's field takes this text only as keys, 2000 of them, which would take "
                                       "about 100 s."),
                           std::nullopt, false);
    }
};

}  // namespace

// A phone's refusal of the text while no field has the cursor any more says
// that the cursor went, the true cause; with the cursor still in the field
// the phone's own refusal stands.
TEST(TypeIntoField, OnAndroidARefusalAfterTheCursorWentSaysSo) {
    const std::string said = "Pixel's field takes this text only as keys, 2000 of them, which would take about 100 s.";
    for (const bool taken : {true, false}) {
        SCOPED_TRACE(taken ? "cursor taken" : "cursor stays");
        const DeviceRecord pixel("ANDROID-TAKEN", "Pixel");
        auto engine = std::make_shared<CursorTakenEngine>(pixel);
        engine->engineKind = EngineKind::android;
        engine->composed = false;
        engine->setField(typeTextField(""));
        engine->takesCursor = taken;
        try {
            tt::typeIntoField(std::string(2000, 'z'), false, false, std::nullopt, std::nullopt, pixel, engine);
            ADD_FAILURE() << "typed";
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.message(),
                      taken ? "No text field on Pixel has the cursor now (something else on the device took it, "
                              "another call's tap say, or the tap never gave it), so the text wasn't typed as asked; "
                              "the phone said: " + said + " Check the field with list_elements, then fill it again."
                            : said);
            EXPECT_EQ(error.inputSent(), false);
        }
    }
}

namespace {

// A phone whose keys, which come over the mirror's control channel, reach
// the field only by the time it is next read, while typed text goes in at
// once: nothing orders the two channels.
struct LateKeysEngine : tst::TypingEngine {
    using TypingEngine::TypingEngine;
    std::vector<KeyInput> waiting;
    void key(const KeyInput& input) override {
        auto held = lock();
        waiting.push_back(input);
    }
    AccessibilityTree accessibilityTree(bool current) override {
        deliver();
        return TypingEngine::accessibilityTree(current);
    }
    void deliver() {
        auto held = lock();
        const auto keys = std::move(waiting);
        waiting.clear();
        for (const auto& input : keys) TypingEngine::key(input);
    }
};

}  // namespace

// Emptying an Android field waits for the emptied field before the text
// goes in, so text that overtakes the select-all and Delete keys isn't
// deleted with the rest.
TEST(TypeIntoField, OnAndroidTheTextWaitsForTheEmptiedField) {
    const DeviceRecord pixel("ANDROID-LATE", "Pixel");
    auto engine = std::make_shared<LateKeysEngine>(pixel);
    engine->engineKind = EngineKind::android;
    engine->composed = false;
    engine->setField(typeTextField("Grace Hopper"));
    const auto result = tt::typeIntoField("Zo\u00EB", true, false, std::nullopt, std::nullopt, pixel, engine);
    EXPECT_EQ(result.sent, "Zo\u00EB");
    engine->deliver();
    EXPECT_EQ(engine->field().text, "Zo\u00EB");
}

namespace {

// The late-keys phone that counts its readings and reads an emptied field
// as Android does, its hint for its text.
struct HintShowingEngine : LateKeysEngine {
    using LateKeysEngine::LateKeysEngine;
    int readings = 0;
    AccessibilityTree accessibilityTree(bool current) override {
        {
            auto held = lock();
            ++readings;
        }
        return LateKeysEngine::accessibilityTree(current);
    }
};

}  // namespace

// An emptied Android field reads as its hint: the text goes in once the
// field reads so (the first reading after the keys, here), and a field that
// shows only its hint is empty already and takes no emptying keys.
TEST(TypeIntoField, OnAndroidAFieldShowingItsHintIsEmpty) {
    struct Case {
        const char* name;
        std::string before;
        bool emptied;
    };
    const Case cases[] = {
        {"a field with text", "Grace Hopper", true},
        {"a field showing its hint", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DeviceRecord pixel("ANDROID-HINT", "Pixel");
        auto engine = std::make_shared<HintShowingEngine>(pixel);
        engine->engineKind = EngineKind::android;
        engine->composed = false;
        auto field = typeTextField(c.before);
        field.placeholder = "Your name";
        field.hintAsText = true;
        engine->setField(field);
        const auto result = tt::typeIntoField("Zo\u00EB", true, false, std::nullopt, std::nullopt, pixel, engine);
        EXPECT_EQ(result.sent, "Zo\u00EB");
        engine->deliver();
        EXPECT_EQ(engine->field().text, "Zo\u00EB");
        EXPECT_EQ(typeTextKeyEvents(*engine), c.emptied ? selectAllAndDelete("0") : std::vector<std::string>{});
        // The reading before the keys, then one that finds the field emptied.
        EXPECT_EQ(engine->readings, c.emptied ? 2 : 1);
    }
}

// fill hands the typing stage the field it read just before its tap: a
// field that showed text there is emptied without reading the screen first,
// so the phone's screen is read once, to find the field emptied; one that
// showed none is read as before, to see whether it's empty still.
TEST(TypeIntoField, OnAndroidAFieldFillReadJustBeforeIsEmptiedWithOneReading) {
    struct Case {
        const char* name;
        std::string before;
        bool emptied;
    };
    const Case cases[] = {
        {"a field with text", "Grace Hopper", true},
        {"an empty field", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DeviceRecord pixel("ANDROID-FILL", "Pixel");
        auto engine = std::make_shared<HintShowingEngine>(pixel);
        engine->engineKind = EngineKind::android;
        engine->composed = false;
        engine->setField(typeTextField(c.before));
        // What fill's lookup read before its tap.
        std::optional<AccessibilityTree::Node> field;
        for (const auto& node : engine->accessibilityTree(true).nodes)
            if (node.isFocused) field = node;
        ASSERT_TRUE(field);
        engine->readings = 0;
        const auto result = tt::typeIntoField("Zo\u00EB", true, false, field, std::string("the Name field"), pixel,
                                              engine);
        EXPECT_EQ(result, (tt::TypingResult{"Zo\u00EB", std::nullopt}));
        engine->deliver();
        EXPECT_EQ(engine->field().text, "Zo\u00EB");
        EXPECT_EQ(typeTextKeyEvents(*engine), c.emptied ? selectAllAndDelete("0") : std::vector<std::string>{});
        EXPECT_EQ(engine->readings, 1);
    }
}

namespace {

// A phone whose field, once its emptying keys have erased it, still reads
// with its old text for two more readings (its readings lag its screen), and
// which notes, when the text comes, how many readings there have been since
// the field was erased and whether the last one showed it empty.
struct SlowlyEmptiedEngine : tst::TypingEngine {
    using TypingEngine::TypingEngine;
    static constexpr int staleReadings = 2;
    std::string staleText;
    int staleLeft = 0;
    int readingsSinceErased = -1;  // -1: not erased yet
    bool lastReadingEmpty = false;
    std::optional<int> readingsWhenTyped;
    bool emptyWhenTyped = false;

    void key(const KeyInput& input) override {
        auto held = lock();
        const auto before = field().text;
        TypingEngine::key(input);
        if (!before.empty() && field().text.empty()) {
            staleText = before;
            staleLeft = staleReadings;
            readingsSinceErased = 0;
        }
    }
    AccessibilityTree accessibilityTree(bool current) override {
        auto held = lock();
        auto tree = TypingEngine::accessibilityTree(current);
        if (readingsSinceErased >= 0) ++readingsSinceErased;
        for (auto& node : tree.nodes) {
            if (node.objectID != "field") continue;
            if (staleLeft > 0) node.value = staleText;
            lastReadingEmpty = !node.value || node.value->empty();
        }
        if (staleLeft > 0) --staleLeft;
        return tree;
    }
    void type(const std::string& text) override {
        auto held = lock();
        readingsWhenTyped = readingsSinceErased;
        emptyWhenTyped = lastReadingEmpty;
        TypingEngine::type(text);
    }
    using TypingEngine::type;
};

}  // namespace

// The text waits for a reading that shows the field emptied, however many
// readings that takes: here the third after the keys, with fill's field
// (read before its tap) and without it.
TEST(TypeIntoField, OnAndroidTheTextWaitsUntilAReadingShowsTheFieldEmpty) {
    struct Case {
        const char* name;
        bool fromFill;
    };
    const Case cases[] = {
        {"fill's field", true},
        {"no field read before", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DeviceRecord pixel("ANDROID-SLOW", "Pixel");
        auto engine = std::make_shared<SlowlyEmptiedEngine>(pixel);
        engine->engineKind = EngineKind::android;
        engine->composed = false;
        engine->setField(typeTextField("Grace Hopper"));
        std::optional<AccessibilityTree::Node> field;
        if (c.fromFill)
            for (const auto& node : engine->accessibilityTree(true).nodes)
                if (node.isFocused) field = node;
        const auto result = tt::typeIntoField("Zo\u00EB", true, false, field,
                                              c.fromFill ? std::optional<std::string>("the Name field") : std::nullopt,
                                              pixel, engine);
        EXPECT_EQ(result.sent, "Zo\u00EB");
        EXPECT_EQ(typeTextKeyEvents(*engine), selectAllAndDelete("0"));
        EXPECT_EQ(engine->readingsWhenTyped, SlowlyEmptiedEngine::staleReadings + 1);
        EXPECT_TRUE(engine->emptyWhenTyped);
        EXPECT_EQ(engine->field().text, "Zo\u00EB");
    }
}

// On Android a focused empty field is left alone (its emptying keys would
// do nothing), and a text too long for one edit is refused before anything
// is sent, when the field was to be emptied.
TEST(TypeIntoField, AndroidEmptiesOnlyAFieldWithTextAndRefusesTooLongATextFirst) {
    const std::string tooLong(androidEditLimit, 'x');
    struct Case {
        const char* name;
        std::string before;
        bool clear;
        std::string text;
        bool emptied;
        bool refused;
    };
    const Case cases[] = {
        {"an empty focused field", "", true, "new", false, false},
        {"a field with text", "old", true, "new", true, false},
        {"too long with clear", "old", true, tooLong, false, true},
        {"too long without clear", "old", false, tooLong, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DeviceRecord pixel("ANDROID-TYPIST", "Pixel");
        auto engine = std::make_shared<tst::TypingEngine>(pixel);
        engine->engineKind = EngineKind::android;
        engine->composed = false;
        engine->setField(typeTextField(c.before));
        try {
            // submit's line feed makes the too-long text one byte longer than an edit takes.
            tt::typeIntoField(c.text, c.clear, true, std::nullopt, std::nullopt, pixel, engine);
            EXPECT_FALSE(c.refused);
        } catch (const TolvaneError& e) {
            EXPECT_TRUE(c.refused) << e.message();
            EXPECT_EQ(e.message(), "That's too much text for one Android edit");
            EXPECT_EQ(e.code(), std::nullopt);
            EXPECT_EQ(e.inputSent(), false);
        }
        EXPECT_EQ(typeTextKeyEvents(*engine), c.emptied ? selectAllAndDelete("0") : std::vector<std::string>{});
        EXPECT_EQ(engine->typedTexts, c.refused ? std::vector<std::string>{} : std::vector{c.text + "\n"});
    }
}

TEST(TypeIntoField, TheFocusedFieldIsEmptyOnlyWhenItIsTheOneFocusedTextFieldWithoutAText) {
    struct Case {
        const char* name;
        const char* nodes;
        bool empty;
    };
    const Case cases[] = {
        {"no value", R"([{"y":"Application","l":"A","f":[0,0,390,844]},{"y":"TextField","fo":1,"f":[0,100,300,40]}])",
         true},
        {"the placeholder as value",
         R"([{"y":"SearchField","fo":1,"v":"Search","ph":"Search","f":[0,100,300,40]}])", true},
        {"a text", R"([{"y":"TextView","fo":1,"v":"notes","f":[0,100,300,40]}])", false},
        {"two focused fields",
         R"([{"y":"TextField","fo":1,"f":[0,100,300,40]},{"y":"SecureTextField","fo":1,"f":[0,200,300,40]}])",
         false},
        {"a focused button only", R"([{"y":"Button","fo":1,"l":"Go","f":[0,100,300,40]}])", false},
        {"nothing focused", R"([{"y":"TextField","f":[0,100,300,40]}])", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tst::ScriptedEngine engine;
        engine.tree = [nodes = std::string(c.nodes)] { return tst::treeFromJSON(nodes); };
        EXPECT_EQ(tt::focusedFieldIsEmpty(engine), c.empty);
    }

    tst::ScriptedEngine failing;
    failing.tree = []() -> AccessibilityTree { throw TolvaneError("No reading"); };
    EXPECT_THROW(tt::focusedFieldIsEmpty(failing), TolvaneError);
}

}  // namespace
