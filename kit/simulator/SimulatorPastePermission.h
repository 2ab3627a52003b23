#pragma once
// The paste permission in a simulator's privacy database (an SQLite file,
// the simulator's data folder + "Library/TCC/TCC.db"). A simulator can't
// ask a person "Allow Paste?", so the permission is written for the app
// before something is pasted into it on an agent's behalf.
//
// Every database access runs as one work item on the process's serial queue
// "tolvane.simulator-paste-permission"; the caller waits for it. The file is
// opened read-write and never created, waits at most 2 s for a lock another
// process holds, and takes every value as a bound parameter.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Clock.h"

namespace tolvane::SimulatorPastePermission {

inline constexpr const char* pasteboardService = "kTCCServicePasteboard";

// Grants `bundleID` the permission: true when it was written, false when the
// app had it already. Fails with "The simulator has no privacy settings yet
// (<file> is missing)", "Couldn't open the simulator's privacy settings:
// <why>" or "The simulator's privacy settings: <database's message>".
bool allowing(const std::string& bundleID, const std::filesystem::path& database);

// Grants the permission again to `askingApp`, the app a paste was meant for,
// when it was refused it at or after `since` (whole seconds): the
// identifiers now allowed (that app or none). Apps refused meanwhile that
// did not ask keep their refusal. A missing database gives none; failures as
// above, the open failure without its detail.
std::vector<std::string> allowingRefused(Clock::WallTime since, const std::filesystem::path& database,
                                         const std::string& askingApp);

// The nearest ".app" folder that holds `path` (the path itself first), or
// nothing.
std::optional<std::filesystem::path> enclosingAppBundle(std::string_view path);

}  // namespace tolvane::SimulatorPastePermission
