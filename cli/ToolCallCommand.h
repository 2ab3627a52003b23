#pragma once
// The shape every device, app, screen, input and system command of
// tolvane-cli shares: one call of one agent tool in the running app.
//
// A command derives from ToolCallCommand, declares its own options in
// declareOptions() (the option groups follow them: --device, --json,
// --launch/--no-launch, --headless), checks them in validate() when it has
// rules of its own, and says in toolCall() what to call: the purpose phrase
// of the question before the app is opened, the tool, its arguments and
// the time-out. The run does the rest: it adds "device" from --device,
// decides headless, connects, calls, and prints the result (JSON with
// --json, else text(result)), or the failure with its exit status.
//
//   struct Tap : ToolCallCommand {
//       std::optional<std::string> text;
//       void declareOptions(CommandArguments& arguments) override {
//           arguments.option("--text", "text", "The visible text to tap.", text);
//       }
//       ToolCall toolCall() override { return {"tap", "tap_text", {{"text", *text}}, 120}; }
//   };
//
// Commands that address no device, or that take the device as their own
// positional argument, pass `addressesDevice = false`: they have no
// --device, and nothing adds "device" for them.
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/CLIPaths.h"
#include "cli/CLIResponse.h"
#include "cli/CommandLine.h"
#include "cli/DeviceOptions.h"
#include "cli/LaunchOptions.h"
#include "cli/OutputOptions.h"
#include "foundation/EnumTable.h"

namespace tolvane {

// What one command asks of the app.
struct ToolCall {
    std::string purpose;  // "read the screen": shown only in the question before opening the app
    std::string tool;     // "list_elements"
    nlohmann::json arguments = nlohmann::json::object();  // snake-case keys, as the tool names them
    double timeout = 120;  // seconds; the session adds the approval time of the tools that may ask
};

class ToolCallCommand : public Command {
  public:
    explicit ToolCallCommand(bool addressesDevice = true) : addressesDevice_(addressesDevice) {}

    DeviceOptions deviceOptions;  // declared only when the command addresses a device
    OutputOptions output;
    LaunchOptions launchOptions;

    // The command's own declarations, then the groups.
    void declare(CommandArguments& arguments) final;
    // Builds the call, connects, calls and prints; failures are reported
    // with --json's choice and end the command with their exit status.
    void run() final;

    bool addressesDevice() const { return addressesDevice_; }
    // toolCall() with "device" added from --device where the command has it.
    ToolCall preparedCall();

  protected:
    virtual void declareOptions(CommandArguments&) {}
    // Called in the run, before the app is contacted; may throw CLIFailure
    // or ValidationError, which are reported like the call's failures.
    virtual ToolCall toolCall() = 0;
    // The text printed for a successful result without --json: the tool's
    // text, unchanged, unless the command lays out its data itself.
    virtual std::string text(const CLIToolResult& result) const { return result.text; }

  private:
    bool addressesDevice_;
};

// The run of the pattern for a call built already: "device" is not added
// here. Prints jsonText(resultJSONObject) with `json`, else `text` of the
// result, and a line break; failures are reported with `json` and end with
// ExitCode.
void runToolCall(const ToolCall& call, const LaunchOptions& launchOptions, bool json,
                 const std::function<std::string(const CLIToolResult&)>& text);

// The raw values of a string-backed choice, in its order: what the command
// line accepts (and, for most choices, what the tool receives).
template <class E>
std::vector<std::string> choiceValues() {
    std::vector<std::string> values;
    for (const E value : allCases<E>()) values.emplace_back(rawValue(value));
    return values;
}

// A switch given as "on" or "off"; the tools take it as a boolean.
enum class OnOff { on, off };
template <>
struct EnumTraits<OnOff> {
    static constexpr EnumTable<OnOff, std::string_view, 2> table{{{{OnOff::on, "on"}, {OnOff::off, "off"}}}};
};

// The node of a command type C with that configuration, for the registry.
template <class C>
CommandType commandType(CommandConfiguration configuration) {
    return CommandType{std::move(configuration), [] { return std::make_unique<C>(); }, {}, std::nullopt};
}

// A group node that only holds subcommands, run alone as its default.
inline CommandType commandGroup(CommandConfiguration configuration, std::vector<CommandType> subcommands,
                                std::optional<std::string> defaultSubcommand = std::nullopt) {
    return CommandType{std::move(configuration), nullptr, std::move(subcommands), std::move(defaultSubcommand)};
}

}  // namespace tolvane
