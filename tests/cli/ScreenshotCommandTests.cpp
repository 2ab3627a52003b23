// screenshot and record: the paths sent absolute, the flags sent only when
// given, the saved file's path printed, against an app played by the test.
#include "cli/ScreenshotCommand.h"

#include "ToolCallCommandFixture.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using ScreenshotCommands = testing::ToolCallCommandTest;

TEST_F(ScreenshotCommands, ScreenshotSendsAnAbsolutePathAndOnlyTheFlagsGiven) {
    answerWith(dataResult("Saved.", {{"path", "/p/shot.png"}}));
    const std::string work = fs::canonical(workFolder).string();
    const std::string home = (dir / "home").string();
    const struct {
        std::vector<std::string> line;
        json arguments;
    } cases[] = {
        {{}, json::object()},
        {{"-o", "shot.jpg"}, {{"path", work + "/shot.jpg"}}},
        {{"--output", "../pictures/./a.png"}, {{"path", fs::path(work).parent_path().string() + "/pictures/a.png"}}},
        {{"-o", "~/x.png"}, {{"path", home + "/x.png"}}},
        {{"-o", "/tmp/../abs.png", "--overwrite"}, {{"path", "/tmp/../abs.png"}, {"overwrite", true}}},
        {{"--lossless", "-d", "Pixel"}, {{"lossless", true}, {"device", "Pixel"}}},
        {{"-o", "."}, {{"path", work}}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> line{"screenshot"};
        line.insert(line.end(), c.line.begin(), c.line.end());
        const auto run = cli(line);
        EXPECT_EQ(run.status, 0) << c.arguments.dump() << run.err;
        EXPECT_EQ(run.out, "/p/shot.png\n");
        const auto received = calls();
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back().tool, "save_screenshot");
        EXPECT_EQ(received.back().arguments, c.arguments);
    }
    const auto planned = plannedCall({"screenshot"});
    EXPECT_EQ(planned.purpose, "take a screenshot");
    EXPECT_EQ(planned.timeout, 120) << "the session adds the approval's 150 seconds itself";
}

TEST_F(ScreenshotCommands, RecordingStartsAndStopsWithTheirTimeOuts) {
    answerWith(dataResult("Recording iPhone 15 to /m/rec.mp4. Call stop_recording to save it.", {{"path", "/m/rec.mp4"}}));
    const auto start = cli({"record", "start", "-d", "iPhone 15"});
    EXPECT_EQ(start.status, 0) << start.err;
    // The tool's sentence, with the command that stops it here.
    EXPECT_EQ(start.out, "Recording iPhone 15 to /m/rec.mp4. tolvane-cli record stop saves it.\n");
    EXPECT_EQ(calls().back().tool, "start_recording");
    EXPECT_EQ(calls().back().arguments, (json{{"device", "iPhone 15"}}));

    const json saved = {{"path", "/m/rec.mp4"}, {"bytes", 123456}, {"format", "mp4"}, {"durationMs", 4210}};
    auto stopped = dataResult("Saved a 4.2 s movie.", saved);
    stopped.device = CLIToolResult::Device{"iPhone 15", "S-1"};
    answerWith(stopped);
    const auto stop = cli({"record", "stop"});
    EXPECT_EQ(stop.out, "/m/rec.mp4\n");
    EXPECT_EQ(calls().back().tool, "stop_recording");
    EXPECT_EQ(calls().back().arguments, json::object());
    json expected = saved;
    expected["device"] = {{"name", "iPhone 15"}, {"udid", "S-1"}};
    EXPECT_EQ(json::parse(cli({"record", "stop", "--json"}).out), expected);

    EXPECT_EQ(plannedCall({"record", "start"}).timeout, 120);
    EXPECT_EQ(plannedCall({"record", "start"}).purpose, "record the screen");
    EXPECT_EQ(plannedCall({"record", "stop"}).timeout, 300);
    EXPECT_EQ(plannedCall({"record", "stop"}).purpose, "save the recording");
}

TEST_F(ScreenshotCommands, WithoutARecordTheToolsTextIsPrinted) {
    const struct {
        std::optional<std::string> data;
        std::string printed;
    } cases[] = {
        {std::nullopt, "Saved somewhere.\n"},
        {"[\"/p/a.png\"]", "Saved somewhere.\n"},
        {"not json", "Saved somewhere.\n"},
        {R"({"bytes":10})", "\n"},
        {R"({"path":"/p/a b.png","bytes":10})", "/p/a b.png\n"},
    };
    for (const auto& c : cases) {
        auto result = toolResult("Saved somewhere.");
        result.data = c.data;
        answerWith(result);
        EXPECT_EQ(cli({"screenshot"}).out, c.printed) << c.data.value_or("(none)");
        EXPECT_EQ(cli({"record", "stop"}).out, c.printed) << c.data.value_or("(none)");
    }
}

TEST_F(ScreenshotCommands, RecordAloneIsHelpAndContactsNothing) {
    const auto run = cli({"record"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find(Record::abstract), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Start recording; `record stop` saves the movie."), std::string::npos);
    EXPECT_TRUE(calls().empty());
}

TEST_F(ScreenshotCommands, ARefusedPathPrintsNoPath) {
    answerWith(toolResult("Error: /p/shot.png exists: add --overwrite to replace it.", true));
    const auto run = cli({"screenshot", "-o", "/p/shot.png"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: /p/shot.png exists: add --overwrite to replace it.\n");
}

}  // namespace
}  // namespace tolvane
