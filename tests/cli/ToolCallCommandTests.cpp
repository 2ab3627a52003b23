// What every command of the tool-call pattern shares, shown through `tap`:
// the device argument, the headless decision, the launch choice, the
// printing of results and failures, and the absolute paths sent to the app.
#include "cli/ToolCallCommand.h"
#include "cli/CLIPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

#include "ToolCallCommandFixture.h"
#include "cli/CLIFailure.h"
#include "foundation/Task.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ScopedEnv;

using ToolCallCommands = testing::ToolCallCommandTest;

TEST_F(ToolCallCommands, TheDeviceIsSentAsTypedAndAnEmptyOneNotAtAll) {
    answerWith(toolResult("Tapped."));
    const struct {
        std::vector<std::string> device;
        json expected;
    } cases[] = {
        {{}, {{"text", "OK"}}},
        {{"--device", ""}, {{"text", "OK"}}},
        {{"-d", "  iPhone 15 "}, {{"text", "OK"}, {"device", "  iPhone 15 "}}},
        {{"--device=Pixel"}, {{"text", "OK"}, {"device", "Pixel"}}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> line{"tap", "--text", "OK"};
        line.insert(line.end(), c.device.begin(), c.device.end());
        const auto run = cli(line);
        EXPECT_EQ(run.status, 0) << run.err;
        const auto received = calls();
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back().arguments, c.expected);
        EXPECT_EQ(received.back().app, prefix.string()) << "the request names the app copy it is meant for";
    }
}

TEST_F(ToolCallCommands, ResultsPrintAsTheToolsTextOrItsJSONObject) {
    auto result = toolResult("Tapped “OK” at (120, 640).");
    result.device = CLIToolResult::Device{"iPhone 15", "ABC-1"};
    result.images = std::vector<std::string>{"/tmp/shot a.png"};
    result.errorCode = "none";
    answerWith(result);
    const auto text = cli({"tap", "--text", "OK"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, "Tapped “OK” at (120, 640).\n") << "device and images are left out of the text";
    EXPECT_EQ(text.err, "");
    const auto asJSON = cli({"tap", "--text", "OK", "--json"});
    EXPECT_EQ(asJSON.status, 0);
    EXPECT_EQ(asJSON.out,
              "{\n"
              "  \"device\" : {\n"
              "    \"name\" : \"iPhone 15\",\n"
              "    \"udid\" : \"ABC-1\"\n"
              "  },\n"
              "  \"images\" : [\n"
              "    \"/tmp/shot a.png\"\n"
              "  ],\n"
              "  \"message\" : \"Tapped “OK” at (120, 640).\"\n"
              "}\n");
}

TEST_F(ToolCallCommands, FailuresPrintOnceWithTheirCodeAndStatus) {
    struct Case {
        std::string name;
        std::optional<CLIResponse> response;
        std::string code;
        std::string message;
        int status;
    };
    auto toolError = [](std::string text) {
        auto result = toolResult(std::move(text), true);
        result.errorCode = "element_not_found";
        result.inputSent = false;
        return testing::CLIAnsweringApp::toolAnswer(CLIRequest(), result);
    };
    const Case cases[] = {
        {"tool error", toolError("No element has the text OK."), "failed", "No element has the text OK.", 1},
        {"leading Error:", toolError("Error: Ref e9 isn't in the last listing."), "failed",
         "Ref e9 isn't in the last listing.", 1},
        {"declined", toolError("Error: The user declined this in Tolvane."), "not_approved",
         "The user declined this in Tolvane.", 1},
        {"declined at the start", toolError("Declined in Tolvane (Settings)."), "not_approved",
         "Declined in Tolvane (Settings).", 1},
        {"unanswered approval", toolError("Nobody answered Tolvane's approval in time."), "not_approved",
         "Nobody answered Tolvane's approval in time.", 1},
        {"refused by the app", CLIResponse::failure("", "No such tool in this version."), "failed",
         "No such tool in this version.", 1},
        {"no result, no text", CLIResponse{}, "failed",
         "Tolvane couldn't run it. Update Tolvane.", 1},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.response) << c.name;
        answerWith(*c.response);
        const auto asJSON = cli({"tap", "--ref", "e9", "--json"});
        EXPECT_EQ(asJSON.status, c.status) << c.name;
        EXPECT_EQ(json::parse(asJSON.out, nullptr, false), jsonError(c.code, c.message)) << c.name << asJSON.out;
        EXPECT_EQ(asJSON.err, "") << c.name;
        const auto asText = cli({"tap", "--ref", "e9"});
        EXPECT_EQ(asText.status, c.status) << c.name;
        EXPECT_EQ(asText.out, "") << c.name;
        EXPECT_EQ(asText.err, "Error: " + c.message + "\n") << c.name;
    }
}

TEST_F(ToolCallCommands, AnAppThatIsntRunningIsNotOpenedWithoutATerminalOrLaunch) {
    quitApp();
    const auto asJSON = cli({"tap", "--text", "OK", "--json"});
    EXPECT_EQ(asJSON.status, 69);
    EXPECT_EQ(json::parse(asJSON.out),
              jsonError("not_running", "Tolvane isn't running. Open it first, or add --launch to open it."));
    const auto refused = cli({"tap", "--text", "OK", "--launch", "--no-launch"});
    EXPECT_EQ(refused.status, 69);
    EXPECT_EQ(refused.err, "Error: Tolvane isn't running. Open it, then try again.\n");
    EXPECT_TRUE(openedCopies().empty());
    EXPECT_TRUE(calls().empty());
}

