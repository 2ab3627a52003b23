/*
 * Builds the ToolExit values that commands throw, with the message in err and out left empty.
 * stateError goes through simctlError and so gets its status from the code, while invalidDevice
 * and usageError set fixed ones.
 */
#include "ToolExit.h"

#include <fmt/format.h>

namespace tolvane::standin {

ToolExit simctlError(std::string_view domain, int code, std::string_view reason, std::string_view underlying) {
    ToolExit exit;
    // 405 is 0x195, so its low byte is 0x95, or 149.
    exit.status = code & 0xFF;
    // A code such as 256 has a low byte of zero, which would read as success.
    if (exit.status == 0) exit.status = 1;
    exit.err = fmt::format("An error was encountered processing the command (domain={}, code={}):\n{}\n", domain,
                           code, reason);
    if (!underlying.empty()) {
        exit.err += fmt::format("Underlying error (domain={}, code={}):\n\t{}\n", domain, code, underlying);
    }
    return exit;
}

ToolExit stateError(std::string_view action, std::string_view state) {
    return simctlError("com.apple.CoreSimulator.SimError", 405,
                       fmt::format("Unable to {} in current state: {}", action, state));
}

ToolExit invalidDevice(std::string_view argument) {
    return ToolExit{148, "", fmt::format("Invalid device: {}\n", argument)};
}

ToolExit usageError(std::string_view message) {
    return ToolExit{64, "", fmt::format("{}\n", message)};
}

}  // namespace tolvane::standin
