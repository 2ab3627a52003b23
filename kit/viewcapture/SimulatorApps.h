#pragma once
// The user apps running in a simulator, newest first, and the verdict on the
// app in front: a user app the debugger may read, or a note saying why only
// accessibility elements can show. Simulator processes are processes of
// this machine, so their programs and start times come from /proc.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/TolvaneError.h"
#include "platform/ProcessList.h"
#include "protocols/plist/PropertyList.h"

namespace tolvane::SimulatorApps {

struct App {
    std::int64_t pid = 0;
    std::string bundleID;  // empty when unknown
    std::string name;
    bool operator==(const App&) const = default;
};

// Where simulator user apps are installed; a program outside it is Apple's.
inline constexpr std::string_view userAppsFolder = "/data/Containers/Bundle/Application/";

// Lists the simulator's jobs (simctl spawn … launchctl list) and keeps the
// user apps. Throws Simctl::Failure when the listing fails.
std::vector<App> running(const std::string& udid);
// The user apps a job list names, newest first.
std::vector<App> parse(std::string_view jobList, const ProcessList& processes = ProcessList::machine());

// The program a process runs; none for a process that isn't one.
std::optional<std::string> executablePath(std::int64_t pid, const ProcessList& processes = ProcessList::machine());
// The Info.plist of the ".app" folder that holds the program, as a
// dictionary; none when there is no such folder or it can't be read.
std::optional<PropertyList> infoPlist(const std::string& executablePath);
// CFBundleDisplayName, else CFBundleName, when text.
std::optional<std::string> displayName(const PropertyList& info);

// The app in front, or the note that tells why its views can't be read.
// An empty `name` counts as none.
std::variant<App, AgentText> frontApp(std::int64_t pid, const std::optional<std::string>& name,
                                      const std::optional<std::string>& executablePath);

}  // namespace tolvane::SimulatorApps
