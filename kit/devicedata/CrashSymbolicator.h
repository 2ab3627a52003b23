#pragma once
// Names the frames of a crash report that lie in an app built on this
// computer, from the debug information of the built app's program, else
// from its symbol table.
#include <filesystem>

namespace tolvane {

struct CrashReport;

namespace CrashSymbolicator {

// The frames of the app's image that have no symbol yet get the function
// (and source line) its program's debug information gives for their offset;
// the number of frames named. An app whose program can't be read names none.
int symbolicate(CrashReport& report, const std::filesystem::path& app);

}  // namespace CrashSymbolicator
}  // namespace tolvane
