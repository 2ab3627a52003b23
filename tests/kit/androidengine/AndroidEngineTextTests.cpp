// Typing into an Android field through the engine: how a text is cut into
// helper pieces and key runs, which way each piece goes by API level and by
// the helper's answers, the limits and refusals; the adb side is a script
// that takes pushes and answers getprop, the helper and the control channel
// are the test's.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "AndroidEngineThroughAdb.h"
#include "EngineDoubles.h"
#include "RecordingAndroidBackend.h"
#include "ScriptedADB.h"
#include "TestSupport.h"
#include "android/UIAutomatorTree.h"
#include "foundation/Task.h"
#include "foundation/Waiter.h"
#include "mcp/MCPAgent.h"
#include "mcp/MCPCall.h"
#include "screentools/ScreenHandlers.h"
#include "support/FakeAgentHost.h"
#include "toolbase/ToolListings.h"
#include "toolbase/ToolRows.h"
#include "typingtools/TypingHandlers.h"
#include "typing/TypingTurns.h"
#include "Deadlines.h"

using namespace tolvane;

namespace androidTextTests {

using tolvane::testing::AnsweredCommands;
using tolvane::testing::failureOf;
using tolvane::testing::callsMatching;
using tolvane::testing::RecordingAndroidBackend;
using tolvane::testing::TempDir;
using tolvane::testing::waitUntil;
using tolvane::testing::writeFile;
using Step = AndroidEngine::TypingStep;

Step piece(std::string text) { return Step{std::move(text), false}; }
Step keys(std::string text) { return Step{std::move(text), true}; }

TEST(AndroidTyping, TextsAreCutIntoHelperPiecesAndKeyRuns) {
    const std::pair<std::string, std::vector<Step>> cases[] = {
        {"hello", {piece("hello")}},
        {"one\ttwo", {piece("one"), keys("\t"), piece("two")}},
        {"a\n\nb\n", {piece("a"), keys("\n\n"), piece("b"), keys("\n")}},
        {"\n", {keys("\n")}},
        {"\n\n", {keys("\n\n")}},
        {"\tx", {keys("\t"), piece("x")}},
        {"x\t", {piece("x"), keys("\t")}},
        // A body that needs Unicode input goes whole, tabs and inner line feeds too.
        {"é\tx\ny\n\n", {piece("é\tx\ny"), keys("\n\n")}},
        {"\"quoted\" 🙂", {piece("\"quoted\" 🙂")}},
        // Carriage return and line feed are one character, which is not plain.
        {"line\r\n", {piece("line\r\n")}},
        {"", {}},
    };
    for (const auto& [text, steps] : cases) EXPECT_EQ(AndroidEngine::typingSteps(text), steps) << text;
}

TEST(AndroidTyping, OnlyTabLineFeedAndPrintableASCIIArePlain) {
    const std::pair<std::string, bool> cases[] = {
        {"a", false}, {" ", false}, {"~", false}, {"\t", false}, {"\n", false}, {"\x7f", false},
        {"\r", true}, {"\r\n", true}, {"\x1b", true}, {"é", true}, {"e\xcc\x81", true}, {"🙂", true},
        {"ß", true},  {"\xc2\xa0", true},
    };
    for (const auto& [character, needs] : cases)
        EXPECT_EQ(AndroidEngine::needsUnicodeInput(character), needs) << character;
}

TEST(AndroidTyping, TheAPILevelIsADecimalReply) {
    const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
        {"34\n", 34}, {" 23\r\n", 23}, {"+24", 24}, {"-1", -1}, {"", std::nullopt}, {"\n", std::nullopt},
        {"34a", std::nullopt}, {"3 4", std::nullopt}, {"+", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    for (const auto& [reply, level] : cases) EXPECT_EQ(AndroidEngine::apiLevelReply(reply), level) << reply;
}

// What reached the device, in order: "helper:<text>" for each helper run,
// "text:<text>" for each text message, "key:<code>" for key downs.
class AndroidTextEntry : public ::testing::Test {
protected:
    TempDir folder;
    std::shared_ptr<RecordingAndroidBackend> backend = std::make_shared<RecordingAndroidBackend>();
    std::shared_ptr<AnsweredCommands> commands = std::make_shared<AnsweredCommands>();
    std::mutex mutex;
    std::vector<std::string> events;
    // The helper's answers in turn; after the last, "INSERTED".
    std::vector<std::string> helperAnswers;
    std::size_t helperRuns = 0;
    std::function<void()> duringHelper;

    void SetUp() override {
        ASSERT_TRUE(UIAutomatorTree::helperJarURL()) << "the helper jar is built with the tests";
        const auto f = folder.path().string();
        sdk = tolvane::testing::scriptedADB(folder, "F='" + f + "'\n"
                                                    "case \"$*\" in\n"
                                                    "  *' push '*) exit 0;;\n"
                                                    "  *'getprop ro.build.version.sdk'*) cat \"$F/sdk\"; exit $(cat \"$F/sdk-status\" 2>/dev/null || echo 0);;\n"
                                                    "  *'rm -f '*) exit 0;;\n"
                                                    "esac\nexit 1");
        backend->setAnswer([this](const std::vector<std::uint8_t>& message) {
            std::lock_guard lock(mutex);
            if (message[0] == 1) events.push_back("text:" + std::string(message.begin() + 5, message.end()));
            if (message[0] == 0 && message[1] == 0)
                events.push_back("key:" + std::to_string(ScrcpyProtocol::readUInt32(message, 2)));
        });
        commands->onInsertText = [this](const std::string& text, const std::string& helper) {
            EXPECT_TRUE(helper.starts_with("/data/local/tmp/tolvane-hierarchy-")) << helper;
            if (duringHelper) duringHelper();
            std::string answer = "INSERTED";
            {
                std::lock_guard lock(mutex);
                if (helperRuns < helperAnswers.size()) answer = helperAnswers[helperRuns];
                ++helperRuns;
                if (answer == "INSERTED") events.push_back("helper:" + text);
            }
            if (answer == "MISSING") throw MissingTextHelper();
            if (answer == "WON'T RUN") throw TextHelperWontRun();
            return answer == "INSERTED";
        };
    }

    AndroidSDK sdk;

    std::shared_ptr<AndroidEngine> engine(const DeviceRecord& record) {
        return tolvane::testing::engineOnRecorder(record, backend, sdk, Size{}, commands);
    }
    std::shared_ptr<AndroidEngine> emulator(std::optional<std::int64_t> level) {
        return engine(tolvane::testing::androidEmulatorRecord("Pixel 9", level));
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::size_t pushes() { return callsMatching(folder, " push "); }
};

TEST_F(AndroidTextEntry, EachPieceGoesTheWayItsDeviceAndFieldAllow) {
    using Events = std::vector<std::string>;
    struct Case {
        std::string text;
        std::optional<std::int64_t> level;
        Events events;
    };
    const Case cases[] = {
        {"hello", 34, {"helper:hello"}},
        {"hello", 23, {"text:h", "text:e", "text:l", "text:l", "text:o"}},
        {"one\ttwo", 34, {"helper:one", "text:\t", "helper:two"}},
        {"a\n\nb\n", 34, {"helper:a", "text:\n", "text:\n", "helper:b", "text:\n"}},
        {"\n", 34, {"text:\n"}},
        {"é\tx\n", 34, {"helper:é\tx", "text:\n"}},
        {"Zoë \"Q\" 🙂\nnext", 24, {"helper:Zoë \"Q\" 🙂\nnext"}},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(mutex);
            events.clear();
        }
        emulator(c.level)->type(c.text);
        EXPECT_EQ(seen(), c.events) << c.text << " at " << c.level.value_or(0);
    }
}

TEST_F(AndroidTextEntry, UnicodeThatTheFieldCantTakeIsRefused) {
    const std::string refusal = "This Android field requires keyboard input and cannot accept this Unicode text";
    // Below the helper's level a phone gets its wake pair and nothing else.
    auto phone = engine(tolvane::testing::androidPhoneRecord("Pixel 9", 23));
    EXPECT_EQ(failureOf([&] { phone->type("grün"); }), refusal);
    EXPECT_EQ(seen(), (std::vector<std::string>{"key:224"}));
    EXPECT_EQ(backend->messages().size(), 2u);

    // The helper says the field needs keys: plain text is typed, the rest refused.
    helperAnswers = {"KEYS", "KEYS"};
    auto device = emulator(34);
    device->type("ok");
    EXPECT_EQ(failureOf([&] { device->type("grün"); }), refusal);
    EXPECT_EQ(seen(), (std::vector<std::string>{"key:224", "text:o", "text:k"}));
}

// Keys go at a pace, so a text that is all keys (before the helper's level,
// or in a field that takes no inserted text) could run past the minute an
// agent waits: its keys are counted before, and not begun when too many.
TEST_F(AndroidTextEntry, KeysThatWouldRunPastACallsTimeAreCountedAndNotBegun) {
    const std::string most(800, 'a');
    const struct {
        std::string text;
        std::optional<std::int64_t> level;
        std::size_t strokes;
    } cases[] = {
        {"hello", 34, 0},     {"hello", 23, 5},     {"a\n\nb\n", 34, 3}, {"one\ttwo", 23, 7},
        {"\u00E9\tx\n", 23, 1}, {"hello", std::nullopt, 0}, {most, 23, 800}, {most + "a", 23, 801},
    };
    for (const auto& c : cases) {
        const auto time = emulator(c.level)->keyTypingTime(c.text);
        EXPECT_EQ(time.strokes, c.strokes) << c.text.substr(0, 20) << " at " << c.level.value_or(0);
        EXPECT_DOUBLE_EQ(time.seconds(), 0.05 * double(c.strokes)) << c.text.substr(0, 20);
    }
    EXPECT_EQ(AndroidEngine::keysWithin(40), 800u);

    // The helper finds the field takes only keys: more than a call's worth
    // is refused before the first.
    helperAnswers = {"KEYS"};
    auto device = emulator(34);
    EXPECT_EQ(failureOf([&] { device->type(most + "a"); }),
              "Pixel 9's field takes this text only as keys, 801 of them, which would take about 41 s, and one call "
              "types what takes at most 40 s, so that it answers before the agent's request times out. Type it in "
              "parts.");
    for (const auto& event : seen()) EXPECT_FALSE(event.starts_with("text:")) << event;
}

// A copy that vanished from the device and one its runtime can't start are
// treated alike: pushed again once, then keys.
TEST_F(AndroidTextEntry, AHelperCopyThatVanishedOrWontRunIsPushedAgainOnce) {
    for (const std::string failure : {"MISSING", "WON'T RUN"}) {
        {
            std::lock_guard lock(mutex);
            events.clear();
            helperAnswers.clear();
            helperRuns = 0;
        }
        const auto pushed = pushes();
        auto device = emulator(34);
        helperAnswers = {failure, "INSERTED"};
        device->type("first");
        EXPECT_EQ(pushes(), pushed + 2) << failure;
        EXPECT_EQ(seen(), (std::vector<std::string>{"helper:first"})) << failure;

        // The kept copy fails, and so does the fresh one pushed for it: keys,
        // for a plain text; anything else can't reach the field.
        helperAnswers.insert(helperAnswers.end(), {failure, failure, failure, failure});
        device->type("ab");
        EXPECT_EQ(pushes(), pushed + 3) << failure;
        EXPECT_EQ(seen(), (std::vector<std::string>{"helper:first", "text:a", "text:b"})) << failure;
        EXPECT_EQ(failureOf([&] { device->type("é"); }),
                  "This Android field requires keyboard input and cannot accept this Unicode text")
            << failure;
        EXPECT_EQ(helperRuns, 6u) << failure;
    }
}

TEST_F(AndroidTextEntry, LimitsAndRefusals) {
    auto device = emulator(34);
    EXPECT_EQ(failureOf([&] { device->type(std::string(262'145, 'x')); }),
              "That's too much text for one Android edit [not sent]");
    device->type(std::string(262'143, 'x') + "\n");
    EXPECT_EQ(seen().size(), 2u);
    EXPECT_EQ(seen()[0].size(), std::string("helper:").size() + 262'143);

    // An empty text wakes nothing.
    auto phone = engine(tolvane::testing::androidPhoneRecord("Pixel 9", 34));
    const auto before = backend->messages().size();
    phone->type("");
    EXPECT_EQ(backend->messages().size(), before);

    tolvane::testing::stopInput(*phone);
    EXPECT_EQ(failureOf([&] { phone->type("x"); }), "Input isn't ready on Pixel 9 yet");

    // A text message that can't be sent fails the typing.
    backend->setRefusing(true);
    EXPECT_EQ(failureOf([&] { emulator(23)->type("x"); }), "The mirror isn't connected");
}

// A second entry waits for the one under way, then goes whole after it.
TEST_F(AndroidTextEntry, ASecondTextEntryWaitsItsTurn) {
    auto device = emulator(34);
    Waiter<bool> inHelper, release;
    std::atomic<bool> held{false};
    duringHelper = [&] {
        if (held.exchange(true)) return;
        inHelper.resolve(true);
        tolvane::testing::waitReady(release, "the test's release of the helper");
    };
    auto first = Task<>::spawn([&] { device->type("first"); });
    ASSERT_TRUE(tolvane::testing::waitReady(inHelper, "the first entry in the helper"));
    auto second = Task<>::spawn([&] { device->type("second"); });
    // A second entry that ended at once was refused, not queued.
    EXPECT_TRUE(waitUntil([&] {
        return TypingTurns::shared().callers(device->device().udid.text()) == 2 ||
               second.waitFor(std::chrono::seconds(0));
    }));
    EXPECT_FALSE(second.waitFor(std::chrono::seconds(0))) << "the second entry waits in line";
    EXPECT_EQ(seen(), std::vector<std::string>{}) << "nothing of the second goes in before the first";
    release.resolve(true);
    tolvane::testing::within(first);
    tolvane::testing::within(second);
    EXPECT_EQ(seen(), (std::vector<std::string>{"helper:first", "helper:second"}));
    // A failed entry ends its turn too.
    backend->setRefusing(true);
    failureOf([&] { device->type("\n"); });
    backend->setRefusing(false);
    device->type("again");
    EXPECT_EQ(seen().back(), "helper:again");
}

TEST_F(AndroidTextEntry, ACancelledEntryStopsBetweenCharacters) {
    auto device = emulator(23);
    const std::string text(40, 'x');
    auto typing = Task<std::string>::child([&] { return failureOf([&] { device->type(text); }); });
    ASSERT_TRUE(backend->waitForCount(2));
    typing.cancel();
    EXPECT_EQ(tolvane::testing::within(typing), "cancelled");
    const auto typed = backend->messages().size();
    EXPECT_LT(typed, text.size());
    // What was typed stays; the next entry may start.
    device->type("\n");
    EXPECT_EQ(backend->messages().size(), typed + 1);
}

TEST_F(AndroidTextEntry, WithoutALevelInTheRecordGetpropIsAsked) {
    writeFile(folder / "sdk", " 23\r\n");
    emulator(std::nullopt)->type("hi");
    EXPECT_EQ(seen(), (std::vector<std::string>{"text:h", "text:i"}));
    EXPECT_EQ(callsMatching(folder, "getprop ro.build.version.sdk"), 1u);

    writeFile(folder / "sdk", "error: closed\n");
    writeFile(folder / "sdk-status", "1");
    EXPECT_NE(failureOf([&] { emulator(std::nullopt)->type("hi"); }), "(no error)");
    EXPECT_EQ(seen().size(), 2u);
}

// Typing into the test app's Name field on a mirrored virtual phone through
// the real adb server, read back from what the phone keeps.
class AndroidTextThroughAdb : public tolvane::testing::AndroidEngineOnTestApp {
protected:
    // Focuses the Name field, typing through an engine that takes the phone
    // for one of that API level (none: the phone's own).
    void typeInto(std::optional<std::int64_t> apiLevel) {
        if (apiLevel) {
            mirror->stop();
            mirror = engine(apiLevel);
            mirror->start();
            ASSERT_EQ(mirror->status().phase, EngineStatus::Phase::streaming) << mirror->status().message;
        }
        const Point field = bounds(node("name")["bounds"]).center();
        shell("input tap " + std::to_string(int(field.x)) + " " + std::to_string(int(field.y)));
    }
    // The field once it reads `expected` (or what it reads when it never
    // does): the last keys may still be on their way to the phone. It has
    // the focus unless a Return gave it up.
    std::string nameField(const std::string& expected, const std::string& focused = "name") {
        std::string name;
        std::string focus;
        tolvane::testing::waitUntil([&] {
            const auto state = phoneState();
            const auto& screen = state.at("screen");
            focus = screen.value("focus", "");
            name = screen.at("states").at(app).value("name", "");
            return name == expected;
        }, std::chrono::seconds(20));
        EXPECT_EQ(focus, focused);
        return name;
    }
};

TEST_F(AndroidTextThroughAdb, TheHelperTypesAnyTextIntoTheField) {
    typeInto(std::nullopt);
    const std::string text = "Zoë says \"héllo\" 🙂\nand 'more' $HOME";
    mirror->type(text);
    EXPECT_EQ(nameField(text), text);

    // The engine's copy on the phone damaged: its runtime can't load the
    // helper, so a fresh copy is pushed and takes the text.
    const auto copies = shell("ls /data/local/tmp");
    const auto at = copies.find("tolvane-hierarchy-");
    ASSERT_NE(at, std::string::npos) << copies;
    const auto copy = "/data/local/tmp/" + copies.substr(at, copies.find('\n', at) - at);
    shell("echo damaged > " + copy);
    mirror->type("Ünïcode");
    EXPECT_EQ(nameField(text + "Ünïcode"), text + "Ünïcode");
    const auto after = shell("ls /data/local/tmp");
    std::size_t copiesNow = 0;
    for (auto found = after.find("tolvane-hierarchy-"); found != std::string::npos;
         found = after.find("tolvane-hierarchy-", found + 1))
        ++copiesNow;
    EXPECT_EQ(copiesNow, 2u) << "a fresh copy beside the damaged one:\n" << after;
}

TEST_F(AndroidTextThroughAdb, BelowTheHelpersLevelPlainTextGoesKeyByKey) {
    typeInto(23);
    // The line feed goes as the Return key, which the one-line field takes
    // as its editor action and doesn't keep.
    mirror->type("plain\ttext\n");
    EXPECT_EQ(nameField("plain\ttext", ""), "plain\ttext");
    EXPECT_EQ(failureOf([&] { mirror->type("é"); }),
              "This Android field requires keyboard input and cannot accept this Unicode text");
    EXPECT_EQ(nameField("plain\ttext", ""), "plain\ttext");
}

// Two agents' type_text calls at once on the phone, below the helper's
// level so that each goes key by key: both are typed, one after the other,
// neither inside the other.
TEST_F(AndroidTextThroughAdb, TwoTypeTextCallsAtOnceTypeOneAfterTheOther) {
    typeInto(23);
    const auto context = toolContext();
    // Each agent's answer, or how its call failed.
    auto typeText = [&](const std::string& text) {
        std::string answer;
        const auto failure = failureOf([&] {
            auto agent = std::make_shared<MCPAgent>();
            auto call = std::make_shared<MCPCall>(std::nullopt, false);
            const auto contents = MCPAgent::withCurrent(agent, [&] {
                return MCPCall::withCurrent(
                    call, [&] { return TolvaneTools::typeTextTool(nlohmann::json{{"text", text}}, context); });
            });
            if (!contents.empty()) answer = contents.front().text;
        });
        return failure == "(no error)" ? answer : failure;
    };
    const std::string one = "aaaaaaaa", other = "bbbbbbbb";
    auto first = Task<std::string>::spawn([&] { return typeText(one); });
    auto second = Task<std::string>::spawn([&] { return typeText(other); });
    EXPECT_EQ(tolvane::testing::within(first), "Typed 8 characters.");
    EXPECT_EQ(tolvane::testing::within(second), "Typed 8 characters.");
    std::string typed;
    tolvane::testing::waitUntil([&] {
        typed = phoneState().at("screen").at("states").at(app).value("name", "");
        return typed.size() >= one.size() + other.size();
    }, std::chrono::seconds(20));
    EXPECT_TRUE(typed == one + other || typed == other + one) << typed;
}

// fill of the Name field while it holds text, round after round: the
// field ends with just the new text each time, the old emptied first and
// nothing typed before it was.
TEST_F(AndroidTextThroughAdb, FillReplacesTheTextOfAFieldThatHoldsSome) {
    typeInto(std::nullopt);
    mirror->type("old text");
    ASSERT_EQ(nameField("old text"), "old text");
    const auto context = toolContext();
    for (const std::string text : {"Ada Lovelace", "Grace", "Ada Lovelace"}) {
        const auto answer = TolvaneTools::fill({{"field", "Name"}, {"text", text}}, context);
        ASSERT_FALSE(answer.empty());
        EXPECT_TRUE(answer.front().text.starts_with("Filled ")) << answer.front().text;
        EXPECT_EQ(nameField(text), text);
    }
}

// A tap by another agent while a long press holds the phone's one pointer:
// the tap waits for the press's lift, then lands as a tap of its own, so
// the counter it names goes up by one and the phone felt its finger go
// down after the press's came up.
TEST_F(AndroidTextThroughAdb, ATapDuringAnotherAgentsLongPressLandsAfterIt) {
    const auto context = toolContext();
    auto touchesDown = [&] {
        const auto log = shell("logcat -d");
        std::vector<std::size_t> at;
        for (auto found = log.find("Touch down at"); found != std::string::npos;
             found = log.find("Touch down at", found + 1))
            at.push_back(found);
        return at.size();
    };
    const auto before = touchesDown();
    auto pressing = Task<std::string>::spawn([&] {
        const auto answer = TolvaneTools::longPress({{"x", 10}, {"y", 10}, {"duration", 2}}, context);
        return answer.empty() ? std::string() : answer.front().text;
    });
    ASSERT_TRUE(waitUntil([&] { return touchesDown() > before; }, std::chrono::seconds(20)));
    std::string tapped;
    const auto failure = failureOf([&] { tapped = TolvaneTools::tapText({{"text", "Count"}}, context).at(0).text; });
    const auto pressed = tolvane::testing::within(pressing);
    EXPECT_EQ(failure, "(no error)");
    EXPECT_TRUE(pressed.starts_with("Long pressed")) << pressed;
    EXPECT_TRUE(tapped.starts_with("Tapped \"Count 0\"")) << tapped;
    std::string counter;
    // The tap has ended, on the phone too: its count shows within moments.
    EXPECT_TRUE(waitUntil([&] { return (counter = node("counter")["text"]) == "Count 1"; }, std::chrono::seconds(5)))
        << "told " << tapped << ", the phone reads " << counter;
    EXPECT_EQ(touchesDown(), before + 2);
}

}  // namespace androidTextTests
