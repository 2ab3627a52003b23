// tolvane-cli's command line, its arguments separated by NUL bytes as the
// kernel keeps them: it parses to a command, a help or version text, or a
// usage error with a message and the usage; never anything else.
#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/CLIFailure.h"
#include "cli/CLIOutput.h"
#include "cli/CommandLine.h"
#include "cli/DeviceOptions.h"
#include "cli/LaunchOptions.h"
#include "cli/OutputOptions.h"
#include "cli/TolvaneCLI.h"
#include "cli/ToolCallCommand.h"
#include "fuzz/FuzzSupport.h"

namespace {

using namespace tolvane;

// One of every kind of declaration, beside the tool's own commands.
struct EveryKind : Command {
    OutputOptions output;
    DeviceOptions device;
    LaunchOptions launch;
    std::string name;
    std::optional<std::string> second;
    std::vector<std::string> rest;
    std::optional<long long> count;
    double delay = 0;
    std::vector<std::string> variables;
    void declare(CommandArguments& arguments) override {
        arguments.argument("name", "A name.", name);
        arguments.argument("second", "Another.", second);
        arguments.arguments("rest", "The rest.", rest);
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
    void run() override {}
};

struct Choosing : Command {
    std::string client;
    void declare(CommandArguments& arguments) override { arguments.argument("client", "Who.", client, {"claude", "codex"}); }
    void run() override {}
};

RootCommand fixtureRoot() {
    RootCommand root = TolvaneCLI::root();
    CommandType every{{"every", "Every kind."}, [] { return std::make_unique<EveryKind>(); }, {}, std::nullopt};
    CommandType choose{{"choose", "A choice.", "", std::nullopt, {"pick"}}, [] { return std::make_unique<Choosing>(); },
                       {}, std::nullopt};
    CommandType group{{"group", "Subcommands."}, {}, {every, choose}, "every"};
    root.groups.emplace_back("Fixtures", std::vector<CommandType>{every, group});
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const RootCommand root = fixtureRoot();
    std::vector<std::string> arguments;
    const auto line = fuzz::text(data, size);
    if (!line.empty())
        for (std::size_t start = 0; start <= line.size();) {
            const auto end = std::min(line.find('\0', start), line.size());
            arguments.emplace_back(line.substr(start, end - start));
            start = end + 1;
        }
    try {
        const auto parsed = parseCommandLine(root, arguments);
        switch (parsed.kind) {
            case ParsedCommandLine::Kind::run:
                fuzz::check(parsed.command != nullptr && parsed.path.size() >= 2, "a command to run");
                // A command that calls a tool builds its call from what the
                // parser let through (standard input, for "-", is empty).
                if (auto* command = dynamic_cast<ToolCallCommand*>(parsed.command.get())) {
                    std::ostringstream out, err;
                    std::istringstream in;
                    CLIConsole::Redirect redirect(out, err, in);
                    const ToolCall call = command->preparedCall();
                    fuzz::check(!call.tool.empty() && !call.purpose.empty() && call.timeout > 0, "a whole tool call");
                    fuzz::check(call.arguments.is_object(), "its arguments are an object");
                }
                break;
            case ParsedCommandLine::Kind::help:
                fuzz::check(parsed.text.starts_with("OVERVIEW: ") || parsed.text.starts_with("USAGE: "), "a help text");
                break;
            case ParsedCommandLine::Kind::version:
                fuzz::check(!arguments.empty() && arguments[0] == "--version", "the version only for --version");
                break;
        }
    } catch (const UsageError& error) {
        fuzz::check(!error.message.empty(), "a usage error says what is wrong");
        fuzz::check(error.usage.starts_with("Usage: tolvane-cli"), "and gives the usage");
        const nlohmann::json object{{"error", {{"code", "invalid_arguments"}, {"message", error.message}}}};
        fuzz::check(jsonText(object) != "{}", "its JSON form can be written");
    }
    return 0;
}
