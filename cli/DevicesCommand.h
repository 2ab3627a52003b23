#pragma once
// tolvane-cli devices: the app's devices listed, one device's details, the
// device later commands use, its mirror, reconnecting, unpairing, taking a
// device off the list and adding it back. `devices` alone lists them.
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/CLIResponse.h"
#include "cli/ToolCallCommand.h"

namespace tolvane {

struct Devices {
    static constexpr const char* abstract = "List the devices in Tolvane, pick one, and manage their mirrors.";

    struct List : ToolCallCommand {
        bool all = false;
        List() : ToolCallCommand(false) {}
        void declareOptions(CommandArguments& arguments) override;
        ToolCall toolCall() override;
        std::string text(const CLIToolResult& result) const override;
    };

    struct Info : ToolCallCommand {
        bool settings = false;
        void declareOptions(CommandArguments& arguments) override;
        ToolCall toolCall() override;
    };

    // select, unpair and remove: the device is their own argument, sent always.
    struct NamedDevice : ToolCallCommand {
        std::string device;
        NamedDevice() : ToolCallCommand(false) {}
        void declareOptions(CommandArguments& arguments) override;
    };
    struct Select : NamedDevice {
        ToolCall toolCall() override;
    };
    struct Unpair : NamedDevice {
        ToolCall toolCall() override;
    };
    struct Remove : NamedDevice {
        ToolCall toolCall() override;
    };

    struct StartMirroring : ToolCallCommand {
        ToolCall toolCall() override;
    };
    struct StopMirroring : ToolCallCommand {
        ToolCall toolCall() override;
    };
    struct Reconnect : ToolCallCommand {
        ToolCall toolCall() override;
    };

    // Puts a device the user took off the list back on it: what the window's
    // add menu does, and the way back without a window. Not an agent tool:
    // only the user adds a removed device back.
    struct AddBack : Command {
        std::optional<std::string> device;  // none: list what is off the list
        OutputOptions output;
        LaunchOptions launchOptions;
        void declare(CommandArguments& arguments) override;
        void run() override;
    };
};

// The text of `devices list` (and `simulators list`) from the list_devices
// result: the device table with "*" at the current one, a line per device
// with an issue, and with `all` the simulators not listed and the models a
// new one can be. The tool's own text when the list is empty without `all`.
// Never fails: what is missing or of the wrong type lays out as empty.
std::string deviceListText(const CLIToolResult& result, bool all);
// The seven cells of one device's row: marker, name, kind, OS, connection,
// state, UDID.
std::vector<std::string> deviceListRow(const nlohmann::json& device);
// The array of strings under `key` of the result's data; empty for anything else.
std::vector<std::string> stringsFor(const std::string& key, const CLIToolResult& result);

}  // namespace tolvane
