#include "flows/FlowRecorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "flows/FlowParser.h"
#include "support/ScopedTimeZone.h"

namespace tolvane {
namespace {

using nlohmann::json;

const Clock::WallTime recordingStart = Clock::WallTime(std::chrono::seconds(1'700'000'000));
const Clock::WallTime savedAt = recordingStart + std::chrono::hours(1);

FlowRecordedCall recorded(int second, std::string tool, json arguments, std::vector<std::string> secrets = {},
                          std::function<void(FlowRecordedCall&)> more = {}) {
    FlowRecordedCall call;
    call.date = recordingStart + std::chrono::seconds(second);
    call.tool = std::move(tool);
    call.arguments = arguments.dump();
    call.secrets = std::move(secrets);
    call.agent = "Claude Code";
    call.deviceName = "iPhone 17 Pro";
    call.deviceUDID = "UDID-17";
    if (more) more(call);
    return call;
}

FlowRecordedCall::Element element(std::string type, std::optional<std::string> label,
                                  std::optional<std::string> identifier, std::optional<double> x = std::nullopt,
                                  std::optional<double> y = std::nullopt) {
    return FlowRecordedCall::Element{std::move(type), std::move(label), std::move(identifier), x, y};
}

std::string headerLine(const std::string& agent, const std::string& device) {
    return "# Saved by Tolvane from " + agent + "'s tool calls" + (device.empty() ? "" : " on " + device) + ", " +
           FlowRecorder::dateText(savedAt) + ".\n" +
           "# Run it: tolvane-cli run <this file> (--device picks another device). docs: " +
           FlowRecorder::documentationURL + "\n";
}

// The lines of the file after "steps:".
std::string stepLines(const FlowRecorder::Saved& saved) {
    auto at = saved.yaml.find("steps:\n");
    return at == std::string::npos ? saved.yaml : saved.yaml.substr(at + 7);
}

TEST(FlowRecorderSave, AnAgentSessionBecomesAFlowFileThatReadsBack) {
    const std::vector<FlowRecordedCall> calls = {
        recorded(5, "type_text", json{{"text", "<21 characters>"}, {"then", "screenshot"}}, {"text"},
                 [](auto& c) { c.element = element("TextField", "Email address", std::nullopt); }),
        recorded(1, "launch_app", json{{"name", "Shop"}, {"device", "iPhone 17 Pro"}}),
        recorded(2, "list_elements", json::object()),
        recorded(3, "tap", json{{"ref", "e4"}, {"target", "booted"}}, {},
                 [](auto& c) { c.element = element("Button", "Log in", "login", 120.25, 600.75); }),
        recorded(4, "tap_text", json{{"text", "Missing"}}, {}, [](auto& c) { c.failed = true; }),
        recorded(6, "batch_commands", json{{"commands", json::array()}}, {}, [](auto& c) { c.isBatch = true; }),
        recorded(7, "wait_for", json{{"text", "Welcome"}, {"timeout_seconds", "7.5"}}),
        recorded(8, "press_key", json{{"key", "return"}}, {}, [](auto& c) { c.deviceName = "Pixel 9"; }),
        recorded(9, "open_url", json{{"url", "https://example.com/a"}}, {}, [](auto& c) { c.agent = "Codex"; }),
    };
    const auto saved = FlowRecorder::save(calls, std::string("Claude Code"), std::string("Sign in"), savedAt, {});

    EXPECT_EQ(saved.yaml,
              headerLine("Claude Code", "iPhone 17 Pro") +
                  "# Typed text isn't kept: give it with run --var NAME=value (or the environment), or write it under variables.\n"
                  "name: Sign in\n"
                  "device: iPhone 17 Pro\n"
                  "variables:\n"
                  "  # EMAIL_ADDRESS: \"\u2026\"   type_text's text (<21 characters>): Tolvane doesn't keep typed text\n"
                  "steps:\n"
                  "  - launch_app: Shop\n"
                  "  - tap_text: { text: login, type: Button, match: exact }   # \"Log in\"\n"
                  "  - type_text: { text: \"${EMAIL_ADDRESS}\" }\n"
                  "  - assert_visible: Welcome\n"
                  "    timeout: 7.5\n"
                  "  - press_key: { device: Pixel 9, key: return }\n");
    EXPECT_EQ(saved.kept, 5);
    EXPECT_EQ(saved.skipped, 3);  // the screen read, the failed call, the batch
    EXPECT_EQ(saved.missing, std::vector<std::string>{"EMAIL_ADDRESS"});
    EXPECT_EQ(saved.flow.name, "Sign in");
    EXPECT_EQ(saved.flow.device, "iPhone 17 Pro");
    EXPECT_TRUE(saved.flow.variables.empty());
    EXPECT_FALSE(saved.flow.url);

    // The file is a flow file: it reads back as the same value tree the
    // writer meant.
    const auto document = FlowParser::readYAML(saved.yaml, "Sign in.yaml");
    EXPECT_EQ(document.root["steps"].size(), 5u);
    EXPECT_EQ(document.root["steps"][3]["timeout"], 7.5);
}

struct ConversionCase {
    const char* what;
    FlowRecordedCall call;
    std::string steps;  // the file's lines after "steps:"
};

TEST(FlowRecorderSave, EachCallBecomesItsStep) {
    const std::vector<ConversionCase> cases = {
        {"a tap on a ref with an identifier taps its text; the other label is a comment",
         recorded(1, "tap", json{{"ref", "e1"}}, {}, [](auto& c) { c.element = element("Button", "Log in", "login"); }),
         "  - tap_text: { text: login, type: Button, match: exact }   # \"Log in\"\n"},
        {"a tap on a ref with only a label needs no comment",
         recorded(1, "tap", json{{"ref", "e1"}}, {}, [](auto& c) { c.element = element("Cell", "Settings", std::nullopt); }),
         "  - tap_text: { text: Settings, type: Cell, match: exact }\n"},
        {"a tap with a count keeps tap and goes to the element's point, to the nearest half",
         recorded(1, "tap", json{{"ref", "e3"}, {"count", 2}}, {},
                  [](auto& c) { c.element = element("Button", "OK", std::nullopt, 10.26, 20.74); }),
         "  - tap: { x: 10.5, y: 20.5, count: 2 }   # was e3: Button \"OK\"\n"},
        {"a ref without an element stays, with a warning",
         recorded(1, "tap", json{{"ref", "e9"}}),
         "  - tap: { ref: e9 }   # e9: refs come from list_elements, check this one\n"},
        {"a ref of an element with neither name nor point stays, described",
         recorded(1, "long_press", json{{"ref", "e2"}}, {}, [](auto& c) { c.element = element("Image", std::nullopt, std::nullopt); }),
         "  - long_press: { ref: e2 }   # e2: Image: refs come from list_elements, check this one\n"},
        {"a fill on a ref names the field",
         recorded(1, "fill", json{{"ref", "e5"}, {"value", "x"}}, {},
                  [](auto& c) { c.element = element("TextField", "E-mail", "email"); }),
         "  - fill: { field: email, value: x }   # \"E-mail\"\n"},
        {"a redacted secret is dropped",
         recorded(1, "unlock_device", json{{"passcode", "<redacted>"}, {"mode", "auto"}}, {"passcode"}),
         "  - unlock_device: { mode: auto }   # passcode not kept (it may hold secrets)\n"},
        {"an item count is not typed text",
         recorded(1, "set_clipboard", json{{"items", "<3 items>"}, {"mode", "replace"}}, {"items"}),
         "  - set_clipboard: { mode: replace }   # items not kept (it may hold secrets)\n"},
        {"a secret that is a list is dropped",
         recorded(1, "set_clipboard", json{{"items", json::array({"a"})}, {"mode", "replace"}}, {"items"}),
         "  - set_clipboard: { mode: replace }   # items not kept (it may hold secrets)\n"},
        {"within a ref is not kept on tap_text",
         recorded(1, "tap_text", json{{"text", "OK"}, {"within", "e7"}}),
         "  - tap_text: OK   # within a ref not kept\n"},
        {"wait_for gone is a check that the text is absent",
         recorded(1, "wait_for", json{{"text", "Loading"}, {"gone", true}, {"timeout_seconds", 0}}),
         "  - assert_not_visible: Loading\n"},
        {"a Boolean time-out is no time-out, and a gone that isn't a Boolean is false",
         recorded(1, "wait_for", json{{"text", "Done"}, {"gone", "yes"}, {"timeout_seconds", true}}),
         "  - assert_visible: Done\n"},
        {"a wait without a text stays a tool step",
         recorded(1, "wait_for", json{{"element", "spinner"}}),
         "  - wait_for: { element: spinner }\n"},
        {"the main argument alone is the short form",
         recorded(1, "press_key", json{{"key", "home"}}),
         "  - press_key: home\n"},
        {"the schema's table gives the main argument of tools the recorder doesn't list",
         recorded(1, "scroll_to", json{{"text", "Privacy"}}),
         "  - scroll_to: Privacy\n"},
        {"another single argument is the long form",
         recorded(1, "press_key", json{{"code", "home"}}),
         "  - press_key: { code: home }\n"},
        {"arguments that are not an object give none",
         FlowRecordedCall(recorded(1, "home_screen", json::array({1, 2}))),
         "  - home_screen\n"},
        {"then and target are dropped",
         recorded(1, "swipe", json{{"direction", "up"}, {"then", "elements"}, {"target", "booted"}}),
         "  - swipe: { direction: up }\n"},
    };
    for (const auto& c : cases) {
        const auto saved = FlowRecorder::save({c.call}, std::nullopt, std::string("T"), savedAt, {});
        EXPECT_EQ(stepLines(saved), c.steps) << c.what;
        EXPECT_EQ(saved.kept, 1) << c.what;
    }
}

TEST(FlowRecorderSave, DeviceArgumentsNamingTheFlowsDeviceGoAndOthersAreAdded) {
    const std::vector<FlowRecordedCall> calls = {
        recorded(1, "press_key", json{{"key", "a"}, {"device", "iPhone 17 Pro"}}),
        recorded(2, "press_key", json{{"key", "b"}, {"device", "UDID-17"}}),
        recorded(3, "press_key", json{{"key", "c"}}, {}, [](auto& c) { c.deviceName = "Pixel 9"; }),
        recorded(4, "press_key", json{{"key", "d"}, {"device", "Other Phone"}}),
        recorded(5, "press_key", json{{"key", "e"}, {"device", 7}}),
        recorded(6, "press_key", json{{"key", "f"}}, {}, [](auto& c) { c.deviceName.reset(); }),
    };
    const auto saved = FlowRecorder::save(calls, std::nullopt, std::string("T"), savedAt, {});
    EXPECT_EQ(saved.flow.device, "iPhone 17 Pro");
    EXPECT_EQ(stepLines(saved),
              "  - press_key: a\n"
              "  - press_key: b\n"
              "  - press_key: { device: Pixel 9, key: c }\n"
              "  - press_key: { device: Other Phone, key: d }\n"
              "  - press_key: { device: 7, key: e }\n"
              "  - press_key: f\n");
}

TEST(FlowRecorderSave, TheMostUsedDeviceNameIsTheFlowsAndTiesGoToTheSmallestName) {
    auto on = [](std::string device) { return [device](FlowRecordedCall& c) { c.deviceName = device; }; };
    const std::vector<FlowRecordedCall> calls = {
        recorded(1, "press_key", json{{"key", "a"}}, {}, on("b-phone")),
        recorded(2, "press_key", json{{"key", "a"}}, {}, on("a-phone")),
    };
    EXPECT_EQ(FlowRecorder::save(calls, std::nullopt, std::string("T"), savedAt, {}).flow.device, "a-phone");
    auto noDevice = calls;
    for (auto& call : noDevice) call.deviceName.reset();
    const auto saved = FlowRecorder::save(noDevice, std::nullopt, std::string("T"), savedAt, {});
    EXPECT_FALSE(saved.flow.device);
    EXPECT_EQ(saved.yaml.rfind(headerLine("Claude Code", ""), 0), 0u) << saved.yaml;
}

// A device whose name another device has too is named by its UDID: the
// app says the name is shared now, or the calls used it for two devices.
TEST(FlowRecorderSave, ADeviceWhoseNameIsSharedIsNamedByItsUDID) {
    auto twin = [](std::string udid, bool marked) {
        return [udid, marked](FlowRecordedCall& c) {
            c.deviceName = "Pixel 9";
            c.deviceUDID = udid;
            if (marked) c.deviceNameShared = true;
        };
    };
    const std::vector<FlowRecordedCall> marked = {
        recorded(1, "press_key", json{{"key", "a"}, {"device", "Pixel 9"}}, {}, twin("emulator-5556", true)),
        recorded(2, "press_key", json{{"key", "b"}}, {}, twin("emulator-5556", true)),
    };
    auto saved = FlowRecorder::save(marked, std::nullopt, std::string("T"), savedAt, {});
    EXPECT_EQ(saved.flow.device, "emulator-5556");
    EXPECT_EQ(stepLines(saved), "  - press_key: a\n  - press_key: b\n");

    const std::vector<FlowRecordedCall> twoOfThem = {
        recorded(1, "press_key", json{{"key", "a"}}, {}, twin("emulator-5556", false)),
        recorded(2, "press_key", json{{"key", "b"}}, {}, twin("emulator-5556", false)),
        recorded(3, "press_key", json{{"key", "c"}, {"device", "Pixel 9"}}, {}, twin("emulator-5558", false)),
    };
    saved = FlowRecorder::save(twoOfThem, std::nullopt, std::string("T"), savedAt, {});
    EXPECT_EQ(saved.flow.device, "emulator-5556");
    EXPECT_EQ(stepLines(saved),
              "  - press_key: a\n  - press_key: b\n  - press_key: { device: emulator-5558, key: c }\n");
}

// Values the caller hid (shown as "***") were never kept: each becomes a
// secret variable to give at run time; a call whose hidden value sits
// where no variable can stand is left out and named.
TEST(FlowRecorderSave, HiddenValuesBecomeSecretVariablesOrLeaveTheirCallOut) {
    auto hid = [](std::vector<std::string> keys) { return [keys](FlowRecordedCall& c) { c.hidden = keys; }; };
    const std::vector<FlowRecordedCall> calls = {
        recorded(1, "open_url", json{{"url", "app://open?pin=***&code=***"}}, {}, hid({"url"})),
        recorded(2, "press_key", json{{"key", "a"}}),
        recorded(3, "set_location", json{{"place", {{"name", "***"}}}}, {}, hid({"place"})),
    };
    const auto saved = FlowRecorder::save(calls, std::nullopt, std::string("T"), savedAt, {{"SECRET", "taken"}});
    EXPECT_EQ(stepLines(saved),
              "  - open_url: \"app://open?pin=${SECRET_VALUE}&code=${SECRET_VALUE_2}\"\n  - press_key: a\n");
    EXPECT_EQ(saved.secrets, (std::vector<std::string>{"SECRET_VALUE", "SECRET_VALUE_2"}));
    EXPECT_EQ(saved.flow.secrets, saved.secrets);
    EXPECT_TRUE(saved.missing.empty());
    EXPECT_NE(saved.yaml.find("# Left out: set_location after step 2 (it used a secret value, which Tolvane doesn't "
                              "keep).\n"),
              std::string::npos)
        << saved.yaml;
    EXPECT_NE(saved.yaml.find("  # SECRET_VALUE: \"\u2026\"   open_url's url: a secret value, which Tolvane doesn't keep\n"),
              std::string::npos)
        << saved.yaml;
    EXPECT_EQ(saved.yaml.find("***"), std::string::npos) << saved.yaml;
    EXPECT_EQ(saved.kept, 2);
}

TEST(FlowRecorderSave, StepsFollowTheDatesAndTooLongCallsAreNamedInTheHeader) {
    auto tooLong = [](FlowRecordedCall& c) { c.argumentsTooLong = true; };
    const std::vector<FlowRecordedCall> calls = {
        recorded(30, "press_key", json{{"key", "c"}}),
        recorded(10, "press_key", json{{"key", "a"}}),
        recorded(20, "press_key", json{{"key", "b1"}}),
        recorded(20, "press_key", json{{"key", "b2"}}),  // same date: stays after b1
        recorded(5, "set_clipboard", json::object(), {}, tooLong),
        recorded(30, "type_text", json::object(), {}, tooLong),  // at the date of the third kept call
    };
    const auto saved = FlowRecorder::save(calls, std::nullopt, std::string("T"), savedAt, {});
    EXPECT_EQ(stepLines(saved), "  - press_key: a\n  - press_key: b1\n  - press_key: b2\n  - press_key: c\n");
    EXPECT_NE(saved.yaml.find("# Left out: set_clipboard before step 1 (its arguments were over 64 KB: too long to keep).\n"
                              "# Left out: type_text after step 4 (its arguments were over 64 KB: too long to keep).\n"
                              "name: T\n"),
              std::string::npos)
        << saved.yaml;
    EXPECT_EQ(saved.kept, 4);
    EXPECT_EQ(saved.skipped, 2);
}

TEST(FlowRecorderSave, TypedTextBecomesVariablesNamedAfterTheirFields) {
    struct NameCase {
        const char* what;
        std::vector<FlowRecordedCall> calls;
        std::map<std::string, std::string> environment;
        std::vector<std::string> names;
    };
    auto labelled = [](std::string label) { return [label](FlowRecordedCall& c) { c.element = element("TextField", label, "id1"); }; };
    const json typed = {{"text", "<4 characters>"}};
    const std::vector<NameCase> cases = {
        {"two texts without a hint", {recorded(1, "type_text", typed, {"text"}), recorded(2, "type_text", typed, {"text"})}, {}, {"TEXT", "TEXT_2"}},
        {"a label's first three words", {recorded(1, "type_text", typed, {"text"}, labelled("Your e-mail address here"))}, {}, {"YOUR_E_MAIL"}},
        {"a label", {recorded(1, "type_text", typed, {"text"}, labelled("Email address"))}, {}, {"EMAIL_ADDRESS"}},
        {"a label starting with a digit", {recorded(1, "type_text", typed, {"text"}, labelled("2FA code"))}, {}, {"TEXT"}},
        {"a reserved name", {recorded(1, "type_text", typed, {"text"}, labelled("path"))}, {}, {"PATH_TEXT"}},
        // Numbering can't free a name under a reserved prefix: such a hint
        // gives the plain name.
        {"a reserved prefix", {recorded(1, "type_text", typed, {"text"}, labelled("LC all"))}, {}, {"TEXT"}},
        {"a reserved prefix twice",
         {recorded(1, "type_text", typed, {"text"}, labelled("GitHub token")), recorded(2, "type_text", typed, {"text"}, labelled("CI user"))},
         {{"TEXT", "x"}}, {"TEXT_TEXT", "TEXT_TEXT_2"}},
        {"a name the environment has", {recorded(1, "type_text", typed, {"text"}, labelled("Email"))}, {{"EMAIL", "x"}}, {"EMAIL_TEXT"}},
        {"the field argument before the element",
         {recorded(1, "fill", json{{"field", "user name"}, {"value", "<3 characters>"}}, {"value"}, labelled("Email"))}, {}, {"USER_NAME"}},
        {"an identifier without a label",
         {recorded(1, "type_text", typed, {"text"}, [](auto& c) { c.element = element("TextField", std::nullopt, "zip"); })}, {}, {"ZIP"}},
        {"another argument without a hint", {recorded(1, "fill", json{{"value", "<3 characters>"}}, {"value"})}, {}, {"VALUE"}},
        {"the same label twice", {recorded(1, "type_text", typed, {"text"}, labelled("Code")), recorded(2, "type_text", typed, {"text"}, labelled("Code"))}, {}, {"CODE", "CODE_2"}},
    };
    for (const auto& c : cases) {
        const auto saved = FlowRecorder::save(c.calls, std::nullopt, std::string("T"), savedAt, c.environment);
        EXPECT_EQ(saved.missing, c.names) << c.what;
        for (const auto& name : c.names) {
            EXPECT_NE(saved.yaml.find("  # " + name + ": \"\u2026\"   "), std::string::npos) << c.what << "\n" << saved.yaml;
            EXPECT_NE(saved.yaml.find("${" + name + "}"), std::string::npos) << c.what << "\n" << saved.yaml;
        }
        EXPECT_NE(saved.yaml.find("# Typed text isn't kept"), std::string::npos) << c.what;
    }
}

TEST(FlowRecorderSave, CallsThatMakeNoStepGiveAnEmptyFlowThatSaysSo) {
    const std::vector<FlowRecordedCall> calls = {
        recorded(1, "take_screenshot", json::object()),
        recorded(2, "tap", json{{"x", 1}}, {}, [](auto& c) { c.failed = true; }),
        recorded(3, "batch_commands", json::object()),
        recorded(4, "type_text", json{{"text", "<2 characters>"}}, {"text"}, [](auto& c) { c.argumentsTooLong = true; }),
    };
    const auto saved = FlowRecorder::save(calls, std::nullopt, std::nullopt, savedAt, {});
    EXPECT_EQ(saved.kept, 0);
    EXPECT_EQ(saved.skipped, 4);
    EXPECT_TRUE(saved.missing.empty());
    EXPECT_EQ(saved.flow.name, "Recorded " + FlowRecorder::dateText(savedAt));
    EXPECT_EQ(saved.yaml, headerLine("agents", "") +
                              "# Left out: type_text before step 1 (its arguments were over 64 KB: too long to keep).\n"
                              "# No steps: the calls only read the screen, or failed.\n"
                              "name: \"Recorded " + FlowRecorder::dateText(savedAt) + "\"\n"
                              "steps: []\n");
    EXPECT_EQ(FlowParser::readYAML(saved.yaml, "t.yaml").root["steps"], json::array());
}

TEST(FlowRecorderSave, TheHeaderNamesTheOneAgentOrAgents) {
    auto by = [](std::optional<std::string> agent) { return [agent](FlowRecordedCall& c) { c.agent = agent; }; };
    auto headerOf = [](const std::vector<FlowRecordedCall>& calls, std::optional<std::string> agent) {
        auto yaml = FlowRecorder::save(calls, agent, std::string("T"), savedAt, {}).yaml;
        return yaml.substr(0, yaml.find('\n'));
    };
    const auto start = [](const std::string& agent) { return "# Saved by Tolvane from " + agent + "'s tool calls on iPhone 17 Pro, "; };
    const std::vector<FlowRecordedCall> two = {recorded(1, "press_key", json{{"key", "a"}}, {}, by("Codex")),
                                               recorded(2, "press_key", json{{"key", "b"}}, {}, by("Claude Code"))};
    EXPECT_EQ(headerOf(two, std::nullopt).rfind(start("agents"), 0), 0u);
    EXPECT_EQ(headerOf(two, std::string("Codex")).rfind(start("Codex"), 0), 0u);
    // Calls without a name don't make a second agent, but name none either
    // when one of them comes first.
    const std::vector<FlowRecordedCall> unnamedFirst = {recorded(1, "press_key", json{{"key", "a"}}, {}, by(std::nullopt)),
                                                        recorded(2, "press_key", json{{"key", "b"}}, {}, by("Codex"))};
    EXPECT_EQ(headerOf(unnamedFirst, std::nullopt).rfind(start("agents"), 0), 0u);
    const std::vector<FlowRecordedCall> namedFirst = {unnamedFirst[1], recorded(3, "press_key", json{{"key", "c"}}, {}, by(std::nullopt))};
    EXPECT_EQ(headerOf(namedFirst, std::nullopt).rfind(start("Codex"), 0), 0u);
    // A chosen agent keeps only its own calls; "Agent" stands for no name.
    EXPECT_EQ(FlowRecorder::save(unnamedFirst, std::string("Agent"), std::string("T"), savedAt, {}).kept, 1);
}

TEST(FlowRecorderAgents, MostActiveFirstAndEqualCountsByName) {
    auto by = [](std::optional<std::string> agent) { return [agent](FlowRecordedCall& c) { c.agent = agent; }; };
    const json key = {{"key", "a"}};
    const std::vector<FlowRecordedCall> calls = {
        recorded(1, "press_key", key, {}, by("Zed")),
        recorded(2, "press_key", key, {}, by("Codex")),
        recorded(3, "press_key", key, {}, by(std::nullopt)),
        recorded(4, "press_key", key, {}, by("Zed")),
        recorded(5, "list_elements", key, {}, by("Reader")),
        recorded(6, "batch_commands", key, {}, by("Reader")),
        recorded(7, "press_key", key, {}, [](auto& c) { c.agent = "Failing"; c.failed = true; }),
    };
    EXPECT_EQ(FlowRecorder::agents(calls), (std::vector<std::string>{"Zed", "Agent", "Codex"}));
    EXPECT_TRUE(FlowRecorder::agents({calls[4], calls[5], calls[6]}).empty());
}

TEST(FlowRecorderDate, IsAShortDateAndTime) {
    testing::ScopedTimeZone utc("UTC0");
    EXPECT_EQ(FlowRecorder::dateText(recordingStart), "Nov 14, 2023 at 22:13");
    EXPECT_EQ(FlowRecorder::dateText(Clock::WallTime(std::chrono::seconds(1'699'000'000))), "Nov 3, 2023 at 08:26");
}

}  // namespace
}  // namespace tolvane
