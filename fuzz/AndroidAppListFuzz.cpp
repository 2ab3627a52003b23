// The app list an Android device's mirroring server prints for list_apps,
// read as the app lister reads it: whatever the shell gave, each app read
// has a package name with a dot and no blank or tab, a name, and is either a
// system app or the user's; and the apps read, printed back one to a line
// as the server prints a short name, read back as the same apps.
#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "android/ADBCommands.h"
#include "fuzz/FuzzSupport.h"

namespace {

using tolvane::DeviceCtl::AppInfo;

std::vector<std::tuple<std::string, std::string, bool>> sorted(const std::vector<AppInfo>& apps) {
    std::vector<std::tuple<std::string, std::string, bool>> keys;
    for (const auto& app : apps) keys.emplace_back(app.bundleID, app.name, app.isFirstParty);
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const auto apps = androidAppList(fuzz::text(data, size));
    std::string printed;
    for (const auto& app : apps) {
        fuzz::check(!app.bundleID.empty() && app.bundleID.find('.') != std::string::npos &&
                        app.bundleID.find_first_of(" \t") == std::string::npos,
                    "a package name has a dot and no blank or tab");
        fuzz::check(!app.name.empty(), "an app has a name");
        fuzz::check(app.isFirstParty != app.isDeveloperApp && app.isRemovable == app.isDeveloperApp,
                    "an app is the system's or the user's");
        printed += (app.isFirstParty ? " * " : " - ") + app.name + " " + app.bundleID + "\n";
    }
    fuzz::check(sorted(androidAppList(printed)) == sorted(apps), "the apps printed back read as the same apps");
    return 0;
}
