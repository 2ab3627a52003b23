// simctl's boot, boot status, launchd services, shutdown, create and delete.
// simctl reports booting a booted simulator and shutting down a shut-down
// one as failures; here they are the results the callers want.
#include <chrono>

#include "devices/SimulatorTypes.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/Uuid.h"
#include "simulator/Simctl.h"

namespace tolvane::Simctl {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Whether simctl refused `action` because the simulator is in `state`: the
// reason it gave says exactly that. The same words in another line (an
// underlying error) or about another state don't count.
bool refusedInState(const Failure& failure, std::string_view action, std::string_view state) {
    return failure.message() == "Unable to " + std::string(action) + " in current state: " + std::string(state);
}

// A word that simctl would read as one of its options.
bool looksLikeOption(std::string_view word) { return word.starts_with('-'); }

}  // namespace

namespace {

// A simulator simctl won't boot because a boot of it is under way: one that
// goes on, or one ended before the simulator came up, which stays under way
// for good. Shutting it down ends either, and a start then boots it afresh.
TolvaneError stillBooting(const std::string& udid, const Failure& failure) {
    std::string name = udid;
    try {
        for (const auto& simulator : list().simulators)
            if (simulator.udid.text() == udid) name = simulator.name;
    } catch (const TolvaneError&) {
    }
    return TolvaneError(name + " is still starting (" + failure.message() +
                            "): a boot of it is under way, or one was ended before it finished and never will. "
                            "Call list_devices; if it still says starting, call shut_down_simulator (device=\"" +
                            name + "\") and then start_simulator (simulator=\"" + name + "\").",
                        ToolErrorCode::deviceNotReady, false);
}

}  // namespace

bool boot(const std::string& udid) {
    try {
        run({"boot", udid}, bootCommandTimeout);
        return true;
    } catch (const Failure& failure) {
        if (refusedInState(failure, "boot device", "Booted")) return false;
        if (refusedInState(failure, "boot device", "Booting")) throw stillBooting(udid, failure);
        throw;
    }
}

void waitUntilBooted(const std::string& udid, double timeout) { run({"bootstatus", udid}, timeout); }

std::set<std::string> disabledServiceLabels(std::string_view answer) {
    std::set<std::string> labels;
    std::size_t start = 0;
    while (start < answer.size()) {
        auto end = answer.find('\n', start);
        if (end == std::string_view::npos) end = answer.size();
        std::string_view line = answer.substr(start, end - start);
        start = end + 1;
        // "\t"label" => disabled": the label between the first two quotes,
        // the verdict after "=>" up to a third quote.
        auto first = line.find('"');
        if (first == std::string_view::npos) continue;
        auto second = line.find('"', first + 1);
        if (second == std::string_view::npos) continue;
        std::string_view rest = line.substr(second + 1);
        rest = rest.substr(0, rest.find('"'));
        auto arrow = rest.find("=>");
        if (arrow == std::string_view::npos) continue;
        auto verdict = text::trimmedSpacesAndTabs(rest.substr(arrow + 2));
        if (verdict.starts_with("disabled") || verdict.starts_with("true"))
            labels.emplace(line.substr(first + 1, second - first - 1));
    }
    return labels;
}

std::set<std::string> disabledServices(const std::string& udid) {
    for (int attempt = 0;; ++attempt) {
        try {
            auto output = run({"spawn", udid, "launchctl", "print-disabled", "system"}, 30);
            return disabledServiceLabels(output.stdoutText());
        } catch (const Failure& failure) {
            bool settling = contains(failure.output(), "Domain is tearing down") ||
                            contains(failure.output(), "code=124");
            if (!settling || attempt == 3) throw;
        }
        this_task::sleep(std::chrono::seconds(1));
    }
}

void shutdown(const std::string& udid) {
    try {
        run({"shutdown", udid}, 120);
    } catch (const Failure& failure) {
        if (!refusedInState(failure, "shutdown device", "Shutdown")) throw;
    }
}

std::string create(const std::string& name, const std::string& deviceType, const std::string& runtime) {
    if (name.empty() || looksLikeOption(name))
        throw TolvaneError::refusal(ToolErrorCode::invalidArguments,
                                    "a simulator's name can't be empty or begin with \"-\".");
    if (looksLikeOption(deviceType) || looksLikeOption(runtime))
        throw TolvaneError::refusal(ToolErrorCode::invalidArguments,
                                    "a device type or runtime can't begin with \"-\".");
    auto output = run({"create", name, deviceType, runtime}, 120);
    auto answer = text::trimmed(output.stdoutText());
    if (Uuid::parse(answer)) return answer;
    throw TolvaneError("simctl create answered \"" + answer + "\"");
}

void deleteSimulator(const std::string& udid) { run({"delete", udid}, 120); }

}  // namespace tolvane::Simctl
