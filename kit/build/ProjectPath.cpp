/*
 * Looks only at the start of the path: "~name/x" and "a/~" come back unchanged.
 */
#include "build/ProjectPath.h"

#include "foundation/Paths.h"

namespace tolvane {

std::string expandingTilde(const std::string& path) {
    if (path == "~") return paths::home().string();
    if (path.rfind("~/", 0) == 0) return (paths::home() / path.substr(2)).string();
    return path;
}

}  // namespace tolvane
