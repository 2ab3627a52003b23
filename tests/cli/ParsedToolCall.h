#pragma once
// The call a tool-call command line would make, read without running it:
// the command line parsed against the real command tree and validated,
// then the command's own preparation (arguments, "device", time-out,
// purpose phrase), as its run would do before connecting.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/CommandLine.h"
#include "cli/TolvaneCLI.h"
#include "cli/ToolCallCommand.h"

namespace tolvane::testing {

inline ToolCall parsedToolCall(const std::vector<std::string>& arguments) {
    auto parsed = parseCommandLine(TolvaneCLI::root(), arguments);
    auto* command = dynamic_cast<ToolCallCommand*>(parsed.command.get());
    EXPECT_NE(command, nullptr) << "not a tool-call command: " << (arguments.empty() ? "" : arguments.front());
    return command ? command->preparedCall() : ToolCall{};
}

}  // namespace tolvane::testing