// The app has no window yet (a launch without --headless ends at once), so
// it opens headless whatever the flag and the environment say.
TEST_F(ToolCallCommands, OpeningIsHeadlessWhateverTheFlagOrTheEnvironmentSay) {
    answerWith(toolResult("Tapped."));
    const struct {
        std::optional<std::string> environment;
        bool flag;
    } cases[] = {
        {" \tYES  ", false}, {"on", false}, {"0", false}, {"no", false}, {"", false}, {std::nullopt, false}, {"0", true},
    };
    for (const auto& c : cases) {
        quitApp();
        std::optional<ScopedEnv> variable;
        if (c.environment) variable.emplace("TOLVANE_HEADLESS", *c.environment);
        std::vector<std::string> line{"tap", "--text", "OK", "--no-launch", "--launch"};
        if (c.flag) line.push_back("--headless");
        const auto run = cli(line);
        const std::string label = c.environment.value_or("(unset)") + (c.flag ? " --headless" : "");
        EXPECT_EQ(run.status, 0) << label << run.err;
        EXPECT_EQ(run.out, "Tapped.\n") << label;
        EXPECT_EQ(run.err, "Opening Tolvane headless (no window)…\n") << label;
        // The test answers for the app: the copy opened may write its
        // record only after the answer came.
        ASSERT_TRUE(testing::waitUntil([&] { return !openedCopies().empty(); }, std::chrono::seconds(20))) << label;
        const auto opened = openedCopies();
        ASSERT_EQ(opened.size(), 1u) << label;
        EXPECT_EQ(opened[0].second, " --headless -mcpPort 0") << label;
    }
}

TEST_F(ToolCallCommands, AnOptionTheCommandLacksIsAnInvalidArgumentEvenInJSON) {
    const auto run = cli({"tap", "--text", "OK", "--frobnicate", "--json"});
    EXPECT_EQ(run.status, 64);
    const auto error = json::parse(run.out);
    EXPECT_EQ(error["error"]["code"], "invalid_arguments");
    EXPECT_NE(error["error"]["message"].get<std::string>().find("--frobnicate"), std::string::npos) << run.out;
    EXPECT_TRUE(calls().empty());
}

// A command whose own check in the run refuses in the given way.
struct RefusingCommand : ToolCallCommand {
    static inline std::function<void()> refusal;
    ToolCall toolCall() override {
        refusal();
        return {"refuse", "never_called", json::object(), 1};
    }
};

TEST(ToolCallRuns, ARefusalInTheRunIsMappedAndPrintedOnce) {
    RootCommand root;
    root.configuration.name = "tolvane-cli";
    root.groups.push_back({"Test", {commandType<RefusingCommand>({"refuse", "Refuses.", "", std::nullopt, {}})}});
    const struct {
        std::string name;
        std::function<void()> refusal;
        int status;
        std::string code;
        std::string message;
    } cases[] = {
        {"validation", [] { throw ValidationError("Give a name."); }, 64, "invalid_arguments", "Give a name."},
        {"cancelled", [] { throw CancellationError(); }, 1, "cancelled", "Cancelled."},
        {"other", [] { throw std::runtime_error("The disk is full."); }, 1, "failed", "The disk is full."},
        {"failure", [] { throw CLIFailure("Tolvane isn't running.", 69, "not_running"); }, 69, "not_running",
         "Tolvane isn't running."},
    };
    for (const auto& c : cases) {
        RefusingCommand::refusal = c.refusal;
        for (const bool asJSON : {true, false}) {
            std::ostringstream out, err;
            std::istringstream in;
            int status = -1;
            {
                CLIConsole::Redirect redirect(out, err, in);
                status = TolvaneCLI::run(root, asJSON ? std::vector<std::string>{"refuse", "--json"}
                                                      : std::vector<std::string>{"refuse"});
            }
            EXPECT_EQ(status, c.status) << c.name;
            if (asJSON) {
                EXPECT_EQ(json::parse(out.str(), nullptr, false),
                          (json{{"error", {{"code", c.code}, {"message", c.message}}}}))
                    << c.name << out.str();
                EXPECT_EQ(err.str(), "") << c.name;
            } else {
                EXPECT_EQ(out.str(), "") << c.name;
                EXPECT_EQ(err.str(), "Error: " + c.message + "\n") << c.name;
            }
        }
    }
}

TEST(AbsolutePaths, AreMadeHereWithoutReadingTheDisk) {
    testing::TempDir dir;
    ScopedEnv home("HOME", "/home/someone");
    const auto before = fs::current_path();
    fs::create_directories(dir / "work" / "shots");
    fs::current_path(dir / "work" / "shots");
    const std::string work = fs::current_path().string();
    const std::string parent = fs::path(work).parent_path().string();
    const passwd* root = ::getpwnam("root");
    const struct {
        std::string given;
        std::string expected;
    } cases[] = {
        {"~/Pictures/a.png", "/home/someone/Pictures/a.png"},
        {"~", "/home/someone"},
        {"/var/../tmp/./x.png", "/var/../tmp/./x.png"},
        {"../sibling/x.png", parent + "/sibling/x.png"},
        {".", work},
        {"./a/b/", work + "/a/b"},
        {"not/there/yet.png", work + "/not/there/yet.png"},
        {"~root/x", root ? std::string(root->pw_dir) + "/x" : work + "/~root/x"},
        {"~nosuchuser-tolvane/x", work + "/~nosuchuser-tolvane/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(absolutePath(c.given), c.expected) << c.given;
    fs::current_path(before);
}

}  // namespace
}  // namespace tolvane
