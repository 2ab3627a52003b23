#pragma once
// The running emulators as their discovery files ("pid_<n>.ini" with
// "avd.dir", "avd.id" and "port.serial") list them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::EmulatorEndpoint {

struct Running {
    std::int32_t pid = 0;
    std::optional<std::string> avd;
    std::optional<std::int64_t> console;
    bool operator==(const Running&) const = default;
};

// The emulators' discovery folder: $XDG_RUNTIME_DIR/avd/running, where the
// emulator writes it on Linux (else the temporary folder's
// "android-<user>/avd/running").
std::filesystem::path discoveryFolder();
// The files of live emulator processes, in the folder's name order; an
// unreadable or missing folder gives none.
std::vector<Running> running(const std::filesystem::path& folder);

}  // namespace tolvane::EmulatorEndpoint
