// tap: its checks before anything is sent, the tool it chooses and the
// arguments it sends, against an app played by the test.
#include "cli/TapCommand.h"

#include "ToolCallCommandFixture.h"

namespace tolvane {
namespace {

using nlohmann::json;

using TapCommand = testing::ToolCallCommandTest;

TEST_F(TapCommand, RefusesTargetsThatArentExactlyOneBeforeSendingAnything) {
    const std::string oneTarget = "Give one of --ref, --text, or -x and -y.";
    expectUsageErrors({
        {{"tap"}, oneTarget},
        {{"tap", "--double"}, oneTarget},
        {{"tap", "--ref", "e1", "--text", "OK"}, oneTarget},
        {{"tap", "--ref", "e1", "-x", "1", "-y", "2"}, oneTarget},
        {{"tap", "--text", "", "-x", "1"}, oneTarget},
        {{"tap", "-x", "10"}, "Give both -x and -y."},
        {{"tap", "-y", "-3"}, "Give both -x and -y."},
        {{"tap", "--ref", "e1", "--double", "--long"}, "--double or --long, not both."},
        {{"tap", "--text", "OK", "--double", "--long"}, "--double or --long, not both."},
        {{"tap", "--text", "OK", "--long"}, "--double and --long take --ref or -x -y."},
        {{"tap", "--text", "OK", "--double"}, "--double and --long take --ref or -x -y."},
    });
}

TEST_F(TapCommand, ANumberThatIsntOneIsRefusedByTheParser) {
    for (const auto& line : std::vector<std::vector<std::string>>{
             {"tap", "-x", "ten", "-y", "1", "--json"},
             {"tap", "-x", "-y", "1", "--json"},
             {"tap", "--ref", "e1", "--long", "--duration", "2s", "--json"}}) {
        const auto run = cli(line);
        EXPECT_EQ(run.status, 64) << line[2];
        EXPECT_EQ(json::parse(run.out)["error"]["code"], "invalid_arguments") << run.out;
    }
    EXPECT_TRUE(calls().empty());
}

TEST_F(TapCommand, ChoosesItsToolAndSendsOnlyWhatWasGiven) {
    answerWith(toolResult("Tapped."));
    const struct {
        std::vector<std::string> line;
        std::string tool;
        json arguments;
    } cases[] = {
        {{"--text", "Sign in"}, "tap_text", {{"text", "Sign in"}}},
        {{"--text", ""}, "tap_text", {{"text", ""}}},
        {{"--text", "OK", "--duration", "3"}, "tap_text", {{"text", "OK"}}},
        {{"--ref", "e12"}, "tap", {{"ref", "e12"}}},
        {{"--ref", " E12 "}, "tap", {{"ref", " E12 "}}},
        {{"-x", "-5", "-y", "300"}, "tap", {{"x", -5}, {"y", 300}}},
        {{"-x", "12.5", "-y", "0"}, "tap", {{"x", 12.5}, {"y", 0}}},
        {{"--ref", "e3", "--double"}, "double_tap", {{"ref", "e3"}}},
        {{"-x", "1", "-y", "2", "--double", "--duration", "1"}, "double_tap", {{"x", 1}, {"y", 2}}},
        {{"--ref", "e12", "--long", "--duration", "2.5"}, "long_press", {{"ref", "e12"}, {"duration", 2.5}}},
        {{"--ref", "e12", "--long"}, "long_press", {{"ref", "e12"}}},
        {{"--ref", "e12", "--duration", "2"}, "tap", {{"ref", "e12"}}},
        {{"-x", "4", "-y", "5", "--long", "-d", "Pixel"}, "long_press", {{"x", 4}, {"y", 5}, {"device", "Pixel"}}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> line{"tap"};
        line.insert(line.end(), c.line.begin(), c.line.end());
        const auto run = cli(line);
        std::string label;
        for (const auto& word : c.line) label += word + " ";
        EXPECT_EQ(run.status, 0) << label << run.err;
        EXPECT_EQ(run.out, "Tapped.\n") << label;
        const auto received = calls();
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back().tool, c.tool) << label;
        EXPECT_EQ(received.back().arguments, c.arguments) << label;
    }
    EXPECT_EQ(calls().size(), std::size(cases));
}

TEST_F(TapCommand, HelpShowsItsOptionsAndTheGroups) {
    const auto run = cli({"tap", "--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* part : {Tap::abstract, Tap::discussion, "--ref <ref>", "--text <text>", "-x <x>", "-y <y>",
                             "--double", "--long", "--duration <duration>", "--device <device>", "--json", "--no-launch",
                             "--headless", "How long a long press holds, in seconds."})
        EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
    EXPECT_LT(run.out.find("--duration"), run.out.find("--device")) << "the command's own options come first";
    EXPECT_NE(cli({"--help"}).out.find("tap"), std::string::npos);
}

}  // namespace
}  // namespace tolvane
