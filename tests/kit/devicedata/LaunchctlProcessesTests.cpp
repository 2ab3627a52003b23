// The process list read from what launchctl list prints.
#include <gtest/gtest.h>

#include "devicedata/LaunchctlProcesses.h"

namespace tolvane {
namespace {

// Being an app is derived from whether a bundle identifier was given, so an expected entry can't
// have one without the other.
DeviceProcess process(std::int64_t pid, std::string name, std::optional<std::string> bundleID = std::nullopt) {
    DeviceProcess p;
    p.pid = pid;
    p.name = std::move(name);
    p.isApp = bundleID.has_value();
    p.bundleID = std::move(bundleID);
    return p;
}

// Ids are compared as numbers: as text, 1207 would come before 412. The name is the third column,
// so the fourth in the 55 row is dropped, as is the carriage return after SpringBoard. The last
// row counts without a line end, and a bundle is the text between the UIKitApplication prefix and
// the first bracket.
TEST(LaunchctlProcesses, RunningProcessesSortedByIdWithTheAppsBundles) {
    const std::string listing =
        "PID\tStatus\tLabel\n"
        "-\t0\tcom.apple.backboardd\n"
        "1207\t0\tUIKitApplication:com.example.app[4b7][rb-legacy]\n"
        "412\t-9\tcom.apple.SpringBoard\r\n"
        "98\t0\n"                        // two columns: no process
        "x12\t0\tcom.apple.notanumber\n"  // no process id
        "0\t0\tcom.apple.zero\n"
        "77\t0\tUIKitApplication:[1]\n"  // no bundle in it
        "55\t0\tcom.apple.extra\tcolumn";
    EXPECT_EQ(processesFromLaunchctl(listing),
              (std::vector<DeviceProcess>{process(55, "com.apple.extra"), process(77, "UIKitApplication:[1]"),
                                          process(412, "com.apple.SpringBoard"),
                                          process(1207, "UIKitApplication:com.example.app[4b7][rb-legacy]",
                                                  "com.example.app")}));
    // Neither empty text nor a lone header row is an error.
    EXPECT_TRUE(processesFromLaunchctl("").empty());
    EXPECT_TRUE(processesFromLaunchctl("PID\tStatus\tLabel\n").empty());
}

}  // namespace
}  // namespace tolvane
