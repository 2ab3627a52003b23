// press_key and hide_keyboard as the tool table calls them: the keys that
// reach a device with one text field, what the answers say, the paste
// permission before Command-V, and the keyboard put away by the Back
// button or the toggle and looked for again; refusals send nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/DeviceRecord.h"
#include "devicetools/DeviceHandlers.h"
#include "foundation/TolvaneError.h"
#include "mcp/MCPCall.h"
#include "mcp/MCPServer.h"
#include "support/FakeAgentHost.h"
#include "support/Refusal.h"
#include "support/TypingEngine.h"
#include "toolbase/ToolHandlers.h"
#include "toolbase/ToolListings.h"
#include "toolbase/ToolRows.h"
#include "tools/ToolTable.h"
#include "typing/KeyboardLayout.h"
#include "typing/KeyboardRouting.h"
#include "typingtools/TypingHandlers.h"

namespace tolvane {
namespace {

using nlohmann::json;
namespace tt = TolvaneTools;

// The typing test engine that also lets the app in front paste, and notes
// that in its key log as a key code no key has.
constexpr std::uint16_t pastingAllowed = 0xFFFF;
class PastingPhoneEngine : public testing::TypingEngine, public PasteAllowing {
public:
    using TypingEngine::TypingEngine;
    void allowPasting() override {
        auto held = lock();
        keys.push_back(KeyInput{pastingAllowed, {}, false, false, false, false, true});
    }
};

// A key event as the log shows it: the code, and down or up.
std::vector<std::pair<std::uint16_t, bool>> keyEvents(const std::vector<KeyInput>& keys) {
    std::vector<std::pair<std::uint16_t, bool>> events;
    for (const auto& key : keys) events.emplace_back(key.keyCode, key.isDown);
    return events;
}

// The events of `presses` presses of `key` with `modifiers` held: each
// modifier down in order, the key down and up, the modifiers up in reverse.
std::vector<std::pair<std::uint16_t, bool>> pressEvents(std::uint16_t key, const std::vector<std::uint16_t>& modifiers,
                                                        int presses) {
    std::vector<std::pair<std::uint16_t, bool>> events;
    for (int i = 0; i < presses; ++i) {
        for (auto modifier : modifiers) events.emplace_back(modifier, true);
        events.emplace_back(key, true);
        events.emplace_back(key, false);
        for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) events.emplace_back(*m, false);
    }
    return events;
}

class PressKeyTool : public ::testing::Test {
protected:
    void SetUp() override {
        host->records = {device};
        host->selected = device.udid.text();
        host->engines[device.udid.text()] = engine;
        engine->setField({"TextField", std::string("Name"), std::nullopt, "Ann", true});
    }

    std::vector<MCPContent> call(tt::ContextHandler handler, const json& arguments) {
        return MCPCall::withCurrent(mcpCall, [&] { return handler(arguments, context); });
    }
    std::string answer(const json& arguments) {
        const auto contents = call(tt::pressKeyTool, arguments);
        EXPECT_FALSE(contents.empty());
        return contents.empty() ? "" : contents.front().text;
    }
    std::vector<std::pair<std::uint16_t, bool>> sent() {
        auto held = engine->lock();
        return keyEvents(engine->keys);
    }

