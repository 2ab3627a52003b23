#pragma once
// "--json": a command prints its result and its failures as one JSON
// document on standard output.
#include "cli/CommandLine.h"

namespace tolvane {

struct OutputOptions {
    bool json = false;

    void declare(CommandArguments& arguments);
};

}  // namespace tolvane
