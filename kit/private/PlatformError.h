#pragma once
// An error as the native helpers around the simulator frameworks report it:
// a domain naming the helper, a code within that domain and the text that
// becomes the error's localized description. Callers map domain and code to
// failures of their own.
#include <cstdint>
#include <string>

namespace tolvane::priv {

struct PlatformError {
    std::string domain;
    std::int64_t code = 0;
    std::string localizedDescription;
    bool operator==(const PlatformError&) const = default;
};

}  // namespace tolvane::priv
