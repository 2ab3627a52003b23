#pragma once
// A project path as the user or an agent gives it, made into a path on this
// machine: a leading "~" (alone or before a "/") is the home folder.
#include <string>

namespace tolvane {

std::string expandingTilde(const std::string& path);

}  // namespace tolvane
