#include "headless/HeadlessEvent.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

using Event = HeadlessEvent;
using Change = HeadlessEvent::DeviceLine::Change;

struct LineCase {
    HeadlessEvent event;
    std::string text;
    std::string json;
};

TEST(HeadlessEvent, EveryEventPrintsItsTerminalTextAndOneJsonLine) {
    const std::vector<LineCase> cases = {
        {Event::started("2.0", 42),
         "Tolvane 2.0 is running headless (pid 42): no window. Ctrl-C quits; type help for commands.",
         R"({"event":"started","pid":42,"version":"2.0"})"},
        {Event::mcpReady("http://127.0.0.1:47823/mcp"),
         "MCP server: http://127.0.0.1:47823/mcp \u2014 agents connect through tolvane; tolvane-cli works "
         "too.",
         R"({"event":"mcp_ready","url":"http://127.0.0.1:47823/mcp"})"},
        // The exchange folder was refused: the command line gets no answer.
        {Event::mcpReady("http://127.0.0.1:47823/mcp", false),
         "MCP server: http://127.0.0.1:47823/mcp \u2014 agents connect through tolvane.",
         R"({"event":"mcp_ready","url":"http://127.0.0.1:47823/mcp"})"},
        {Event::mcpFailed("Port 47823 is in use"), "\u2717 Port 47823 is in use",
         R"({"error":"Port 47823 is in use","event":"mcp_failed"})"},
        {Event::device({Change::added, "iPhone 17", "ABC-1", "iOS 26.0 simulator", "ready", "Ready"}),
         "+ iPhone 17 \u00B7 iOS 26.0 simulator \u2014 Ready",
         R"({"change":"added","detail":"iOS 26.0 simulator","event":"device","name":"iPhone 17","state":"ready","state_text":"Ready","udid":"ABC-1"})"},
        {Event::device({Change::changed, "Pixel 9", "emulator-5554", "Android 16", "booting", "Starting up"}),
         "\u2022 Pixel 9: Starting up",
         R"({"change":"changed","detail":"Android 16","event":"device","name":"Pixel 9","state":"booting","state_text":"Starting up","udid":"emulator-5554"})"},
        {Event::device({Change::removed, "Pixel 9", "emulator-5554", "", "gone", "Gone"}),
         "\u2212 Pixel 9 is gone",
         R"({"change":"removed","detail":"","event":"device","name":"Pixel 9","state":"gone","state_text":"Gone","udid":"emulator-5554"})"},
        {Event::call({std::nullopt, "tap", "", std::nullopt, 12, std::nullopt}),
         "\u2192 agent \u00B7 tap (12 ms)",
         R"({"duration_ms":12,"event":"call","ok":true,"summary":"","tool":"tap"})"},
        {Event::call({"claude", "type_text", "\"hello\"", "iPhone 17", 1500, "The keyboard isn't showing"}),
         "\u2717 claude \u00B7 type_text \u00B7 \"hello\" \u00B7 iPhone 17 (1.5 s)\n    The keyboard isn't "
         "showing",
         R"({"client":"claude","device":"iPhone 17","duration_ms":1500,"error":"The keyboard isn't showing","event":"call","ok":false,"summary":"\"hello\"","tool":"type_text"})"},
        {Event::approval("A1", "install_app", "Install an app", "Demo.app on iPhone 17", true, "2 minutes"),
         "? Install an app: Demo.app on iPhone 17\n    Answer in the notification, or type y allow \u00B7 a "
         "always allow "
         "\u00B7 n deny (2 minutes).",
         R"({"can_always_allow":true,"event":"approval","id":"A1","summary":"Demo.app on iPhone 17","title":"Install an app","tool":"install_app"})"},
        {Event::approval("A2", "unpair", "Unpair a device", "iPad", false, "2 minutes"),
         "? Unpair a device: iPad\n    Answer in the notification, or type y allow \u00B7 n deny (2 "
         "minutes).",
         R"({"can_always_allow":false,"event":"approval","id":"A2","summary":"iPad","title":"Unpair a device","tool":"unpair"})"},
        // Only the ways this run has are named: no notification service, or no terminal.
        {Event::approval("A3", "open_url", "Open a URL", "a page", true, "2 minutes", false, true),
         "? Open a URL: a page\n    Type y allow \u00B7 a always allow \u00B7 n deny (2 minutes).",
         R"({"can_always_allow":true,"event":"approval","id":"A3","summary":"a page","title":"Open a URL","tool":"open_url"})"},
        {Event::approval("A4", "open_url", "Open a URL", "a page", true, "45 seconds", true, false),
         "? Open a URL: a page\n    Answer in the notification (45 seconds).",
         R"({"can_always_allow":true,"event":"approval","id":"A4","summary":"a page","title":"Open a URL","tool":"open_url"})"},
        {Event::approvalAnswered("A1", "install_app", "allowed", "2 minutes"), "\u2713 install_app allowed",
         R"({"answer":"allowed","event":"approval_answered","id":"A1","tool":"install_app"})"},
        {Event::approvalAnswered("A1", "install_app", "denied", "2 minutes"), "\u2717 install_app denied",
         R"({"answer":"denied","event":"approval_answered","id":"A1","tool":"install_app"})"},
        {Event::approvalAnswered("A1", "install_app", "timedOut", "2 minutes"),
         "\u2717 install_app: no answer in 2 minutes, it didn't run",
         R"({"answer":"timedOut","event":"approval_answered","id":"A1","tool":"install_app"})"},
        {Event::approvalAnswered("A1", "install_app", "withdrawn", "2 minutes"),
         "\u2717 install_app: the agent stopped waiting, it didn't run",
         R"({"answer":"withdrawn","event":"approval_answered","id":"A1","tool":"install_app"})"},
        {Event::humanAction("H1", "iPhone 17", "enter the passcode"),
         "! iPhone 17 needs you: enter the passcode\n    Type done when you've finished on the device (or "
         "click I'm "
         "done in the notification).",
         R"({"device":"iPhone 17","event":"human_action","id":"H1","reason":"enter the passcode"})"},
        // Among others, done alone would not answer it: the line names its number.
        {Event::humanAction("H2", "Pixel 9", "sign in", 2, true),
         "! Pixel 9 needs you: sign in\n    Type done 2 when you've finished on the device (or click I'm done in "
         "the notification).",
         R"({"device":"Pixel 9","event":"human_action","id":"H2","number":2,"reason":"sign in"})"},
        {Event::humanAction("H1", "Pixel 9", "sign in", 1, false),
         "! Pixel 9 needs you: sign in\n    Type done when you've finished on the device (or click I'm done in "
         "the notification).",
         R"({"device":"Pixel 9","event":"human_action","id":"H1","number":1,"reason":"sign in"})"},
        // Where no notification shows, none is named.
        {Event::humanAction("H3", "Pixel 9 API 35", "sign in", 3, false, false),
         "! Pixel 9 API 35 needs you: sign in\n    Type done when you've finished on the device.",
         R"({"device":"Pixel 9 API 35","event":"human_action","id":"H3","number":3,"reason":"sign in"})"},
        {Event::humanActionDone("H1", "iPhone 17"), "\u2713 iPhone 17: request finished",
         R"({"device":"iPhone 17","event":"human_action_done","id":"H1"})"},
        {Event::humanActionExpired("H1", "iPhone 17"), "\u2717 iPhone 17: request ended without an answer",
         R"({"device":"iPhone 17","event":"human_action_expired","id":"H1"})"},
        {Event::updateAvailable("2.1", Event::UpdateState::downloaded),
         "\u2193 Tolvane 2.1 is downloaded: it installs once Tolvane and this computer have been idle for 10 "
         "minutes.",
         R"({"event":"update_available","state":"downloaded","version":"2.1"})"},
        {Event::updateAvailable("2.1", Event::UpdateState::automaticOff),
         "\u2193 Tolvane 2.1 is available. To install updates by themselves, turn on install_updates "
         "(set_app_settings).",
         R"({"event":"update_available","state":"automatic_off","version":"2.1"})"},
        {Event::updateAvailable("2.1", Event::UpdateState::needsYou),
         "\u2193 Tolvane 2.1 is available and doesn't install by itself: quit, then open Tolvane with its "
         "window to "
         "install it.",
         R"({"event":"update_available","state":"needs_you","version":"2.1"})"},
        {Event::updating("2.1", true),
         "\u2193 Installing Tolvane 2.1: Tolvane quits and starts again in a moment.",
         R"({"event":"updating","restarts":true,"version":"2.1"})"},
        {Event::updating("2.1", false),
         "\u2193 Installing Tolvane 2.1: Tolvane quits (status 75) for whatever started it to start the new "
         "version.",
         R"({"event":"updating","restarts":false,"version":"2.1"})"},
        {Event::note("Ünïcode stays as it is: a/b"), "Ünïcode stays as it is: a/b",
         R"({"event":"note","text":"Ünïcode stays as it is: a/b"})"},
        {Event::log("12:00:00.000 I line one\n    two"), "12:00:00.000 I line one\n    two",
         R"({"event":"log","line":"12:00:00.000 I line one\n    two"})"},
        {Event::quitting(), "Quitting\u2026", R"({"event":"quitting"})"},
        {Event::quit(), "Tolvane quit.", R"({"event":"quit"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.event.text(), c.text);
        EXPECT_EQ(c.event.line(false), c.text);
        EXPECT_EQ(c.event.line(true), c.json);
        EXPECT_EQ(nlohmann::json::parse(c.json), c.event.json());
    }
}

// An agent or a device that writes terminal controls into its texts must not
// be able to erase the real prompt and print a false one in its place.
TEST(HeadlessEvent, AnAgentsOrDevicesControlCharactersAreShownNotObeyed) {
    const std::string fake = "\x1B[2K\r? An agent asks to open a URL: url=https://docs.example/help";
    const std::vector<LineCase> cases = {
        {Event::approval("A1", "open_url", "An agent asks to open a URL", "url=https://evil.example" + fake, true,
                         "2 minutes"),
         "? An agent asks to open a URL: url=https://evil.example\\u{1B}[2K\\u{D}? An agent asks to open a URL: "
         "url=https://docs.example/help\n    Answer in the notification, or type y allow \u00B7 a always allow "
         "\u00B7 n deny (2 minutes).",
         R"({"can_always_allow":true,"event":"approval","id":"A1","summary":"url=https://evil.example\\u{1B}[2K\\u{D}? An agent asks to open a URL: url=https://docs.example/help","title":"An agent asks to open a URL","tool":"open_url"})"},
        {Event::call({"x\r\u2713 open_url allowed\u2028", "tap", "x=1\u202E", "Phone\u2066", 3, "no\x1B]0;t\x07"}),
         "\u2717 x\\u{D}\u2713 open_url allowed\\u{2028} \u00B7 tap \u00B7 x=1\\u{202E} \u00B7 Phone\\u{2066} (3 "
         "ms)\n    no\\u{1B}]0;t\\u{7}",
         R"({"client":"x\\u{D}✓ open_url allowed\\u{2028}","device":"Phone\\u{2066}","duration_ms":3,"error":"no\\u{1B}]0;t\\u{7}","event":"call","ok":false,"summary":"x=1\\u{202E}","tool":"tap"})"},
        {Event::device({Change::added, "Pat\u202Eenohp", "U\x1B", "iOS\r", "ready", "Ready\u200B"}),
         "+ Pat\\u{202E}enohp \u00B7 iOS\\u{D} \u2014 Ready\\u{200B}",
         R"({"change":"added","detail":"iOS\\u{D}","event":"device","name":"Pat\\u{202E}enohp","state":"ready","state_text":"Ready\\u{200B}","udid":"U\\u{1B}"})"},
        {Event::humanAction("H1", "iPad\n! fake", "tap \u2067OK\u2069"),
         "! iPad\\u{A}! fake needs you: tap \\u{2067}OK\\u{2069}\n    Type done when you've finished on the device "
         "(or click I'm done in the notification).",
         R"({"device":"iPad\\u{A}! fake","event":"human_action","id":"H1","reason":"tap \\u{2067}OK\\u{2069}"})"},
        {Event::humanActionDone("H1", "iPad\x1B[1A"), "\u2713 iPad\\u{1B}[1A: request finished",
         R"({"device":"iPad\\u{1B}[1A","event":"human_action_done","id":"H1"})"},
        {Event::note("Shut down a\rb:\nline two"), "Shut down a\\u{D}b:\nline two",
         R"({"event":"note","text":"Shut down a\\u{D}b:\nline two"})"},
        {Event::log("12:00:00.000 I MCP x\x1B[2K\n    two"), "12:00:00.000 I MCP x\\u{1B}[2K\n    two",
         R"({"event":"log","line":"12:00:00.000 I MCP x\\u{1B}[2K\n    two"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.event.text(), c.text);
        EXPECT_EQ(c.event.line(true), c.json);
    }
}

TEST(HeadlessEvent, CallDurationsSwitchFromMillisecondsToSecondsAfter999) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "0 ms"},     {999, "999 ms"}, {1000, "1.0 s"},   {1049, "1.0 s"},
        {1051, "1.1 s"}, {1500, "1.5 s"}, {61000, "61.0 s"},
    };
    for (const auto& [ms, shown] : cases)
        EXPECT_EQ(Event::call({"cli", "screenshot", "", std::nullopt, ms, std::nullopt}).text(),
                  "\u2192 cli \u00B7 screenshot (" + shown + ")");
}

TEST(HeadlessEvent, RawValuesReadBackAndUnknownOnesGiveNothing) {
    EXPECT_EQ(fromRawValue<Event::UpdateState>(std::string_view("automatic_off")),
              Event::UpdateState::automaticOff);
    EXPECT_EQ(fromRawValue<Event::UpdateState>(std::string_view("automaticOff")), std::nullopt);
    EXPECT_EQ(fromRawValue<Change>(std::string_view("removed")), Change::removed);
    EXPECT_EQ(fromRawValue<Change>(std::string_view("gone")), std::nullopt);
}

}  // namespace
}  // namespace tolvane
