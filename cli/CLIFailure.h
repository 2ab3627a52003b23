#pragma once
// The one error every command of tolvane-cli prints and ends with, the
// exit-code error a command ends with once it has printed what it had to
// say, the validation error of the command line, and the failure reporting
// that turns whatever a command's body throws into one printed failure and
// an exit code.
//
//   runReporting(output.json, [&] {
//       if (!found) throw CLIFailure("Tolvane isn't running.", 69, "not_running");
//       …
//   });
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace tolvane {

// Exit statuses of the whole tool.
namespace CLIExit {
inline constexpr int done = 0;
inline constexpr int failed = 1;
inline constexpr int usage = 64;        // wrong arguments, invalid flows
inline constexpr int unavailable = 69;  // the app isn't installed, running or answering
}  // namespace CLIExit

struct CLIFailure : std::exception {
    std::string message;   // printed after "Error: ", or as "message"
    std::int32_t exitCode = CLIExit::failed;
    std::string code;      // short machine-readable code, printed as "code"
    std::optional<std::string> toolCode;  // a failing tool's errorCode; never printed
    std::optional<bool> inputSent;        // a failing tool's inputSent; never printed

    // Without a code: "invalid_arguments" for exit code 64, else code(for: message).
    explicit CLIFailure(std::string message, std::int32_t exitCode = CLIExit::failed,
                        std::optional<std::string> code = std::nullopt);

    const char* what() const noexcept override { return message.c_str(); }
    bool operator==(const CLIFailure& other) const {
        return message == other.message && exitCode == other.exitCode && code == other.code &&
               toolCode == other.toolCode && inputSent == other.inputSent;
    }

    // Prints the failure: "Error: <message>" on standard error, or with JSON
    // {"error": {"code", "message"}} on standard output. Gives the exit code.
    int report(bool json) const;

    // "not_approved" for the app's approval refusals, else "failed".
    static std::string codeFor(const std::string& message);
};

// Ends a command with a status once it has printed what it had to say; the
// program entry prints nothing more for it.
struct ExitCode : std::exception {
    int status;
    explicit ExitCode(int status) : status(status) {}
    const char* what() const noexcept override { return "exit"; }
};

// A command line that a command's validation rule refuses: a usage error
// (exit 64; the JSON error object with "--json" on the command line).
struct ValidationError : std::exception {
    std::string message;
    explicit ValidationError(std::string message) : message(std::move(message)) {}
    const char* what() const noexcept override { return message.c_str(); }
};

// Runs a command's body. A CLIFailure is reported with the command's JSON
// choice and rethrown as ExitCode of its exit code; an ExitCode passes
// unchanged; a ValidationError is reported as "invalid_arguments" (64); a
// cancellation as "Cancelled." ("cancelled", 1); anything else with its
// description ("failed", 1).
void runReporting(bool json, const std::function<void()>& body);

// The failure reporting's mapping alone: the CLIFailure that stands for the
// current exception (call inside a catch block). An ExitCode is rethrown.
CLIFailure failureForCurrentException();

}  // namespace tolvane
