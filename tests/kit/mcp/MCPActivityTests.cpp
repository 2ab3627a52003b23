#include "mcp/MCPActivity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <unicode/locid.h>
#include <nlohmann/json.hpp>

#include "foundation/Localization.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "mcp/ArgumentTexts.h"
#include "mcp/MCPAgent.h"
#include "mcp/MCPCall.h"
#include "mcp/MCPCallRecord.h"
#include "mcp/MCPServer.h"
#include "mcp/MCPTool.h"
#include "support/ScopedManualClock.h"
#include "support/ScopedTimeZone.h"

namespace tolvane {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const Clock::WallTime started =
    Clock::WallTime(std::chrono::seconds(1'700'000'000));  // 2023-11-14 22:13:20 UTC

// The locale numbers and dates are shown in, for one scope.
class ScopedLocale {
  public:
    explicit ScopedLocale(const char* id) : saved_(icu::Locale::getDefault()) { set(icu::Locale(id)); }
    ~ScopedLocale() { set(saved_); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

  private:
    static void set(const icu::Locale& locale) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(locale, status);
    }
    icu::Locale saved_;
};

MCPActivity row(std::string tool, std::int64_t durationMs = 84, bool isError = false) {
    return MCPActivity(Uuid::random(), started, std::move(tool), "", durationMs, isError);
}

TEST(MCPActivityTexts, DurationsReadInMillisecondsSecondsAndMinutes) {
    const std::vector<std::pair<std::int64_t, std::string>> english = {
        {0, "0 ms"},
        {999, "999 ms"},
        {1000, "1 s"},
        {1500, "1.5 s"},
        {1549, "1.5 s"},
        {59'999, "60 s"},
        {60'000, "1 min"},
        {60'499, "1 min"},
        {60'500, "1 min 1 s"},
        {89'400, "1 min 29 s"},
        {119'500, "2 min"},
        {3'600'000, "60 min"},
        {7'265'000, "121 min 5 s"},
    };
    for (const auto& [milliseconds, text] : english)
        EXPECT_EQ(MCPActivity::duration(milliseconds, "en_US"), text) << milliseconds;
    // The locale's decimal separator; minutes and seconds stay plain numbers.
    EXPECT_EQ(MCPActivity::duration(1500, "de_DE"), "1,5 s");
    EXPECT_EQ(MCPActivity::duration(2000, "de_DE"), "2 s");
    EXPECT_EQ(MCPActivity::duration(89'400, "de_DE"), "1 min 29 s");
}

TEST(MCPActivityTexts, OutcomeIsLocalizedWithEnglishAsTheKey) {
    ScopedLocale locale("en_US");
    EXPECT_EQ(row("tap", 84).outcome(), "Succeeded in 84 ms");
    EXPECT_EQ(row("tap", 1500, true).outcome(), "Failed after 1.5 s");

    Localization::addTranslations("de", std::string(Localization::defaultTable),
                                  {{"Failed after %@", "Fehlgeschlagen nach %@"}, {"%@ s", "%@ Sek."}});
    Localization::setLanguageForTesting("de");
    const auto translated = row("tap", 1500, true).outcome();
    const auto untranslated = row("tap", 84).outcome();
    Localization::setLanguageForTesting("");
    Localization::clearTranslations();
    EXPECT_EQ(translated, "Fehlgeschlagen nach 1.5 Sek.");
    EXPECT_EQ(untranslated, "Succeeded in 84 ms");
}

TEST(MCPActivityTexts, ValuesAreCutToExactlyTheLimitInVisibleCharacters) {
    const std::string family = "👨‍👩‍👧";  // one character of five code points
    const std::string accented = "e\xCC\x81";         // e and a combining acute: one character
    struct Case {
        std::string value;
        std::size_t limit;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {std::string(61, 'a'), 60, std::string(59, 'a') + "…"},
        {std::string(60, 'a'), 60, std::string(60, 'a')},
        {family + family + family, 3, family + family + family},
        {family + family + family + family, 3, family + family + "…"},
        {accented + accented + "xy", 3, accented + accented + "…"},
        {"", 5, ""},
    };
    for (const auto& c : cases) {
        const auto cut = cutToCharacters(c.value, c.limit);
        EXPECT_EQ(cut, c.expected) << c.value;
        EXPECT_LE(text::graphemeCount(cut), c.limit) << c.value;
    }
}

TEST(MCPActivityTexts, ArgumentTextsQuoteOnlyWhatNeedsIt) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "v=\"\""},
        {"two words", "v=\"two words\""},
        {"<12 characters>", "v=<12 characters>"},
        {"<half open", "v=\"<half open\""},
        {"line\nbreak", "v=line\\u{A}break"},
        {"two\nline breaks\n", "v=\"two\\u{A}line breaks\\u{A}\""},
        // The cut counts a line break as one character, and never cuts
        // what stands for it.
        {std::string(58, 'x') + "\n\nz", "v=" + std::string(58, 'x') + "\\u{A}…"},
        {"plain", "v=plain"},
        {"say \"hi\" now", "v=\"say \"hi\" now\""},
        {std::string(61, 'x'), "v=" + std::string(59, 'x') + "…"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(argumentText("v", value, 60), expected) << value;
}

TEST(MCPActivityTexts, ArgumentSummaryListsByNameWithDeviceLast) {
    auto activity = row("tap");
    activity.arguments = {{"device", "iPhone 16"}, {"x", "120"}, {"Zoom", "2"}, {"text", "hi there"}};
    EXPECT_EQ(activity.argumentSummary(), "Zoom=2 text=\"hi there\" x=120 device=\"iPhone 16\"");
    activity.arguments = {{"value", std::string(70, 'v')}};
    EXPECT_EQ(activity.argumentSummary(), "value=" + std::string(59, 'v') + "…");
    activity.arguments.clear();
    EXPECT_EQ(activity.argumentSummary(), "");
}

TEST(MCPActivityTexts, AgentNamesFromClientNames) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"claude-code", "Claude Code"},
        {"Claude Code", "Claude Code"},
        {"claude_code", "Claude Code"},
        {"claude-ai", "Claude"},
        {"Visual Studio Code", "VS Code"},
        {"vscode", "VS Code"},
        {"gemini-cli-mcp-client", "Gemini CLI"},
        {"OpenCode", "OpenCode"},
        {"GitHub Copilot", "GitHub Copilot"},
        {"copilot", "GitHub Copilot"},
        {"cursor-vscode", "Cursor"},
        {"ZED", "Zed"},
        {"xcode-agent", "Xcode"},
        {"  my-agent \n", "my-agent"},
        {" ... ", "..."},
        {"", ""},
        {std::string(41, 'q'), std::string(39, 'q') + "…"},
        {std::string(40, 'q'), std::string(40, 'q')},
        // Unicode white space trimmed, and characters as people see them counted.
        {"\u00A0\u2003my-agent\u3000", "my-agent"},
        {[] { std::string s; for (int i = 0; i < 41; ++i) s += "e\u0301"; return s; }(),
         [] { std::string s; for (int i = 0; i < 39; ++i) s += "e\u0301"; return s + "…"; }()},
    };
    for (const auto& [client, name] : cases) EXPECT_EQ(MCPActivity::agentName(client), name) << client;

    auto activity = row("tap");
    EXPECT_FALSE(activity.agentName().has_value());
    activity.client = "claude-code";
    EXPECT_EQ(activity.agentName(), "Claude Code");
}

TEST(MCPActivityTexts, RecordedCallCarriesTheRowAsAFlowKeepsIt) {
    auto plain = row("tap", 84, true);
    const auto bare = plain.recordedCall();
    EXPECT_EQ(bare.arguments, "{}");
    EXPECT_FALSE(bare.argumentsTooLong.has_value());
    EXPECT_FALSE(bare.agent.has_value());
    EXPECT_TRUE(bare.failed);
    EXPECT_FALSE(bare.isBatch);
    EXPECT_EQ(bare.date, started);
    EXPECT_EQ(bare.tool, "tap");

    plain.argumentsJSON = R"({"text":"<5 characters>"})";
    plain.secretArguments = {"text"};
    plain.client = "Visual Studio Code";
    plain.deviceName = "iPhone 16";
    plain.deviceUDID = "U-1";
    plain.element = FlowRecordedCall::Element{"Button", "OK", "ok-button", 10.0, 20.0};
    const auto full = plain.recordedCall();
    EXPECT_EQ(full, (FlowRecordedCall{started,
                                      "tap",
                                      R"({"text":"<5 characters>"})",
                                      {"text"},
                                      "VS Code",
                                      "iPhone 16",
                                      "U-1",
                                      true,
                                      false,
                                      plain.element,
                                      std::nullopt,
                                      {},
                                      std::nullopt}));

    auto tooLong = row("batch_commands");
    tooLong.argumentsTooLong = true;
    EXPECT_EQ(tooLong.recordedCall().argumentsTooLong, true);
    EXPECT_TRUE(tooLong.recordedCall().isBatch);
    EXPECT_FALSE(row("batch_commands_extra").recordedCall().isBatch);
}

class MCPActivityDetails : public ::testing::Test {
  protected:
    ScopedLocale locale{"en_US"};
    testing::ScopedTimeZone zone{"UTC0"};
    // ICU 72's English time puts a narrow no-break space before AM and PM.
    const std::string startedLine = "Started: Nov 14, 2023, 10:13:20\xE2\x80\xAFPM";
};

TEST_F(MCPActivityDetails, OrdinaryCallListsWhatItHas) {
    auto activity = row("tap", 84);
    EXPECT_EQ(activity.details(), "tap: Succeeded in 84 ms\n" + startedLine);

    activity.client = "claude-code";
    activity.deviceName = "iPhone 16";
    activity.arguments = {{"ref", "e12"}, {"device", "iPhone 16"}};
    activity.result = "Tapped.\nThe screen changed.";
    activity.images = {{1, 2}};
    EXPECT_EQ(activity.details(),
              "tap: Succeeded in 84 ms\n" + startedLine +
                  "\nAgent: Claude Code\nDevice: iPhone 16\nArguments:\n  ref: e12\n"
                  "  device: iPhone 16\nResult:\n  Tapped.\n  The screen changed.\n1 image");

    auto failed = row("type_text", 1500, true);
    failed.error = "The field is gone.";
    failed.hiddenResult = "Hidden: it may repeat the private arguments.";
    failed.images = {{1}, {2}, {3}};
    EXPECT_EQ(failed.details(), "type_text: Failed after 1.5 s\n" + startedLine +
                                    "\nError: The field is gone.\nResult: Hidden: it may repeat the private "
                                    "arguments.\n3 images");
}

TEST_F(MCPActivityDetails, BatchCallListsItsStepsAndNeverItsResult) {
    auto batch = row("batch_commands", 89'400);
    batch.arguments = {{"commands", "[…]"}};
    batch.result = "2 steps ran.";
    auto tap = row("tap", 84);
    tap.arguments = {{"ref", "e12"}};
    auto typed = row("type_text", 1500, true);
    typed.arguments = {{"text", "<5 characters>"}, {"device", "iPhone 16"}};
    typed.error = "The field is gone.";
    auto wait = row("wait", 60'000);

    const auto details = batch.details({tap, typed, wait});
    EXPECT_EQ(details,
              "batch_commands: Succeeded in 1 min 29 s\n" + startedLine +
                  "\nArguments:\n  commands: […]\nSteps:\n  1. tap ref=e12: ok (84 ms)\n"
                  "  2. type_text text=<5 characters> device=\"iPhone 16\": failed: The field is gone. "
                  "(1.5 s)\n  3. wait: ok (1 min)");
    EXPECT_EQ(details.find("Result"), std::string::npos);
}

TEST(MCPActivityGrouping, StepsGoUnderTheirBatchCallInTheOrderTheyRan) {
    // Newest first, as the app keeps them: B2 ran after B1.
    auto batch = row("batch_commands");
    auto second = row("tap");
    second.batchID = batch.id;
    auto first = row("type_text");
    first.batchID = batch.id;
    auto other = row("screenshot");
    auto orphan = row("swipe");
    orphan.batchID = Uuid::random();  // its batch call is no longer kept

    const auto groups = MCPActivity::grouped({batch, second, first, other, orphan});
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].call, batch);
    EXPECT_EQ(groups[0].steps, (std::vector<MCPActivity>{first, second}));
    EXPECT_EQ(groups[1].call, other);
    EXPECT_TRUE(groups[1].steps.empty());
    EXPECT_EQ(groups[2].call, orphan);
    EXPECT_TRUE(groups[2].steps.empty());

    EXPECT_TRUE(MCPActivity::grouped({}).empty());
}

TEST(MCPActivityAnonymousSummary, NoValueEverEntersIt) {
    EXPECT_EQ(anonymousSummary("tap", {"ref"}, std::nullopt), "tap (ref) ok");
    EXPECT_EQ(anonymousSummary("home", {}, std::nullopt), "home ok");
    // Here device is not moved to the end.
    EXPECT_EQ(anonymousSummary("tap", {"x", "device", "y"}, std::nullopt), "tap (device, x, y) ok");
    EXPECT_EQ(anonymousSummary("launch_app", {"app"},
                               "No app named \"Secret Notes\" on “Ann’s iPhone”.\nTry again."),
              "launch_app (app) error: No app named \"…\" on “…”. Try again.");
    const auto cut = anonymousSummary("wait", {}, std::string(301, 'e'));
    EXPECT_EQ(cut, "wait error: " + std::string(299, 'e') + "…");
}

// Recording goes through a real server's dispatcher: every finished call of
// a known tool with accepted arguments becomes one row, one log line and one
// onActivity call.
class RecordingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server = MCPServer::create(0, "token", "tolvane", "1.0", "");
        server->onActivity = [this](MCPActivity activity) {
            std::lock_guard guard(lock);
            rows.push_back(std::move(activity));
        };
        Log::setEcho([this](const std::string& line) {
            if (const auto at = line.find(" I MCP "); at != std::string::npos) {
                std::lock_guard guard(lock);
                logged.push_back(line.substr(at + 3));
            }
        });
    }
    void TearDown() override { Log::setEcho({}); }

    void add(const std::string& name, const json& properties, std::set<std::string> secrets,
             bool privateResult, MCPTool::Handler handler) {
        server->registerTool(MCPTool(name, "A test tool.", properties, {}, std::move(secrets), privateResult,
                                     std::move(handler)));
    }

    // Calls the tool and answers the one row it recorded.
    MCPActivity recorded(const std::string& tool, const json& arguments) {
        rows.clear();
        logged.clear();
        server->callTool(tool, arguments);
        EXPECT_EQ(rows.size(), 1u) << tool;
        EXPECT_EQ(logged.size(), 1u) << tool;
        return rows.empty() ? row("none") : rows.back();
    }

    testing::ScopedManualClock clock;
    std::shared_ptr<MCPServer> server;
    std::mutex lock;
    std::vector<MCPActivity> rows;
    std::vector<std::string> logged;
};

TEST_F(RecordingTest, SecretArgumentsNeverShowInTheRowTheFlowCallOrTheLog) {
    // The answer repeats the secret and the error quotes it, as a careless
    // tool might. Every secret text holds "xyzzy", which must show nowhere.
    add("sign_in",
        {{"user", {{"type", "string"}}}, {"password", json::object()}, {"fail", {{"type", "boolean"}}}},
        {"password"}, false, [](const json& arguments) {
            const auto shown =
                "password " + arguments.at("password").dump() + " for " + valueText(arguments.at("user"));
            if (arguments.value("fail", false)) throw TolvaneError(std::string("Sign-in refused: ") + shown);
            return std::vector<MCPContent>{MCPContent::makeText("Signed in with " + shown)};
        });

    struct Case {
        const char* kind;
        json password;
        std::string placeholder;
    };
    const std::vector<Case> cases = {
        {"text", "hunter2-xyzzy", "<13 characters>"},
        {"list", {"alpha-xyzzy", "beta-xyzzy"}, "<2 items>"},
        {"object", {{"pin", "4242-xyzzy"}, {"nested", {"deep-xyzzy", {{"k", "inner-xyzzy"}}}}}, "<redacted>"},
    };
    for (const auto& c : cases) {
        for (bool fail : {false, true}) {
            const auto activity =
                recorded("sign_in", {{"user", "ann"}, {"password", c.password}, {"fail", fail}});
            std::vector<std::string> seen = {activity.summary,
                                             activity.anonymousSummary,
                                             activity.argumentsJSON.value_or(""),
                                             activity.error.value_or(""),
                                             activity.result.value_or(""),
                                             activity.details(),
                                             json(activity.recordedCall()).dump(),
                                             logged.empty() ? "" : logged[0]};
            for (const auto& argument : activity.arguments) seen.push_back(argument.value);
            for (const auto& text : seen)
                EXPECT_EQ(text.find("xyzzy"), std::string::npos) << c.kind << ": " << text;
            EXPECT_EQ(
                activity.summary.substr(0, activity.summary.find(" →")),
                "fail=" + std::string(fail ? "true" : "false") + " password=" + c.placeholder + " user=ann")
                << c.kind;
            EXPECT_EQ(json::parse(*activity.argumentsJSON)["password"], c.placeholder) << c.kind;
            EXPECT_EQ(activity.secretArguments, std::vector<std::string>{"password"}) << c.kind;
            EXPECT_EQ(activity.isError, fail) << c.kind;
            EXPECT_FALSE(activity.result.has_value()) << c.kind;
            if (fail) {
                EXPECT_EQ(activity.hiddenResult, std::nullopt) << c.kind;  // a failure without content
                EXPECT_NE(activity.error->find("<redacted>"), std::string::npos) << *activity.error;
            } else {
                EXPECT_EQ(activity.hiddenResult, "Hidden: it may repeat the private arguments.") << c.kind;
            }
        }
    }
}

TEST(SecretScrubbing, OverlappingSecretsLeaveNoPieceBehind) {
    const MCPTool tool("t", "", {{"a", json::object()}, {"b", json::object()}}, {}, {"a", "b"}, false,
                       nullptr);
    EXPECT_EQ(scrubSecretTexts("x abcdef y", tool, {{"a", "abc"}, {"b", {"cdef"}}}), "x <redacted> y");
    EXPECT_EQ(scrubSecretTexts("abc, abc and abcabc", tool, {{"a", "abc"}}),
              "<redacted>, <redacted> and <redacted>");
    EXPECT_EQ(scrubSecretTexts("nothing here", tool, {{"a", ""}, {"b", {{"k", ""}}}}), "nothing here");
}

// Both scrubbers, the tool's and the activity row's, hide every character of
// every occurrence of a secret text: where one occurrence overlaps another of
// the same secret, where two secrets overlap, and where occurrences touch.
TEST(SecretScrubbing, EveryCharacterOfEveryOccurrenceIsHidden) {
    const MCPTool tool("t", "", {{"a", json::object()}, {"b", json::object()}}, {}, {"a", "b"}, false, nullptr);
    struct Case {
        std::string text;
        json arguments;
        std::string scrubbed;
    };
    const std::vector<Case> cases = {
        {"ababab", {{"a", "abab"}}, "<redacted>"},
        {"x ababab y", {{"a", "abab"}}, "x <redacted> y"},
        {"aaaaa", {{"a", "aa"}}, "<redacted>"},
        {"abcabcab!", {{"a", "abcab"}}, "<redacted>!"},
        {"x abcdef y", {{"a", "abc"}, {"b", "cdef"}}, "x <redacted> y"},
        {"x cdefabc y", {{"a", "abc"}, {"b", "cdef"}}, "x <redacted> y"},
        {"x cdefab y", {{"a", "abc"}, {"b", "cdef"}}, "x <redacted>ab y"},
        {"x abcdefg y", {{"a", "abc"}, {"b", "cdefg"}}, "x <redacted> y"},
        {"s3crets3cret, s3cret", {{"a", "s3cret"}}, "<redacted>, <redacted>"},
        // A secret that the placeholder itself holds changes nothing more.
        {"red redacted", {{"a", "red"}}, "<redacted> <redacted>acted"},
        {"naïve naïveté", {{"a", "naïve"}}, "<redacted> <redacted>té"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " " + c.arguments.dump());
        EXPECT_EQ(tool.scrubSecrets(c.text, c.arguments), c.scrubbed);
        EXPECT_EQ(scrubSecretTexts(c.text, tool, c.arguments), c.scrubbed);
    }
}

TEST_F(RecordingTest, RowHoldsTheCallItsDeviceElementAgentAndDuration) {
    add("tap", {{"ref", {{"type", "string"}}}, {"device", {{"type", "string"}}}}, {}, false,
        [this](const json& arguments) {
            if (!arguments.contains("device")) return std::vector<MCPContent>{};
            noteDeviceUsed("iPhone 16", "U-1");
            MCPCall::current()->named.set(MCPCall::Element{"Button", "Sign In", std::nullopt, 120.0, 240.5});
            clock->advance(84ms + 900us);
            return std::vector<MCPContent>{MCPContent::makeText("Tapped.")};
        });
    auto agent = std::make_shared<MCPAgent>();
    noteAgentName("claude-code", *agent);
    auto call = std::make_shared<MCPCall>(std::nullopt, false);
    rows.clear();
    logged.clear();
    MCPAgent::withCurrent(agent, [&] {
        return server->callTool("tap", {{"ref", "e12"}, {"target", "iPhone 16"}}, call);
    });

    ASSERT_EQ(rows.size(), 1u);
    const auto& activity = rows[0];
    EXPECT_EQ(activity.id, call->id);
    EXPECT_EQ(activity.date, clock->now() - 84ms - 900us);
    EXPECT_EQ(activity.durationMs, 84);
    EXPECT_EQ(activity.summary, "ref=e12 device=\"iPhone 16\"");
    EXPECT_EQ(activity.anonymousSummary, "tap (device, ref) ok");
    EXPECT_EQ(activity.arguments,
              (std::vector<MCPActivity::Argument>{{"ref", "e12"}, {"device", "iPhone 16"}}));
    EXPECT_EQ(activity.argumentsJSON, R"({"device":"iPhone 16","ref":"e12"})");
    EXPECT_EQ(activity.client, "claude-code");
    EXPECT_EQ(activity.deviceName, "iPhone 16");
    EXPECT_EQ(activity.deviceUDID, "U-1");
    EXPECT_EQ(activity.element, (FlowRecordedCall::Element{"Button", "Sign In", std::nullopt, 120.0, 240.5}));
    EXPECT_EQ(activity.result, "Tapped.");
    EXPECT_FALSE(activity.batchID.has_value());
    EXPECT_EQ(logged, std::vector<std::string>{"MCP tap (device, ref) ok [84ms]"});

    const auto flow = activity.recordedCall();
    EXPECT_EQ(flow.agent, "Claude Code");
    EXPECT_EQ(flow.arguments, R"({"device":"iPhone 16","ref":"e12"})");

    // Without an agent, a device or an element the row has none.
    const auto bare = recorded("tap", {{"ref", "e1"}});
    EXPECT_FALSE(bare.client || bare.deviceName || bare.deviceUDID || bare.element);
}

TEST_F(RecordingTest, OnlyCallsThatReachedTheGateAreRecorded) {
    add("echo", {{"text", {{"type", "string"}}}}, {}, false, [](const json& arguments) {
        return std::vector<MCPContent>{MCPContent::makeText(arguments.at("text").get<std::string>())};
    });
    add("fail", json::object(), {}, false, [](const json&) -> std::vector<MCPContent> {
        throw TolvaneError(std::string("The device is not connected."));
    });

    rows.clear();
    logged.clear();
    server->callTool("nope", json::object());
    server->callTool("echo", {{"text", 3}});
    server->callTool("echo", {{"extra", "x"}});
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(logged.empty());

    const auto failed = recorded("fail", json::object());
    EXPECT_TRUE(failed.isError);
    EXPECT_EQ(failed.summary, " → The device is not connected.");
    EXPECT_EQ(failed.error, "The device is not connected.");
    EXPECT_EQ(failed.anonymousSummary, "fail error: The device is not connected.");
    EXPECT_FALSE(failed.argumentsTooLong);
    EXPECT_EQ(failed.argumentsJSON, "{}");

    // The row shows an error in the user's language, the log in English.
    add("translated", json::object(), {}, false, [](const json&) -> std::vector<MCPContent> {
        throw TolvaneError(AgentText("The app quit.", "Die App wurde beendet."));
    });
    const auto translated = recorded("translated", json::object());
    EXPECT_EQ(translated.error, "Die App wurde beendet.");
    EXPECT_EQ(translated.summary, " → Die App wurde beendet.");
    EXPECT_EQ(translated.anonymousSummary, "translated error: The app quit.");
    EXPECT_EQ(logged, std::vector<std::string>{"MCP translated error: The app quit. [0ms]"});

    server->toolGate = [](const ApprovalQuestion&) -> std::optional<std::string> {
        return "The user declined \"echo\".";
    };
    const auto refused = recorded("echo", {{"text", "hi"}});
    EXPECT_TRUE(refused.isError);
    EXPECT_EQ(refused.error, "The user declined \"echo\".");
    EXPECT_EQ(refused.summary, "text=hi → The user declined \"echo\".");
    EXPECT_FALSE(refused.result || refused.hiddenResult);
    EXPECT_TRUE(refused.images.empty());
    EXPECT_EQ(logged[0], "MCP echo (text) error: The user declined \"…\". [0ms]");
}

TEST_F(RecordingTest, AnswersAreKeptCappedOrHidden) {
    const auto png = std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'};
    const auto jpeg = std::vector<std::uint8_t>{0xFF, 0xD8};
    add("answer",
        {{"text", {{"type", "string"}}}, {"key", {{"type", "string"}}}, {"images", {{"type", "boolean"}}}},
        {"key"}, false, [&](const json& arguments) {
            if (arguments.value("images", false))
                return std::vector<MCPContent>{MCPContent::makeImage(png, "image/png"),
                                               MCPContent::makeImage(jpeg, "image/jpeg")};
            return std::vector<MCPContent>{MCPContent::makeText(arguments.value("text", "")),
                                           MCPContent::makeText("second")};
        });
    add("clipboard", {{"empty", {{"type", "boolean"}}}}, {}, true, [](const json& arguments) {
        if (arguments.value("empty", false)) return std::vector<MCPContent>{};
        return std::vector<MCPContent>{MCPContent::makeText("private words")};
    });

    // The text parts joined by a line feed: 4000 characters are kept, 4001 cut.
    const auto whole = recorded("answer", {{"text", std::string(3993, 'r')}});
    EXPECT_EQ(whole.result, std::string(3993, 'r') + "\nsecond");
    const auto cut = recorded("answer", {{"text", std::string(3994, 'r')}});
    EXPECT_EQ(cut.result, std::string(3994, 'r') + "\nseco…");
    EXPECT_EQ(text::graphemeCount(*cut.result), 4000u);

    const auto images = recorded("answer", {{"images", true}});
    EXPECT_FALSE(images.result.has_value());
    EXPECT_EQ(images.images, (std::vector<std::vector<std::uint8_t>>{png, jpeg}));

    // An empty secret is listed but hides nothing; a secret with a value hides all.
    const auto emptySecret = recorded("answer", {{"text", "shown"}, {"key", ""}});
    EXPECT_EQ(emptySecret.secretArguments, std::vector<std::string>{"key"});
    EXPECT_EQ(emptySecret.result, "shown\nsecond");
    EXPECT_FALSE(emptySecret.hiddenResult.has_value());
    const auto secret = recorded("answer", {{"images", true}, {"key", "k"}});
    EXPECT_EQ(secret.hiddenResult, "Hidden: it may repeat the private arguments.");
    EXPECT_TRUE(secret.images.empty());

    const auto hidden = recorded("clipboard", json::object());
    EXPECT_EQ(hidden.hiddenResult, "Hidden: it may be private.");
    EXPECT_FALSE(hidden.result.has_value());
    const auto nothing = recorded("clipboard", {{"empty", true}});
    EXPECT_FALSE(nothing.hiddenResult || nothing.result);
}

TEST_F(RecordingTest, ArgumentsJSONIsKeptUpTo64000Bytes) {
    add("type", {{"text", {{"type", "string"}}}}, {}, false,
        [](const json&) { return std::vector<MCPContent>{}; });
    const std::size_t overhead = std::string(R"({"text":""})").size();

    const auto atLimit = recorded("type", {{"text", std::string(64'000 - overhead, 'a')}});
    ASSERT_TRUE(atLimit.argumentsJSON.has_value());
    EXPECT_EQ(atLimit.argumentsJSON->size(), 64'000u);
    EXPECT_FALSE(atLimit.argumentsTooLong);

    const auto over = recorded("type", {{"text", std::string(64'001 - overhead, 'a')}});
    EXPECT_FALSE(over.argumentsJSON.has_value());
    EXPECT_TRUE(over.argumentsTooLong);
    EXPECT_EQ(over.recordedCall().arguments, "{}");
    EXPECT_EQ(over.recordedCall().argumentsTooLong, true);
    // The argument's display value is cut at 2000 characters.
    ASSERT_EQ(over.arguments.size(), 1u);
    EXPECT_EQ(over.arguments[0].value, std::string(1999, 'a') + "…");
    EXPECT_EQ(recorded("type", {{"text", "a/b"}}).argumentsJSON, R"({"text":"a/b"})");
}

TEST_F(RecordingTest, BatchStepsCarryTheirBatchCallsIdAndGroupUnderIt) {
    add("step", {{"n", {{"type", "integer"}}}}, {}, false,
        [](const json&) { return std::vector<MCPContent>{MCPContent::makeText("ok")}; });
    add("batch_commands", json::object(), {}, false, [this](const json&) {
        server->callTool("step", {{"n", 1}});
        server->callTool("step", {{"n", 2}});
        return std::vector<MCPContent>{MCPContent::makeText("2 steps")};
    });
    rows.clear();
    server->callTool("batch_commands", json::object());
    ASSERT_EQ(rows.size(), 3u);  // steps finish first
    const auto& batch = rows[2];
    EXPECT_EQ(rows[0].batchID, batch.id);
    EXPECT_EQ(rows[1].batchID, batch.id);

    const std::vector<MCPActivity> newestFirst(rows.rbegin(), rows.rend());
    const auto groups = MCPActivity::grouped(newestFirst);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].call, batch);
    EXPECT_EQ(groups[0].steps, (std::vector<MCPActivity>{rows[0], rows[1]}));
    EXPECT_TRUE(batch.recordedCall().isBatch);
}

}  // namespace
}  // namespace tolvane
