#pragma once
// Paths as a person types them on the command line.
#include <string>

namespace tolvane {

// A path given on the command line made absolute here, since the app
// resolves paths in its own working folder: "~" and "~user" expanded; an
// absolute path as it stands; a relative one joined to the working folder
// with "." and ".." resolved, without a trailing "/". Reads nothing from
// disk beyond the working folder's name.
std::string absolutePath(const std::string& typed);

}  // namespace tolvane
