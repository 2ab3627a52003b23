#pragma once
// The root command of tolvane-cli: its help, version and discussion, the
// nine groups of its command tree, and the program entry that parses the
// command line, runs the chosen command and ends with its exit code.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/CommandLine.h"

namespace tolvane {

struct TolvaneCLI {
    // Made anew on each call: the version is the app installed now. The
    // groups hold the registered commands only; an empty group is left out.
    static RootCommand root();
    // The same with the commands that `find` gives for the names of the groups.
    static RootCommand root(const std::function<std::optional<CommandType>(const std::string&)>& find);

    // Parses the arguments after the program path and runs the command.
    // Gives the exit status: 0 done (also after help or the version), 1
    // failed, 64 wrong arguments, 69 the app is unavailable.
    static int main(const std::vector<std::string>& arguments);
    // The same against a given tree.
    static int run(const RootCommand& root, const std::vector<std::string>& arguments);
};

}  // namespace tolvane
