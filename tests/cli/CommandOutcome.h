#pragma once
// One command run as the program entry runs it, after parsing: validated,
// then its body, with the three streams captured.
#include <sstream>
#include <string>

#include "cli/CLIFailure.h"
#include "cli/CLIOutput.h"
#include "cli/CommandLine.h"

namespace tolvane::testing {

struct CommandOutcome {
    int status = 0;
    std::string out;
    std::string err;
};

inline CommandOutcome performCommand(Command& command) {
    std::ostringstream out, err;
    std::istringstream in;
    CommandOutcome outcome;
    {
        CLIConsole::Redirect redirect(out, err, in);
        try {
            command.validate();
            command.run();
        } catch (const ExitCode& exit) {
            outcome.status = exit.status;
        } catch (const ValidationError& error) {
            err << "usage: " << error.message << "\n";
            outcome.status = CLIExit::usage;
        }
    }
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
}

}  // namespace tolvane::testing