    DeviceRecord device = testing::bootedPhoneRecord("SIM-PRESS-KEY", "Test Phone");
    // A layout an earlier test routed to this device would otherwise still
    // be its own: the memory is the process's.
    testing::FreshKeyboardMemory memory{device.udid.text()};
    std::shared_ptr<testing::FakeAgentHost> host = std::make_shared<testing::FakeAgentHost>();
    std::shared_ptr<PastingPhoneEngine> engine = std::make_shared<PastingPhoneEngine>(device);
    std::shared_ptr<tt::Listings> listings = std::make_shared<tt::Listings>();
    tt::ToolContext context{host, listings, {}};
    std::shared_ptr<MCPCall> mcpCall = std::make_shared<MCPCall>(std::nullopt, false);
};

TEST_F(PressKeyTool, PressesTheKeyWithItsModifiersAsOftenAsAskedAndSaysSo) {
    struct Case {
        const char* name;
        json arguments;
        std::string answer;
        std::vector<std::pair<std::uint16_t, bool>> events;
        std::string field;
    };
    const std::vector<Case> cases = {
        {"a letter types it", {{"key", "e"}}, "Pressed e.", pressEvents(14, {}, 1), "Anne"},
        {"a count below one presses once and isn't told", {{"key", "a"}, {"count", 0}}, "Pressed a.",
         pressEvents(0, {}, 1), "Anna"},
        {"a count of one isn't told", {{"key", "1"}, {"count", 1}}, "Pressed 1.", pressEvents(18, {}, 1), "Ann1"},
        {"delete with a count erases that many", {{"key", "delete"}, {"count", 2}}, "Pressed delete 2 times.",
         pressEvents(51, {}, 2), "A"},
        {"a fraction of a count is cut", {{"key", "b"}, {"count", 2.9}}, "Pressed b 2 times.",
         pressEvents(11, {}, 2), "Annbb"},
        {"shift-left three times", {{"key", "left"}, {"modifiers", {"shift"}}, {"count", 3}},
         "Pressed shift+left 3 times.", pressEvents(123, {56}, 3), "Ann"},
        // The reader's fixed order, whatever order the agent gave.
        {"control before command", {{"key", "z"}, {"modifiers", {"command", "control"}}},
         "Pressed control+command+z.", pressEvents(6, {59, 55}, 1), "Ann"},
        {"command-a selects and keeps the text", {{"key", "a"}, {"modifiers", {"command"}}},
         "Pressed command+a.", pressEvents(0, {55}, 1), "Ann"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->setField({"TextField", std::string("Name"), std::nullopt, "Ann", true});
        {
            auto held = engine->lock();
            engine->keys.clear();
        }
        host->acted.clear();
        EXPECT_EQ(answer(c.arguments), c.answer);
        EXPECT_EQ(sent(), c.events);
        EXPECT_EQ(engine->field().text, c.field);
        EXPECT_EQ(host->acted, std::vector<std::string>{device.udid.text()});
    }
    // Return reaches the field's app.
    EXPECT_EQ(answer({{"key", "return"}}), "Pressed return.");
    EXPECT_EQ(engine->returns, 1);
}

TEST_F(PressKeyTool, ScreenAfterFollowsTheAnswerWhenAskedFor) {
    engine->tree = [this] { return engine->reading(); };
    const auto contents = call(tt::pressKeyTool, {{"key", "x"}, {"then", "elements"}});
    ASSERT_EQ(contents.size(), 2u);
    EXPECT_EQ(contents[0].text, "Pressed x.");
    EXPECT_EQ(contents[1].text.rfind("Screen after", 0), 0u) << contents[1].text;
    EXPECT_NE(contents[1].text.find("value=\"Annx\""), std::string::npos) << contents[1].text;
    EXPECT_EQ(call(tt::pressKeyTool, {{"key", "x"}, {"then", "none"}}).size(), 1u);
}

// A letter goes to the key that types it on the keyboard the device routes
// to: on a German keyboard z and y trade places.
TEST_F(PressKeyTool, ALetterIsPressedWhereTheRoutedKeyboardHasIt) {
    const auto german = *KeyboardLayout::named("German");
    engine->deviceLayout = german;
    engine->route = KeyboardRoute{KeyboardRoute::Keys{german, true, std::nullopt}};
    EXPECT_EQ(answer({{"key", "z"}}), "Pressed z.");
    EXPECT_EQ(engine->field().text, "Annz");
    // Digits and named keys stay where a US keyboard has them.
    EXPECT_EQ(answer({{"key", "delete"}}), "Pressed delete.");
    EXPECT_EQ(answer({{"key", "7"}}), "Pressed 7.");
    EXPECT_EQ(engine->field().text, "Ann7");
}

// A simulator can't ask "Allow Paste?": only Command-V alone gets the app
// in front the permission, and before the keys go down.
TEST_F(PressKeyTool, CommandVAloneLetsTheAppPasteFirst) {
    struct Case {
        const char* name;
        json modifiers;
        bool allowed;
    };
    const Case cases[] = {
        {"command", {"command"}, true},
        {"command twice", {"command", "command"}, true},
        {"command and shift", {"command", "shift"}, false},
        {"none", json::array(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto held = engine->lock();
            engine->keys.clear();
        }
        answer({{"key", "v"}, {"modifiers", c.modifiers}});
        const auto events = sent();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front().first == pastingAllowed, c.allowed);
        EXPECT_EQ(std::count(events.begin(), events.end(), std::make_pair(pastingAllowed, true)), c.allowed ? 1 : 0);
    }
    engine->setField({"TextField", std::string("Name"), std::nullopt, "Ann", true});
    engine->setPasteboard("!");
    answer({{"key", "v"}, {"modifiers", {"command"}}});
    EXPECT_EQ(engine->field().text, "Ann!");
    // Command-C doesn't ask.
    {
        auto held = engine->lock();
        engine->keys.clear();
    }
    answer({{"key", "c"}, {"modifiers", {"command"}}});
    EXPECT_EQ(sent(), pressEvents(8, {55}, 1));
}

// The handler's own refusals come before any device is looked up, and send
// nothing.
TEST_F(PressKeyTool, RefusesAnUnknownKeyOrModifierBeforeLookingForTheDevice) {
    host->records.clear();  // a device lookup would fail with another text
    const std::string modifiersText = "modifiers must be a list of: command, control, option, shift";
    struct Case {
        const char* name;
        json arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no key", json::object(), "Unknown key"},
        {"a key that is no text", {{"key", 4}}, "Unknown key"},
        {"a capital letter", {{"key", "Return"}}, "Unknown key"},
        {"a function key", {{"key", "f1"}}, "Unknown key"},
        {"an unknown modifier", {{"key", "a"}, {"modifiers", {"fn"}}}, modifiersText},
        {"a modifier in capitals", {{"key", "a"}, {"modifiers", {"Command"}}}, modifiersText},
        {"modifiers as one text", {{"key", "a"}, {"modifiers", "command"}}, modifiersText},
        {"a modifier that is no text", {{"key", "a"}, {"modifiers", {1}}}, modifiersText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(testing::plainFailure([&] { call(tt::pressKeyTool, c.arguments); }), c.message);
    }
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(host->acted.empty());
}

// What an agent gets through the server: the table's schema refuses keys,
// modifiers and counts it doesn't list before the handler runs.
TEST_F(PressKeyTool, TheServerRefusesWhatTheSchemaDoesNotTake) {
    auto server = MCPServer::create(0, "token", "tolvane", "1.0", tt::instructions());
    tt::registerTools(server, host);
    struct Case {
        const char* name;
        json arguments;
        std::string message;
    };
    // Each refusal goes on with what the tool takes instead.
    const std::string keys = "0, 1, 2, 3, 4, 5, 6, 7, 8, 9, a, b, c, d, delete, down, e, e"
                             "nd, escape, f, forward_delete, g, h, home, i, j, k, l, left, m, n, o, p, page_down, page_up, q, r, return, right, s, space, t, tab, u, up, v, w, x, y, z.";
    const std::vector<Case> cases = {
        {"no key", json::object(),
         "Missing required argument: key. Required argument: key; optional: count, device, modifiers, target, then."},
        {"an unknown key", {{"key", "f1"}}, "Invalid value for argument: key. It must be one of: " + keys},
        {"an unknown modifier", {{"key", "a"}, {"modifiers", {"fn"}}},
         "Invalid value for argument: modifiers[0]. It must be one of: command, control, option, shift."},
        {"no presses", {{"key", "a"}, {"count", 0}}, "count must be at least 1.0"},
        {"too many presses", {{"key", "a"}, {"count", 201}}, "count must be at most 200.0"},
        {"part of a press", {{"key", "a"}, {"count", 1.5}},
         "Invalid type or non-finite value for argument: count. It must be a whole number."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = server->callTool("press_key", c.arguments);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->message, c.message);
        EXPECT_EQ(outcome.error->code, ToolErrorCode::invalidArguments);
        EXPECT_EQ(outcome.error->inputSent, false);
    }
    EXPECT_TRUE(sent().empty());
    const auto outcome = server->callTool("press_key", {{"key", "delete"}, {"count", 2}});
    ASSERT_FALSE(outcome.error) << outcome.error->message;
    EXPECT_EQ(outcome.content.front().text, "Pressed delete 2 times.");
    EXPECT_EQ(engine->field().text, "A");
}

// A device whose keyboard is up or not as the test sets it, with a Back
// button or not; it logs what was done to it. Back takes effect once the
// device has settled, as on a device whose keyboard slides away.
class KeyboardDeviceEngine : public testing::ScriptedEngine {
public:
    using ScriptedEngine::ScriptedEngine;
    bool keyboardUp = true;
    bool backButton = false;
    bool toggleHides = true;
    bool toggleRefused = false;
    std::vector<std::string> done;

    std::optional<bool> isKeyboardShown() override {
        done.push_back(keyboardUp ? "asked: up" : "asked: down");
        return keyboardUp;
    }
    bool hasBackButton() const override { return backButton; }
    void goBack() override {
        done.push_back("back");
        backPressed_ = true;
    }
    void settle() override {
        done.push_back("settle");
        if (backPressed_) keyboardUp = false;
        backPressed_ = false;
    }
    void toggleOnScreenKeyboard() override {
        if (toggleRefused) return DeviceEngine::toggleOnScreenKeyboard();
        done.push_back("toggle");
        if (toggleHides) keyboardUp = !keyboardUp;
    }

private:
    bool backPressed_ = false;
};

TEST(HideKeyboardTool, PutsTheKeyboardAwayAndChecksThatItWent) {
    const auto stillShowing = "The keyboard is still showing on Test Phone. Tap its hide-keyboard key if it has one, "
                              "or tap outside the field.";
    struct Case {
        const char* name;
        bool keyboardUp, backButton, toggleHides, toggleRefused;
        std::optional<std::string> answer;  // none: fails with `failure`
        std::string failure;
        std::vector<std::string> done;
        bool acted;
    };
    const Case cases[] = {
        {"no keyboard", false, false, true, false, "No on-screen keyboard is showing on Test Phone.", "",
         {"asked: down"}, false},
        {"the toggle hides it", true, false, true, false, "Hid the keyboard.", "",
         {"asked: up", "toggle", "asked: down"}, true},
        {"Back hides it once settled", true, true, true, false, "Hid the keyboard.", "",
         {"asked: up", "back", "settle", "asked: down"}, true},
        {"the toggle leaves it up", true, false, false, false, std::nullopt, stillShowing,
         {"asked: up", "toggle", "asked: up"}, true},
        {"the engine can't toggle it", true, false, true, true, std::nullopt,
         "Hiding the keyboard isn't available for Test Phone", {"asked: up"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto device = testing::bootedPhoneRecord("SIM-HIDE-KEYBOARD", "Test Phone");
        auto host = std::make_shared<testing::FakeAgentHost>();
        auto engine = std::make_shared<KeyboardDeviceEngine>(device);
        engine->keyboardUp = c.keyboardUp;
        engine->backButton = c.backButton;
        engine->toggleHides = c.toggleHides;
        engine->toggleRefused = c.toggleRefused;
        host->records = {device};
        host->selected = device.udid.text();
        host->engines[device.udid.text()] = engine;
        tt::ToolContext context{host, std::make_shared<tt::Listings>(), {}};
        // `then` is not this tool's: no screen follows.
        const json arguments = {{"then", "elements"}};
        auto hide = [&] {
            return MCPCall::withCurrent(std::make_shared<MCPCall>(std::nullopt, false),
                                        [&] { return tt::hideKeyboard(arguments, context); });
        };
        if (c.answer) {
            EXPECT_EQ(hide(), std::vector<MCPContent>{MCPContent::makeText(*c.answer)});
        } else if (c.toggleRefused) {
            // The engine's own refusal reaches the agent unchanged.
            EXPECT_EQ(testing::errorMessage(hide), c.failure);
        } else {
            EXPECT_EQ(testing::plainFailure(hide), c.failure);
        }
        EXPECT_EQ(engine->done, c.done);
        EXPECT_EQ(host->acted,
                  c.acted ? std::vector<std::string>{device.udid.text()} : std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace tolvane
