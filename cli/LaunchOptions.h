#pragma once
// The user's choices about opening the app when a command needs it and it
// isn't running: "--launch" / "--no-launch" (the last one wins) and
// "--headless".
#include <optional>

#include "cli/CommandLine.h"

namespace tolvane {

struct LaunchOptions {
    std::optional<bool> launch;  // absent: ask on a terminal, else don't open
    bool headless = false;

    void declare(CommandArguments& arguments);
    // --headless, or TOLVANE_HEADLESS of this process's environment.
    bool headlessRequested() const;
};

}  // namespace tolvane
