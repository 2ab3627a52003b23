#pragma once
// tolvane-cli app open and app quit: opening the app in the background (or
// headless) and waiting for its first answer, and quitting it the way its
// own Quit does and waiting until its process is gone.
#include <chrono>
#include <cstdint>
#include <string>

#include "cli/CommandLine.h"
#include "cli/OutputOptions.h"

namespace tolvane {

// The group "app"; it has no body of its own.
struct AppCommand {
    struct Open : Command {
        bool foreground = false;
        bool headless = false;
        OutputOptions output;

        void declare(CommandArguments& arguments) override;
        void validate() override;
        void run() override;
    };

    struct Quit : Command {
        OutputOptions output;

        void declare(CommandArguments& arguments) override;
        void run() override;
    };
};

// "Tolvane 1.4 is running headless (no window) (pid 4242)."
std::string appOpenText(const std::string& version, bool headless, std::int32_t pid);

// The signal-0 test: false also when the process exists but belongs to
// someone we may not signal.
bool processExists(std::int32_t pid);

// Checks up to `checks` times whether the process still exists, sleeping
// `interval` after each check that finds it; true when it is gone at the
// end (one last check).
bool waitUntilGone(std::int32_t pid, int checks = 60,
                   std::chrono::milliseconds interval = std::chrono::milliseconds(250));

}  // namespace tolvane
