#include "simulator/Simctl.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "devices/SimulatorTypes.h"
#include "foundation/Text.h"
#include "foundation/TextScalars.h"
#include "platform/ToolPaths.h"

namespace tolvane::Simctl {

namespace {

// The first line of standard error that says why, skipping simctl's
// framing lines; else "simctl <command> failed (<status>)", or, for one that
// a signal ended, which signal (its bare number reads as an exit code); and
// for one stopped at its time-out (whose status is the stopping signal's
// number), that it didn't answer in time; for an install or a boot ended
// either way, where to look whether it did its work first.
// A command that changes the simulator may have done so before it was
// ended: where to look whether it did.
AgentText mayHaveActed(const std::string& command, AgentText ended) {
    std::optional<LocalizedString> look;
    if (command == "install") look = LocalizedString("It may have installed the app: call list_apps to see whether it did.");
    if (command == "boot")
        look = LocalizedString("It may have booted the simulator: call list_devices to see its state. If it still "
                               "says starting, call shut_down_simulator and then start_simulator.");
    if (!look) return ended;
    const auto sentence = AgentText::resolve(*look);
    return AgentText(ended.english + ". " + sentence.english, ended.localized + ". " + sentence.localized);
}

AgentText failureMessage(const std::vector<std::string>& arguments, const Shell::Output& output, double timeout) {
    std::string command = arguments.empty() ? "simctl" : arguments.front();
    // Whatever a stopped command printed as it went ("Terminated") isn't why.
    if (output.timedOut)
        return mayHaveActed(command, AgentText(LocalizedString("simctl %@ didn't answer within %@ s and was ended",
                                                               {command, fmt::format("{:g}", timeout)})));
    const auto stderrText = output.stderrText();
    const auto status = output.status;
    std::size_t start = 0;
    while (start < stderrText.size()) {
        auto end = stderrText.find('\n', start);
        if (end == std::string_view::npos) end = stderrText.size();
        std::string line = text::trimmedBlanks(stderrText.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.starts_with("An error was encountered") || line.starts_with("Underlying error"))
            continue;
        return AgentText(line);
    }
    if (output.endedBySignal) {
        const auto name = Shell::signalName(status);
        return mayHaveActed(command, AgentText(LocalizedString("simctl %@ was ended by a signal (%@)", {command, name})));
    }
    return AgentText(LocalizedString("simctl %@ failed (%@)", {command, std::to_string(status)}));
}

}  // namespace

CommandLine commandLine(const std::vector<std::string>& arguments,
                        const std::map<std::string, std::string>& environment) {
    CommandLine line{ToolPaths::xcrun(), {"simctl"}};
    line.arguments.insert(line.arguments.end(), arguments.begin(), arguments.end());
    if (environment.empty()) return line;
    // std::map orders names by bytes, which for UTF-8 is scalar order.
    std::vector<std::string> words;
    for (const auto& [name, value] : environment) words.push_back(name + "=" + value);
    words.push_back(line.program);
    words.insert(words.end(), line.arguments.begin(), line.arguments.end());
    return {"/usr/bin/env", std::move(words)};
}

Shell::Output run(const std::vector<std::string>& arguments, double timeout,
                  const std::optional<std::vector<std::uint8_t>>& input,
                  const std::map<std::string, std::string>& environment) {
    auto line = commandLine(arguments, environment);
    // Shell::run stops the child at once (terminate, no interrupt) when the
    // calling task is cancelled and then throws CancellationError, whatever
    // the child's status.
    auto output = Shell::run(line.program, line.arguments, std::nullopt, timeout, input, false, std::nullopt, nullptr);
    // One stopped at its time-out didn't finish, whatever it exited with.
    if (output.status == 0 && !output.timedOut) return output;
    auto message = failureMessage(arguments, output, timeout);
    throw Failure(std::move(message), output.stderrText(), output.timedOut);
}

SimulatorList list() {
    auto output = run({"list", "-j"}, 30);
    return SimulatorList::fromJSON(
        std::string_view(reinterpret_cast<const char*>(output.stdout.data()), output.stdout.size()));
}

}  // namespace tolvane::Simctl
