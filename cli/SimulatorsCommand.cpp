#include "cli/SimulatorsCommand.h"

#include <nlohmann/json.hpp>

#include "cli/CLIFailure.h"
#include "cli/DevicesCommand.h"

namespace tolvane {

using nlohmann::json;

const char* const Simulators::Delete::discussion =
    "One that `simulators start --model` made is deleted at once; any other waits for the user's approval in "
    "Tolvane. A name several simulators have deletes none: give the UDID. Android emulators: `tolvane-cli call "
    "manage_emulator`.";

// `devices list --all` under its own purpose phrase.
ToolCall Simulators::List::toolCall() {
    return {"list its simulators", "list_devices", {{"include_all_simulators", true}}, 120};
}

std::string Simulators::List::text(const CLIToolResult& result) const { return deviceListText(result, true); }

void Simulators::Start::declareOptions(CommandArguments& arguments) {
    arguments.argument("name", "Its name or UDID (an emulator's name or AVD name).", name);
    arguments.option("--model", "model",
                     "Create a new simulator or Android emulator of this model instead, e.g. \"iPhone 17 Pro\" or "
                     "\"Pixel 10\".",
                     model);
    arguments.option("--os", "version",
                     "The OS version: 27.0 (iOS 27 and later), or an Android version (16) or API level (API 36). "
                     "Default: the newest. "
                     "With --model: the newest installed runtime or Android version that matches (27 → 27.2; 27.0 → "
                     "27.0 or 27.0.1); if none does, the error lists the installed ones. `simulators list` lists them "
                     "too. With a name: which of several simulators of that name to start.",
                     os);
    arguments.option("--name", "name",
                     "With --model: the new simulator's name, one no device has (default: the model's). "
                     "Name it to find it again, and to delete only your own: simulators delete <name>.",
                     newName);
    arguments.flag("--full",
                   "Start an iOS or watchOS simulator with every background service, not slim (a running slim one "
                   "restarts).",
                   full);
}

void Simulators::Start::validate() {
    if (name.has_value() == model.has_value()) throw ValidationError("Give a simulator's name, or --model.");
    if (newName && !model) throw ValidationError("--name names a new simulator: give it with --model.");
}

ToolCall Simulators::Start::toolCall() {
    ToolCall call{"start the simulator", "start_simulator", json::object(), 600};
    if (model)
        call.arguments["model"] = *model;
    else if (name)
        call.arguments["simulator"] = *name;
    if (newName) call.arguments["name"] = *newName;
    if (os) call.arguments["os"] = *os;
    if (full) call.arguments["full"] = true;
    return call;
}

void Simulators::Stop::declareOptions(CommandArguments& arguments) {
    arguments.argument("name", "Its name or UDID.", name);
}

ToolCall Simulators::Stop::toolCall() {
    return {"shut the simulator down", "shut_down_simulator", {{"device", name}}, 180};
}

void Simulators::Delete::declareOptions(CommandArguments& arguments) {
    arguments.argument("name", "Its name or UDID.", name);
}

// Deleting is a shut-down that also deletes; there is no tool of its own.
ToolCall Simulators::Delete::toolCall() {
    return {"delete the simulator", "shut_down_simulator", {{"device", name}, {"delete", true}}, 300};
}

namespace {
const RegisterCommand simulatorsCommandRegistration{[] {
    using S = Simulators;
    return commandGroup({"simulators", S::abstract},
                        {
                            commandType<S::List>({"list", S::List::abstract}),
                            commandType<S::Start>({"start", S::Start::abstract, S::Start::discussion}),
                            commandType<S::Stop>({"stop", S::Stop::abstract}),
                            commandType<S::Delete>({"delete", S::Delete::abstract, S::Delete::discussion}),
                        },
                        "list");
}};
}  // namespace

}  // namespace tolvane
