#include "cli/CLIPaths.h"

#include <filesystem>
#include <system_error>

#include "foundation/HomeTilde.h"

namespace tolvane {

std::string absolutePath(const std::string& typed) {
    namespace fs = std::filesystem;
    const std::string expanded = expandingTilde(typed, true);
    if (expanded.starts_with('/')) return expanded;
    std::error_code error;
    fs::path folder = fs::current_path(error);
    if (error) folder = "/";
    std::string joined = (folder / expanded).lexically_normal().string();
    // "folder/" keeps no trailing separator, as the platform's standardised paths.
    while (joined.size() > 1 && joined.ends_with('/')) joined.pop_back();
    return joined;
}

}  // namespace tolvane
