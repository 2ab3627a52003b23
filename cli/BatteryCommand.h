#pragma once
// tolvane-cli battery and processes: a device's battery and storage, and
// the processes running on it.
#include <optional>
#include <string>

#include "cli/ToolCallCommand.h"

namespace tolvane {

struct Battery : ToolCallCommand {
    static constexpr const char* abstract =
        "A real device's battery (level, charging, health, temperature, cycles) and storage.";
    static constexpr const char* discussion =
        "Over lockdown or adb: no mirror needed. --json: {name, udid, battery {level, charging, pluggedIn, health, "
        "temperature, cycles}, storage {capacity, available}}.";
    ToolCall toolCall() override;
};

struct Processes : ToolCallCommand {
    std::optional<std::string> name;
    bool apps = false;

    static constexpr const char* abstract =
        "The processes running on the device: PID, name, the app's bundle id (an iPhone's or iPad's from its "
        "instruments service, Android's through adb).";
    void declareOptions(CommandArguments& arguments) override;
    ToolCall toolCall() override;
    // The PID / NAME / BUNDLE ID table, or the tool's text when none came.
    std::string text(const CLIToolResult& result) const override;
};

}  // namespace tolvane
