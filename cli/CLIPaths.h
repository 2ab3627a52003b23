#pragma once
// Paths as a person types them on the command line.
#include <string>

namespace tolvane {

// A leading "~" expanded; a path then beginning with "/" as it is; any
// other joined to the current directory with its "." and ".." components
// resolved. Looks at nothing on disk beyond the current directory.
// (Defined with the tool-call commands, which share it.)
std::string absolutePath(const std::string& typed);

}  // namespace tolvane
