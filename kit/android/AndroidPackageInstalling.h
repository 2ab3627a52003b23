#pragma once
// What installs SDK packages into an SDK folder: the one installer, or a
// stand-in for it.
#include <cstdint>
#include <filesystem>
#include <functional>

namespace tolvane {

struct AndroidInstallItem;

class AndroidPackageInstalling {
public:
    // Receives the archive's bytes on disk; may be called from any thread.
    using Progress = std::function<void(std::int64_t bytes)>;

    virtual ~AndroidPackageInstalling() = default;
    // Blocks until the package is in place under sdkRoot; throws otherwise
    // (CancellationError when the calling task is cancelled).
    virtual void install(const AndroidInstallItem& item, const std::filesystem::path& sdkRoot,
                         const Progress& progress) = 0;
    // Deletes the item's downloaded archive, if any; never fails.
    virtual void discard(const AndroidInstallItem& item) = 0;
};

}  // namespace tolvane
