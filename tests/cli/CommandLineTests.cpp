#include "cli/CommandLine.h"

#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/CLIFailure.h"
#include "cli/CLIOutput.h"
#include "cli/DeviceOptions.h"
#include "cli/LaunchOptions.h"
#include "cli/OutputOptions.h"
#include "cli/TolvaneCLI.h"

namespace tolvane {
namespace {

using nlohmann::json;

// A command with one of every kind of declaration; what it parsed is kept
// where the test reads it.
struct Seen {
    std::string tool;
    std::optional<std::string> extra;
    std::vector<std::string> pairs;
    std::optional<long long> count;
    double delay = 1.5;
    std::vector<std::string> variables;
    bool json = false;
    std::optional<std::string> device;
    std::optional<bool> launch;
    bool headless = false;
    bool ran = false;
};
Seen seen;

struct Fixture : Command {
    OutputOptions output;
    DeviceOptions device;
    LaunchOptions launch;
    std::string tool;
    std::optional<long long> count;
    double delay = 1.5;
    std::vector<std::string> variables;
    std::vector<std::string> pairs;

    void declare(CommandArguments& arguments) override {
        arguments.argument("tool", "The tool's name.", tool);
        arguments.arguments("pairs", "Its arguments: name=value.", pairs);
        arguments.option("-n,--count", "count", "How many.", count);
        arguments.option("--delay", "seconds", "How long.", delay);
        arguments.options("-e,--var", "name=value", "A variable.", variables);
        output.declare(arguments);
        device.declare(arguments);
        launch.declare(arguments);
    }
    void validate() override {
        if (count && *count < 0) throw ValidationError("--count can't be negative.");
    }
    void run() override {
        seen = {tool, std::nullopt, pairs, count, delay, variables, output.json, device.device, launch.launch,
                launch.headless, true};
        if (tool == "fail") runReporting(output.json, [] { throw CLIFailure("The tool failed.", 1); });
        if (tool == "late") throw ValidationError("Found late.");
    }
};

struct Choice : Command {
    std::string client;
    void declare(CommandArguments& arguments) override {
        arguments.argument("client", "The agent.", client, {"claude", "codex"});
    }
    void run() override { seen.tool = client; }
};

struct Plain : Command {
    OutputOptions output;
    void declare(CommandArguments& arguments) override { output.declare(arguments); }
    void run() override { seen.ran = true; }
};

CommandType fixtureType(const std::string& name) {
    return {{name, "Run a fixture.", "It has a discussion."}, [] { return std::make_unique<Fixture>(); }};
}

// A root of the real shape: a group with a plain command and a command of
// subcommands with a default, and one without.
RootCommand testRoot() {
    RootCommand root;
    root.configuration = {"tolvane-cli", "The root.", "First paragraph.\n\nSecond paragraph."};
    root.version = "1.2 (34)";
    CommandType status{{"status", "The state."}, [] { return std::make_unique<Plain>(); }};
    CommandType mcp{{"mcp", "The MCP server."}, {}, {status, {{"setup", "Set up."}, [] { return std::make_unique<Choice>(); }}}, "status"};
    CommandType app{{"app", "Open or quit."}, {}, {fixtureType("open"), fixtureType("quit")}};
    root.groups = {{"Any MCP tool", {fixtureType("call")}}, {"Tolvane", {mcp, app}}};
    return root;
}

ParsedCommandLine parse(const std::vector<std::string>& arguments) { return parseCommandLine(testRoot(), arguments); }

std::string usageErrorOf(const std::vector<std::string>& arguments) {
    try {
        parse(arguments);
    } catch (const UsageError& error) {
        return error.message;
    }
    return "(parsed)";
}

TEST(CommandLine, UsageErrorsNameWhatIsWrong) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"nothing"}, "Unknown command 'nothing'."},
        {{"--json"}, "Unknown option '--json'."},
        {{"call", "tap", "--bogus"}, "Unknown option '--bogus'."},
        {{"call", "tap", "--bogus=1"}, "Unknown option '--bogus'."},
        {{"call", "tap", "-x"}, "Unknown option '-x'."},
        {{"call"}, "Missing expected argument '<tool>'."},
        {{"call", "tap", "--device"}, "Missing value for '--device <device>'."},
        {{"call", "tap", "--device", "--json"}, "Missing value for '--device <device>'."},
        {{"call", "tap", "-n", "many"}, "The value 'many' is invalid for '--count <count>'."},
        {{"call", "tap", "--delay", "nan"}, "The value 'nan' is invalid for '--delay <seconds>'."},
        {{"call", "tap", "--json=yes"}, "The flag '--json' takes no value."},
        {{"call", "tap", "-n", "-3"}, "--count can't be negative."},
        {{"mcp", "setup", "gemini"}, "The value 'gemini' is invalid for '<client>': it takes 'claude' or 'codex'."},
        {{"mcp", "setup"}, "Missing expected argument '<client>'."},
        {{"mcp", "setup", "codex", "more"}, "Unexpected argument 'more'."},
        {{"app", "reopen"}, "Unknown subcommand 'reopen'."},
        {{"app", "--json"}, "Unknown option '--json'."},
        {{"help", "nothing"}, "Unknown subcommand 'nothing'."},
    };
    for (const auto& [arguments, message] : cases) EXPECT_EQ(usageErrorOf(arguments), message) << arguments.front();
}

