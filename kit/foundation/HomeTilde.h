#pragma once
// A path as a person writes it, made into a path on this machine.
#include <string>

namespace tolvane {

// A leading "~" (alone or before a "/") becomes the home folder. With
// `otherUsers`, "~name" becomes that user's home folder too; an unknown
// user's path stays as it was given.
std::string expandingTilde(const std::string& path, bool otherUsers = false);

}  // namespace tolvane
