#pragma once
// Erasing all of the app's settings and data (recordings and screenshots
// stay): the plan of what belongs to the app, and its removal. Asking the
// user and relaunching are the app shell's part.
#include <filesystem>
#include <string>
#include <vector>

namespace tolvane {

struct FactoryReset {
    std::string defaultsDomain;                    // the settings to remove (the bundle identifier)
    std::vector<std::filesystem::path> locations;  // folders and files to remove, in removal order

    // The plan for the current user and the app with this bundle identifier.
    // Locations named after the identifier are left out unless it is one
    // plain path component (not empty, ".", ".." or holding "/").
    static FactoryReset current(const std::string& bundleID);

    // Removes every location that exists (a symbolic link is removed, never
    // followed), then every stored setting. Gives the locations that could
    // not be removed, in plan order; each failure is logged and the run goes
    // on. Never fails.
    std::vector<std::filesystem::path> run() const;

    bool operator==(const FactoryReset&) const = default;
};

}  // namespace tolvane