TEST(CommandLine, OptionsFillTheCommandsMembers) {
    seen = {};
    // A negative count parses; the validation step then refuses it.
    EXPECT_EQ(usageErrorOf({"call", "tap", "-n", "-2"}), "--count can't be negative.");
    EXPECT_EQ(usageErrorOf({"call", "tap", "-n", "+2", "-n", "x"}), "The value 'x' is invalid for '--count <count>'.");
    auto parsed = parse({"call", "tap", "x=1", "--json", "-d", "iPhone", "--delay=0.25", "y=-5", "-e", "A=1", "--var", "B=2",
                    "--no-launch", "--launch", "--headless", "--", "--json", "-"});
    ASSERT_EQ(parsed.kind, ParsedCommandLine::Kind::run);
    EXPECT_EQ(parsed.path, (std::vector<std::string>{"tolvane-cli", "call"}));
    parsed.command->run();
    EXPECT_EQ(seen.tool, "tap");
    EXPECT_EQ(seen.pairs, (std::vector<std::string>{"x=1", "y=-5", "--json", "-"}));
    EXPECT_TRUE(seen.json);
    EXPECT_EQ(seen.device, "iPhone");
    EXPECT_EQ(seen.delay, 0.25);
    EXPECT_EQ(seen.variables, (std::vector<std::string>{"A=1", "B=2"}));
    EXPECT_EQ(seen.launch, true) << "the last of --launch and --no-launch wins";
    EXPECT_TRUE(seen.headless);

    parse({"call", "tap", "--launch", "--no-launch"}).command->run();
    EXPECT_EQ(seen.launch, false);
    parse({"call", "tap"}).command->run();
    EXPECT_EQ(seen.launch, std::nullopt);
    EXPECT_EQ(seen.delay, 1.5) << "an option not given keeps its default";
    EXPECT_EQ(seen.count, std::nullopt);
    EXPECT_EQ(seen.device, std::nullopt);
}

TEST(CommandLine, SubcommandsDefaultsHelpAndVersion) {
    EXPECT_EQ(parse({"mcp"}).path, (std::vector<std::string>{"tolvane-cli", "mcp", "status"})) << "the default runs";
    EXPECT_EQ(parse({"mcp", "--json"}).path.back(), "status");
    EXPECT_EQ(usageErrorOf({"mcp", "x"}), "Unexpected argument 'x'.");
    EXPECT_EQ(parse({"mcp", "--help"}).kind, ParsedCommandLine::Kind::help);
    EXPECT_EQ(parse({"app"}).kind, ParsedCommandLine::Kind::help) << "no default: the group's help";
    EXPECT_EQ(parse({"app", "open", "t"}).path.back(), "open");

    const auto version = parse({"--version"});
    EXPECT_EQ(version.kind, ParsedCommandLine::Kind::version);
    EXPECT_EQ(version.text, "1.2 (34)");
    EXPECT_EQ(usageErrorOf({"call", "tap", "--version"}), "Unknown option '--version'.");

    const auto root = parse({});
    EXPECT_EQ(root.kind, ParsedCommandLine::Kind::help);
    const std::string& help = root.text;
    EXPECT_NE(help.find("The root."), std::string::npos);
    EXPECT_NE(help.find("First paragraph.\n\nSecond paragraph."), std::string::npos);
    EXPECT_LT(help.find("\nAny MCP tool\n  call "), help.find("\nTolvane\n  mcp ")) << help;
    EXPECT_NE(help.find("  --version "), std::string::npos);

    const auto command = parse({"call", "tap", "--bogus", "--help"});
    EXPECT_EQ(command.kind, ParsedCommandLine::Kind::help) << "help wins over the error";
    for (const std::string& text : {command.text, helpText(testRoot(), {"call"}), parse({"help", "call"}).text}) {
        EXPECT_NE(text.find("OVERVIEW: Run a fixture.\n\nIt has a discussion."), std::string::npos) << text;
        EXPECT_NE(text.find("-d, --device <device>"), std::string::npos);
        EXPECT_NE(text.find("--launch/--no-launch"), std::string::npos);
        EXPECT_NE(text.find("Print the result as JSON (errors too: {\"error\": {\"code\", \"message\"}})."),
                  std::string::npos);
        EXPECT_NE(text.find("<pairs> ..."), std::string::npos);
    }
}

