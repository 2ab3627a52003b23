#pragma once
// Finding the projects that can be built here without anybody typing a
// path: the Xcode projects recorded in DerivedData folders, Android Studio's
// recent projects and the folders or project files the user added, kept when
// they still exist and build an iOS or Android app, merged and newest first.
// Also the readers of other tools' files this needs (Android Studio's
// recent-projects list, a workspace's contents, a project file's bundle
// identifiers) and the match of a project to an app on a device.
//
// Nothing here writes a file, keeps state or throws: whatever is missing,
// unreadable, malformed or absurdly large gives an empty result or no
// project, and the caller goes on.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "build/BuildProject.h"
#include "xcode/DeviceCtl.h"

namespace tolvane::BuildProjects {

// The user-defaults keys of the build pane's lists: the added and hidden
// paths (each a list of paths, see stored()) and the chosen Xcode and
// Android projects.
inline constexpr const char* addedKey = "buildAddedProjects";
inline constexpr const char* hiddenKey = "buildHiddenProjects";
inline constexpr const char* xcodePathKey = "buildProjectPath";
inline constexpr const char* androidPathKey = "buildAndroidProjectPath";

struct Locations {
    std::vector<std::filesystem::path> derivedData;    // Xcode DerivedData folders, read in order
    std::vector<std::filesystem::path> androidStudio;  // Android Studio configuration folders
    std::filesystem::path home;

    // Xcode's default DerivedData folder under the home folder, and the
    // "AndroidStudio…" folders of Google's configuration folder
    // ($XDG_CONFIG_HOME/Google, else ~/.config/Google).
    static Locations standard(const std::filesystem::path& home);
};

// The paths of a stored list, empty ones dropped: an array's strings, or
// the lines of a text (the form older versions kept, joined with "\n",
// which can't hold a folder whose name has a line break).
std::vector<std::string> paths(const nlohmann::json& stored);
// The list as it is kept: an array of the paths, whatever they hold.
nlohmann::json stored(const std::vector<std::string>& paths);
// The recorded and extra projects that exist and build an app, each once
// (the later date wins), newest first; undated ones last.
std::vector<BuildProject> recent(const Locations& locations, const std::vector<std::string>& extra);
// The agents' list: the recent projects of the current user with the added
// ones, then the chosen ones not listed yet, without the hidden ones.
std::vector<BuildProject> listed(const nlohmann::json& added, const nlohmann::json& hidden,
                                 const std::vector<std::string>& chosen);
// The project a path stands for: its Android project when it has one, else
// its Xcode one.
std::optional<BuildProject> project(const std::string& path);
// The projects a folder or container path holds: an Android project, then
// an iOS Xcode container found at most two folders down.
std::vector<BuildProject> projects(const std::string& path);

std::vector<BuildProject> derivedDataProjects(const std::filesystem::path& folder);
std::optional<BuildProject> derivedDataProject(const std::filesystem::path& entry);
// Whether one of the container's project files targets iOS.
bool isIOSContainer(const std::string& containerPath);
// Breadth first: the first iOS container in the folder tree (workspaces
// before projects on each level), not entering dependency and build folders.
std::optional<std::filesystem::path> iosContainer(const std::filesystem::path& folder, int maxDepth);

// Android Studio's recent projects ("options/recentProjects.xml" in each
// configuration folder, in order), "$USER_HOME$" resolved against home.
std::vector<BuildProject> androidStudioRecents(const std::vector<std::filesystem::path>& folders,
                                               const std::filesystem::path& home);
std::vector<BuildProject> androidStudioProjects(std::string_view xml, const std::filesystem::path& home);

// The .xcodeproj packages a container stands for: a workspace's referenced
// projects (Pods left out), anything else itself.
std::vector<std::filesystem::path> xcodeProjects(const std::string& path);
std::vector<std::filesystem::path> workspaceProjects(std::string_view contents,
                                                     const std::filesystem::path& workspace);
// The literal PRODUCT_BUNDLE_IDENTIFIER values of a project file, shortest
// first.
std::vector<std::string> bundleIdentifiers(std::string_view projectFile);

// The identifiers a project's app can carry on a device, most preferred
// first.
std::vector<std::string> appIdentifiers(const BuildProject& project);
// The device's app of the first identifier it has installed.
std::optional<DeviceCtl::AppInfo> installedApp(const std::vector<std::string>& identifiers,
                                               const std::vector<DeviceCtl::AppInfo>& apps);

}  // namespace tolvane::BuildProjects
