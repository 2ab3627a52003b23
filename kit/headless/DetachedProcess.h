#pragma once
// Starting the app in the background as a process of its own, for the
// programs beside it (the stdio bridge, tolvane-cli) that open it.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// The app's program in an install prefix: <prefix>/bin/Tolvane.
inline constexpr std::string_view appProgramName = "Tolvane";

// The app installed beside a program of ours (in the same folder), when
// it is there and may be run.
std::optional<std::filesystem::path> appProgramBeside(const std::filesystem::path& executable);

// Starts `program` with `arguments` (not counting the program itself) as a
// process of its own that outlives this one: a new session, standard
// streams on /dev/null and no other descriptor of ours, signals at their
// defaults, our environment. No shell sees the arguments. Throws
// std::system_error (with the errno of the failed start) when it can't start.
pid_t startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// How a process startDetached started has ended, as waitpid gives it, once
// it ended while this process ran; waits up to `wait` for that. None while
// it runs, or for any other process.
std::optional<int> detachedEnd(pid_t pid, std::chrono::milliseconds wait = std::chrono::milliseconds(0));

}  // namespace tolvane