// The program entry against the test tree: output streams and statuses.
struct Run {
    int status = -1;
    std::string out;
    std::string err;
};

Run runLine(const std::vector<std::string>& arguments) {
    std::ostringstream out;
    std::ostringstream err;
    std::istringstream in;
    CLIConsole::Redirect redirect(out, err, in);
    Run run;
    run.status = TolvaneCLI::run(testRoot(), arguments);
    run.out = out.str();
    run.err = err.str();
    return run;
}

TEST(TolvaneCLIEntry, UsageErrorsGoToStandardErrorOrAsTheJSONObject) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"call", "tap", "--bogus", "--json"}, "Unknown option '--bogus'."},
        {{"call", "--json"}, "Missing expected argument '<tool>'."},
        {{"call", "tap", "--device", "--json"}, "Missing value for '--device <device>'."},
        {{"--json"}, "Unknown option '--json'."},
        {{"call", "late", "--json"}, "Found late."},
    };
    for (const auto& c : cases) {
        const auto withJSON = runLine(c.arguments);
        EXPECT_EQ(withJSON.status, 64);
        EXPECT_EQ(withJSON.err, "");
        EXPECT_EQ(withJSON.out, jsonText(json{{"error", {{"code", "invalid_arguments"}, {"message", c.message}}}}) + "\n");

        auto plain = c.arguments;
        std::erase(plain, std::string("--json"));
        if (plain.empty()) continue;  // that is a request for help
        const auto text = runLine(plain);
        EXPECT_EQ(text.status, 64);
        EXPECT_EQ(text.out, "");
        EXPECT_TRUE(text.err.starts_with("Error: ")) << text.err;
        EXPECT_NE(text.err.find("Usage: "), std::string::npos) << "the message and the usage";
    }
    // Only the exact word asks for JSON.
    const auto joined = runLine({"call", "tap", "--json=1", "--bogus"});
    EXPECT_EQ(joined.out, "");
    EXPECT_EQ(joined.status, 64);
}

TEST(TolvaneCLIEntry, AFailureTheCommandReportedIsPrintedOnce) {
    const auto text = runLine({"call", "fail"});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.err, "Error: The tool failed.\n");
    EXPECT_EQ(text.out, "");
    const auto asJSON = runLine({"call", "fail", "--json"});
    EXPECT_EQ(asJSON.status, 1);
    EXPECT_EQ(json::parse(asJSON.out), (json{{"error", {{"code", "failed"}, {"message", "The tool failed."}}}}));
    EXPECT_EQ(asJSON.err, "");

    const auto help = runLine({});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("OVERVIEW: The root."), std::string::npos);
    const auto version = runLine({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "1.2 (34)\n");
    EXPECT_EQ(runLine({"call", "ok"}).status, 0);
}

TEST(TolvaneCLITree, TheNineGroupsHoldTheirCommandsInOrderAndEmptyOnesGo) {
    const auto everything = TolvaneCLI::root([](const std::string& name) { return std::optional(fixtureType(name)); });
    std::vector<std::string> headings;
    for (const auto& group : everything.groups) headings.push_back(group.first);
    EXPECT_EQ(headings, (std::vector<std::string>{"Devices", "The screen", "Touch and keys", "Apps", "The device",
                                                  "Device settings", "Flows (no agent)", "Any MCP tool", "Tolvane"}));
    std::vector<std::string> tolvane;
    for (const auto& command : everything.groups.back().second) tolvane.push_back(command.configuration.name);
    EXPECT_EQ(tolvane, (std::vector<std::string>{"status", "app", "headless", "mcp", "logs"}));
    EXPECT_EQ(everything.groups[2].second.size(), 11u);
    EXPECT_EQ(everything.configuration.abstract, "Tolvane from the command line: devices, screenshots, taps, apps.");

    const auto some = TolvaneCLI::root([](const std::string& name) {
        return name == "run" || name == "status" ? std::optional(fixtureType(name)) : std::nullopt;
    });
    ASSERT_EQ(some.groups.size(), 2u);
    EXPECT_EQ(some.groups[0].first, "Flows (no agent)");
    EXPECT_EQ(some.groups[1].first, "Tolvane");
    const std::string help = helpText(some);
    EXPECT_EQ(help.find("Devices"), std::string::npos) << "an empty group's heading goes too";
    EXPECT_NE(help.find("Exit codes: 0 done, 1 failed, 64 wrong arguments, 69 Tolvane isn't running or didn't answer."),
              std::string::npos);
}

}  // namespace
}  // namespace tolvane
