#pragma once
// tolvane-cli simulators: list (the default), start or create, stop and
// delete simulators and Android emulators. None takes --device: the device
// is their own argument.
#include <optional>
#include <string>

#include "cli/ToolCallCommand.h"

namespace tolvane {

struct Simulators {
    static constexpr const char* abstract =
        "List, start, shut down and delete iOS and watchOS Simulators and Android emulators.";

    struct List : ToolCallCommand {
        List() : ToolCallCommand(false) {}
        static constexpr const char* abstract =
            "Every simulator and emulator: the ones in Tolvane's list, the others, and the models a new simulator can "
            "be.";
        ToolCall toolCall() override;
        // The full device list, as `devices list --all` prints it.
        std::string text(const CLIToolResult& result) const override;
    };

    struct Start : ToolCallCommand {
        Start() : ToolCallCommand(false) {}
        std::optional<std::string> name;
        std::optional<std::string> model;
        std::optional<std::string> os;
        std::optional<std::string> newName;  // --name
        bool full = false;

        static constexpr const char* abstract =
            "Start a simulator or emulator by name or UDID, or create one of a model (--os: on which OS); waits until "
            "it runs.";
        static constexpr const char* discussion =
            "Later commands use it when they name no device, as after `devices select`.";
        void declareOptions(CommandArguments& arguments) override;
        // One of <name> and --model; --name only with --model. Throws ValidationError.
        void validate() override;
        ToolCall toolCall() override;
    };

    struct Stop : ToolCallCommand {
        Stop() : ToolCallCommand(false) {}
        std::string name;

        static constexpr const char* abstract = "Shut down a simulator or emulator (it stays listed).";
        void declareOptions(CommandArguments& arguments) override;
        ToolCall toolCall() override;
    };

    struct Delete : ToolCallCommand {
        Delete() : ToolCallCommand(false) {}
        std::string name;

        static constexpr const char* abstract =
            "Delete a simulator for good, its apps and data (a running one shuts down first).";
        static const char* const discussion;
        void declareOptions(CommandArguments& arguments) override;
        ToolCall toolCall() override;
    };
};

}  // namespace tolvane
