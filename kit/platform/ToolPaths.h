#pragma once
// Where the external tools are: the one table every caller asks. Each Mac
// tool the system runs by its absolute path has a setting that overrides
// it, else the stand-in installed beside us (<prefix>/libexec/tolvane/<name>,
// the prefix being the parent of our program's folder) when it exists, else
// the Mac's path.
#include <string>

namespace tolvane::ToolPaths {

// xcrun: $TOLVANE_XCRUN, else beside us, else "/usr/bin/xcrun".
std::string xcrun();
// launchctl: $TOLVANE_LAUNCHCTL, else beside us, else "/bin/launchctl".
std::string launchctl();
// netstat: $TOLVANE_NETSTAT, else beside us, else "/usr/sbin/netstat".
std::string netstat();
// log: $TOLVANE_LOG, else beside us, else "/usr/bin/log".
std::string log();
// ps: $TOLVANE_PS, else "/bin/ps" (Linux's own ps answers the listing the
// system asks for, so no stand-in is needed).
std::string ps();

}  // namespace tolvane::ToolPaths
