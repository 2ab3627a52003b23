#pragma once
// How a copy of the app that finds another copy of the user's running ends,
// and how a program that started it tells that ending from the others: the
// work is then the running copy's, not a failure.
#include <string_view>

namespace tolvane {

// The status of a start that can't serve (EX_UNAVAILABLE): another copy
// runs, the lock can't be taken, or the MCP server can't listen.
inline constexpr int startUnavailableStatus = 69;
// The words that open the copy's line when another copy runs.
inline constexpr std::string_view anotherCopyRunsWords = "another copy is already running (";

// `status` as waitpid gives it, `output` the copy's last lines.
inline bool endedForAnotherCopy(int status, std::string_view output) {
    const bool exited = (status & 0x7f) == 0;
    return exited && ((status >> 8) & 0xff) == startUnavailableStatus &&
           output.find(anotherCopyRunsWords) != std::string_view::npos;
}

}  // namespace tolvane
