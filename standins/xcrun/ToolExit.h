#pragma once
// How a command of the stand-in ends other than by finishing: what it prints
// and its exit status. Thrown by the commands, printed by main.
#include <string>
#include <string_view>

namespace tolvane::standin {

struct ToolExit {
    int status = 0;
    std::string out;
    std::string err;
};

// simctl's own failure form: "An error was encountered processing the
// command (domain=<domain>, code=<code>):", the reason, and an optional
// "Underlying error" paragraph; the exit status is the code's low byte, as
// the tool's is (code 405 exits with 149).
ToolExit simctlError(std::string_view domain, int code, std::string_view reason, std::string_view underlying = {});

// A device in the wrong state for the verb: "Unable to <verb> device in
// current state: <state>" (CoreSimulator's code 405).
ToolExit stateError(std::string_view action, std::string_view state);

// An argument that names no device: "Invalid device: <argument>".
ToolExit invalidDevice(std::string_view argument);

// A command line the tool can't read (exit status 64).
ToolExit usageError(std::string_view message);

}  // namespace tolvane::standin
