#pragma once
// An app's data container and icons on a booted simulator, reached on this
// computer's disk: simctl names the container folder and each app bundle's
// folder, and these operations copy from and to them. The package around
// downloaded data is the caller's.
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/DeviceIdentifier.h"

namespace tolvane {

struct DeviceRecord;

namespace SimulatorAppData {

// The items of a container these operations handle, in order; every other
// item stays untouched.
inline constexpr std::array<std::string_view, 3> containerFolders{"Documents", "Library", "tmp"};

// Throws "Start <name> first: …" unless the simulator is booted.
void requireBooted(const DeviceRecord& simulator);

// Copies the container's items into `destination` (made when missing).
void downloadContainer(const std::string& bundleID, const DeviceRecord& simulator,
                       const std::filesystem::path& destination);
// Stops the app (a failure to stop is ignored) and puts the source's items
// in place of the container's; an item the source lacks becomes an empty
// folder. Refused when the container is not inside the simulator's own data
// folder.
void replaceContainer(const std::string& bundleID, const DeviceRecord& simulator, const std::filesystem::path& source);
// The icon of each requested installed app that has one, copied into
// `folder` as "<bundle id>.png" (the identifier reduced to safe characters).
std::map<std::string, std::filesystem::path> icons(const std::vector<std::string>& bundleIDs,
                                                   const DeviceRecord& simulator, const std::filesystem::path& folder);

// The largest PNG directly in the app folder whose name begins with one of
// the icon names its Info.plist gives; none without one.
std::optional<std::filesystem::path> iconFile(const std::filesystem::path& app);

// The file work of the operations above.
void copyContainer(const std::filesystem::path& container, const std::filesystem::path& destination);
// Every item is copied aside first; only when all copies succeeded are the
// old items swapped out, so a failed copy leaves the old data as it was.
void replaceContents(const std::filesystem::path& container, const std::filesystem::path& source);
std::map<std::string, std::filesystem::path> copyIcons(
    const std::vector<std::pair<std::string, std::filesystem::path>>& apps, const std::filesystem::path& folder);
// Whether `container`, with "." and ".." worked out, lies strictly inside
// ".../<udid>/data", that folder being the first simulator data folder
// ("<UUID>/data") on its way down.
bool isInsideDataFolder(const std::filesystem::path& container, const DeviceIdentifier& udid);

}  // namespace SimulatorAppData
}  // namespace tolvane
