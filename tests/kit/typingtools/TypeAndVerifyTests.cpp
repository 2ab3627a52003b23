// Typing with verification on an engine whose one field takes keys through
// the device's own layout: the layout or the paste chosen, the field read
// back, the app's layout learned and the text typed again, the repairs
// handed over to, and the notes and log lines that say what happened.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/DeviceRecord.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPErrorInfo.h"
#include "support/LoggedErrors.h"
#include "support/TypingEngine.h"
#include "typing/KeyboardLayout.h"
#include "typing/KeyboardLayouts.h"
#include "typingtools/TypeIntoField.h"

using namespace tolvane;
namespace tt = tolvane::TolvaneTools;
namespace tst = tolvane::testing;

namespace {

tst::TypingEngine::Field verifiedField(const std::string& type, bool focused, const std::string& text) {
    tst::TypingEngine::Field field;
    field.type = type;
    field.focused = focused;
    field.text = text;
    return field;
}

KeyboardRoute verifiedKeysRoute(const KeyboardLayout& layout, bool sure) {
    return KeyboardRoute{KeyboardRoute::Keys{layout, sure, std::nullopt}};
}

class TypeAndVerifyTest : public ::testing::Test {
protected:
    // A device of its own for every use: the learned layouts are the
    // process's.
    void fresh(KeyboardRoute route) {
        static std::atomic<int> devices{0};
        device = DeviceRecord("VERIFY-" + std::to_string(++devices), "Test Phone");
        engine = std::make_shared<tst::TypingEngine>(device);
        engine->route = std::move(route);
    }
    void SetUp() override { fresh(verifiedKeysRoute(KeyboardLayout::us(), true)); }

    tt::TypingResult type(const std::string& text, bool clear = false, bool submit = false) {
        return tt::typeAndVerify(text, clear, submit, std::nullopt, std::nullopt, device, engine, *engine,
                                 *engine->route);
    }
    std::string appKey() const { return device.udid.text() + "#" + std::to_string(engine->appPid); }
    std::string logged(const std::string& line) const { return "[" + device.logTag() + "] typing: " + line; }
    bool wasLogged(const std::string& line) const {
        const auto lines = info.lines();
        return std::find(lines.begin(), lines.end(), logged(line)) != lines.end();
    }
    // How many times the key went down.
    int pressed(std::uint16_t code) {
        auto held = engine->lock();
        return int(std::count_if(engine->keys.begin(), engine->keys.end(),
                                 [&](const KeyInput& key) { return key.keyCode == code && key.isDown; }));
    }

