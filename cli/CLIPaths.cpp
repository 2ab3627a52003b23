#include "cli/CLIPaths.h"

#include <filesystem>
#include <system_error>

#include "foundation/HomeTilde.h"

namespace tolvane {

std::string absolutePath(const std::string& typed) {
    const std::string expanded = expandingTilde(typed);
    if (!expanded.empty() && expanded.front() == '/') return expanded;
    std::error_code ec;
    const std::filesystem::path current = std::filesystem::current_path(ec);
    std::string joined = (current / expanded).lexically_normal().string();
    // "folder/" keeps no trailing separator, as the platform's standardised paths.
    if (joined.size() > 1 && joined.back() == '/') joined.pop_back();
    return joined;
}

}  // namespace tolvane
