#pragma once
// Paths as a person types them on the command line.
#include <string>

namespace tolvane {

// A leading "~" or "~user" expanded; a path then beginning with "/" as it is; any
// other joined to the current directory with its "." and ".." components
// resolved. Looks at nothing on disk beyond the current directory.
std::string absolutePath(const std::string& typed);

}  // namespace tolvane