    DeviceRecord device{"VERIFY-0", "Test Phone"};
    std::shared_ptr<tst::TypingEngine> engine;
    tst::LoggedInfo info;
};

// Without a first reading nothing is read back; a late one says so, an
// engine that gives none says nothing, and Return still comes last.
TEST_F(TypeAndVerifyTest, WithoutAFirstReadingTheTextGoesInUncheckedAndReturnComesLast) {
    const std::string lateNote =
        "Not checked: Test Phone was still describing its screen after 3 s, so Tolvane couldn't read the field back. "
        "Take a screenshot to check the field.";
    struct Case {
        const char* name;
        bool late;
        bool submit;
        tt::TypingResult result;
    };
    const Case cases[] = {
        {"late", true, false, {"hey", lateNote}},
        {"late, with submit", true, true, {"hey\n", lateNote}},
        {"unavailable", false, false, {"hey", std::nullopt}},
        {"unavailable, with submit", false, true, {"hey\n", std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh(verifiedKeysRoute(KeyboardLayout::us(), true));
        if (c.late) engine->tree = [] { return tst::treeWith("stale", true); };
        else engine->tree = []() -> AccessibilityTree { throw TolvaneError("No reading"); };
        EXPECT_EQ(type("hey", false, c.submit), c.result);
        EXPECT_EQ(engine->field().text, "hey");
        EXPECT_EQ(engine->returns, c.submit ? 1 : 0);
        EXPECT_EQ(engine->typedTexts, c.submit ? std::vector<std::string>{"\n"} : std::vector<std::string>{});
        EXPECT_TRUE(engine->pastedTexts.empty()) << "typed with the route's sure keys";
    }
}

// A field that drops what it's given: the paste can't be repaired, and the
// report explains it with the reason it was pasted.
TEST_F(TypeAndVerifyTest, APasteTheFieldChangesFailsWithTheReasonItWasPasted) {
    fresh(KeyboardRoute{KeyboardRoute::Free{"Japanese"}});
    engine->accept = [](const std::string& text, const std::string& inserted) {
        std::string kept = text;
        for (char c : inserted)
            if (c != 'x') kept += c;
        return kept;
    };
    try {
        type("a-x-b", false, true);
        ADD_FAILURE() << "the field doesn't show the text";
    } catch (const MCPToolFailure& failure) {
        ASSERT_EQ(failure.content().size(), 1u);
        const std::string expected =
            " Tolvane pasted the text (Test Phone's keyboard is Japanese, which doesn't type a text as a keyboard's "
            "keys say), and the field shows something else: it changes what it's given (a formatter, a length "
            "limit) or the paste went elsewhere. Take a screenshot to see it.";
        const auto& content = failure.content()[0].text;
        ASSERT_GE(content.size(), expected.size()) << content;
        EXPECT_EQ(content.substr(content.size() - expected.size()), expected);
        EXPECT_EQ(failure.code(), ToolErrorCode::failed);
    }
    EXPECT_EQ(engine->returns, 0) << "Return isn't pressed after a wrong text";
    EXPECT_EQ(engine->pastedTexts, std::vector<std::string>{"a-x-b"});
}

// Pasting, and why: an app known to turn keys into another script, a
// keyboard that doesn't type what its keys say, and keys the device's
// keyboards read in more than one way into a field that won't show them.
TEST_F(TypeAndVerifyTest, PastedTextsSayWhyInTheLogAndTheNote) {
    struct Case {
        const char* name;
        KeyboardRoute route;
        bool otherScriptApp;
        tst::TypingEngine::Field field;
        std::string reason;
    };
    const std::string bullets = "\u2022\u2022\u2022\u2022";
    const Case cases[] = {
        {"an app that typed another script", verifiedKeysRoute(KeyboardLayout::us(), true), true, verifiedField("TextField", true, ""),
         "this app turned a keyboard's keys into another script's letters before (it keeps the keyboard it got its "
         "first key under until it quits)"},
        {"a free route", KeyboardRoute{KeyboardRoute::Free{"Chinese"}}, false, verifiedField("TextField", true, ""),
         "Test Phone's keyboard is Chinese, which doesn't type a text as a keyboard's keys say"},
        {"a secure field and layouts that disagree", verifiedKeysRoute(KeyboardLayout::us(), false), false,
         verifiedField("SecureTextField", true, ""),
         "this field doesn't show its text, and Test Phone's keyboards read keys in more than one way"},
        {"no focused field and layouts that disagree", verifiedKeysRoute(KeyboardLayout::us(), false), false,
         verifiedField("TextField", false, ""),
         "no text field has the focus that could show what a keyboard's keys type, and Test Phone's keyboards read "
         "keys in more than one way"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh(c.route);
        engine->setField(c.field);
        if (c.field.type == "SecureTextField")
            engine->accept = [](const std::string& text, const std::string& inserted) {
                std::string shown = text;
                for (std::size_t i = 0; i < text::graphemeCount(inserted); ++i) shown += "\u2022";
                return shown;
            };
        if (c.otherScriptApp)
            KeyboardLayouts::shared().markOtherScript(std::int32_t(engine->appPid), device.udid.text());
        info.clear();
        const auto result = type("wzyq");
        EXPECT_EQ(result.sent, "wzyq");
        EXPECT_EQ(result.note, "Pasted, not typed with keys: " + c.reason + ".");
        EXPECT_TRUE(wasLogged("pasted (" + c.reason + ")")) << ::testing::PrintToString(info.lines());
        EXPECT_EQ(engine->pastedTexts, std::vector<std::string>{"wzyq"});
        EXPECT_TRUE(engine->keys.empty());
        EXPECT_EQ(engine->field().text, c.field.type == "SecureTextField" ? bullets : "wzyq");
    }
}

// The device's keys come out in German although the route says US: the
// app's layout is learned from what the field shows, the wrong characters
// are deleted and the text typed again, and the next typing starts with it.
TEST_F(TypeAndVerifyTest, KeysThatTypeAnotherLayoutAreDeletedAndTypedAgainWithIt) {
    fresh(verifiedKeysRoute(KeyboardLayout::us(), false));
    engine->deviceLayout = *KeyboardLayout::named("German");
    const auto result = type("yz");
    EXPECT_EQ(engine->field().text, "yz");
    const auto learned = KeyboardLayouts::shared().layout(appKey());
    EXPECT_EQ(result, (tt::TypingResult{
                          "yz", "This app reads a keyboard's keys with the " + learned.name() +
                                    " layout, not the current keyboard's: the first keys typed other characters, so "
                                    "Tolvane deleted them and typed the text again."}));
    EXPECT_TRUE(wasLogged("US's keys typed what " + learned.id() + "'s do (the app's keyboard): typing again with " +
                          learned.id() + "'s"))
        << ::testing::PrintToString(info.lines());
    EXPECT_EQ(pressed(51), 2) << "one Delete per character the first keys typed";
    EXPECT_TRUE(engine->pastedTexts.empty());

    // The same app again: typed with its layout at once, nothing to say.
    engine->setField({});
    {
        auto held = engine->lock();
        engine->keys.clear();
    }
    EXPECT_EQ(type("zy"), (tt::TypingResult{"zy", std::nullopt}));
    EXPECT_EQ(engine->field().text, "zy");
    EXPECT_EQ(pressed(51), 0);
}

// Clear on a field that is empty already presses nothing to empty it; clear
// where Command-A didn't select the old text deletes what is left key by
// key and pastes the text.
TEST_F(TypeAndVerifyTest, ClearPressesNothingOnAnEmptyFieldAndDeletesWhatCommandALeft) {
    EXPECT_EQ(type("done", true, true), (tt::TypingResult{"done\n", std::nullopt}));
    EXPECT_EQ(pressed(55), 0);
    EXPECT_EQ(pressed(51), 0);
    EXPECT_EQ(engine->field().text, "done");
    {
        auto held = engine->lock();
        EXPECT_EQ(engine->typedTexts, std::vector<std::string>{"\n"}) << "Return after the text";
        EXPECT_EQ(engine->keys.back().keyCode, 14) << "the last key typed e";
    }

    // On a French keyboard the US A key types q, so Command with it selects
    // nothing and Delete takes one character: "old" keeps "ol".
    fresh(verifiedKeysRoute(KeyboardLayout::us(), true));
    engine->deviceLayout = *KeyboardLayout::named("French");
    engine->setField(verifiedField("TextField", true, "old"));
    info.clear();
    EXPECT_EQ(type("hello", true),
              (tt::TypingResult{"hello", "\u2318A didn't select the field's old text, so Tolvane deleted it key by key "
                                         "and pasted the text."}));
    EXPECT_EQ(engine->field().text, "hello");
    EXPECT_TRUE(wasLogged("the field wasn't emptied (2 characters of 3 still there): deleting all, pasting the text"))
        << ::testing::PrintToString(info.lines());
    EXPECT_EQ(pressed(51), 1 + 7) << "Delete once after Command-A, then once per character of \"olhello\"";
    EXPECT_EQ(engine->pastedTexts, std::vector<std::string>{"hello"});
}

// A field that capitalizes what it's given: the keys' text is deleted and
// pasted once, and the answer says the field shows other capitals.
TEST_F(TypeAndVerifyTest, AFieldThatCapitalizesGetsThePasteOnceAndTheCapitalsNote) {
    engine->accept = [](const std::string& text, const std::string& inserted) {
        auto shown = text + inserted;
        if (!shown.empty() && shown[0] >= 'a' && shown[0] <= 'z') shown[0] = char(shown[0] - 'a' + 'A');
        return shown;
    };
    const auto result = type("hello");
    EXPECT_EQ(result, (tt::TypingResult{"hello",
                                        "The field shows the text with other capital letters (it capitalizes what "
                                        "it's given, or iOS capitalized a sentence's first letter): read it with "
                                        "list_elements if the case matters."}));
    EXPECT_TRUE(wasLogged("the keys' letters came out in another case: deleting them, pasting the text"))
        << ::testing::PrintToString(info.lines());
    EXPECT_EQ(engine->pastedTexts, std::vector<std::string>{"hello"});
    EXPECT_EQ(engine->field().text, "Hello");
}

}  // namespace
