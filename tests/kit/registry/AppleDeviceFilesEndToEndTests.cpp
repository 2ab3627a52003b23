// A real Apple device says what its UDID is (usbmuxd's SerialNumber,
// lockdown's UniqueDeviceID), and that names its folder in the cache. The
// virtual iPhone is told a hostile one; the app's registry lists it, and the
// device-data service copies its reports, icons, app files and container
// through the native bridge over the device's own usbmuxd socket: whatever
// the UDID, every file lands inside the cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "AppleRegistry.h"
#include "StandardDefaults.h"
#include "TestSupport.h"
#include "VirtualIPhone.h"
#include "devicedata/DeviceFiles.h"
#include "devicedata/DeviceTaskRunner.h"
#include "devices/DeviceRecord.h"
#include "foundation/UserDefaults.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::AppleRegistry;
using testing::VirtualIPhone;

constexpr const char* testApp = "com.vantorel.tolvane.testapp";

struct HostileUdid {
    const char* label;
    const char* udid;
    // The UDID is this name's absolute path in the test's folder.
    bool absolute = false;
};

void PrintTo(const HostileUdid& hostile, std::ostream* out) {
    *out << '"' << hostile.udid << '"' << (hostile.absolute ? " in the test's folder" : "");
}

// Every regular file under the folder, links not followed.
std::vector<fs::path> filesUnder(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) found.push_back(entry.path());
    return found;
}

// Whether the path lies inside the folder, once both are read as written
// (a ".." in either counts).
bool isInside(const fs::path& file, const fs::path& folder) {
    const auto relative = file.lexically_normal().lexically_relative(folder.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

class AppleDeviceFilesOfAHostilePhone : public ::testing::TestWithParam<HostileUdid> {
protected:
    const tolvane::testing::StandardDefaults standardDefaults;

    testing::TempDir temp;
    // The stores the app and the bridge keep of their own are in the folder
    // too, so that a file one of them names after the device is seen.
    testing::ScopedEnv data{"XDG_DATA_HOME", (temp / "data").string()};
    testing::ScopedEnv config{"XDG_CONFIG_HOME", (temp / "config").string()};
    testing::ScopedEnv state{"XDG_STATE_HOME", (temp / "state").string()};
    testing::ScopedEnv caches{"XDG_CACHE_HOME", (temp / "caches").string()};
};

TEST_P(AppleDeviceFilesOfAHostilePhone, WhatIsCopiedOffItLandsInsideTheCacheWhateverItsUdid) {
    const fs::path folder = temp.path();
    const std::string udid = GetParam().absolute ? (folder / GetParam().udid).string() : GetParam().udid;
    const bool plain = std::string(GetParam().label) == "PlainName";
    VirtualIPhone::Options options;
    options.udid = udid;
    options.home = folder / "iphone";
    VirtualIPhone phone(options);
    ASSERT_EQ(phone.udid(), udid);
    // Its usbmuxd keeps the pair record as one file of its own folder,
    // beside its SystemConfiguration.plist.
    std::vector<std::string> held;
    for (const auto& entry : fs::directory_iterator(phone.home() / "usbmuxd"))
        held.push_back(entry.path().filename().string() + (entry.is_regular_file() ? "" : " (no file)"));
    EXPECT_EQ(held.size(), 2u) << ::testing::PrintToString(held);
    for (const auto& name : held) EXPECT_FALSE(name.ends_with(" (no file)")) << name;

    ASSERT_EQ(phone.control(R"(crash Shop-2026-12-28-031500.ips {"bug_type":"309","app_name":"Shop"})"), "ok");
    ASSERT_EQ(phone.control(R"(crash-waiting Retired/Spin.ips {"bug_type":"288"})"), "ok");
    const auto container = phone.control(std::string("afc-container ") + testApp);
    ASSERT_TRUE(container.starts_with("ok ")) << container;
    testing::writeFile(fs::path(container.substr(3)) / "Documents" / "note.txt", "note");

    // The device as the app lists it: by exactly the UDID it says, paired
    // and trusted through its usbmuxd.
    AppleRegistry app(phone);
    const auto listed = app.once(udid, [](const DeviceRecord& r) { return r.probe && r.probe->trusted; });
    ASSERT_TRUE(listed && listed->probe)
        << (listed && listed->probe && listed->probe->error ? *listed->probe->error : "");
    const DeviceRecord& device = *listed;
    ASSERT_EQ(device.udid.text(), udid);

    const auto cache = folder / "cache";
    DeviceFiles files(cache, DeviceTaskRunner::live());
    const auto own = files.deviceCache(device);
    EXPECT_EQ(own.parent_path(), cache);
    if (plain) {
        EXPECT_EQ(own, cache / udid);
    }

    const auto reports = files.reports(device, true);
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& report : reports) {
        const auto copy = files.download(report, device);
        EXPECT_EQ(copy.parent_path(), own / "Reports");
        EXPECT_EQ(fs::file_size(copy), std::uintmax_t(report.size)) << copy;
    }

    const auto icons = files.icons({testApp}, device);
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons.begin()->second.parent_path(), own / "Icons");

    // Where the app files tool puts a file when it is given no destination.
    const auto fetched = own / "Files" / testApp / "Documents" / "note.txt";
    EXPECT_EQ(files.downloadAppFile(testApp, "Documents/note.txt", device, fetched), 4);
    EXPECT_EQ(testing::readFile(fetched), "note");

    // Where the containers tool puts a container when it is given none.
    const auto package = files.downloadContainerInto(testApp, device, cache / "Containers");
    EXPECT_EQ(testing::readFile(package / "AppData" / "Documents" / "note.txt"), "note");

    // Beside the device's home, only what the service wrote is there.
    std::size_t written = 0;
    for (const auto& file : filesUnder(folder)) {
        if (isInside(file, phone.home())) continue;
        ++written;
        EXPECT_TRUE(isInside(file, cache) && (isInside(file, own) || isInside(file, package)))
            << file << " lies outside " << own;
    }
    EXPECT_GE(written, 5u);  // two reports, an icon, a file and a container
    if (GetParam().absolute) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(udid)));
    }
}

const HostileUdid hostileUdids[] = {
    {"UpOneFolder", "../escaped"},
    {"AbsolutePath", "planted", true},
    {"ParentFolder", ".."},
    {"SlashInside", "00008150/inner"},
    {"PlainName", "00008150-000A1B2C3D4E5F60"},
};

INSTANTIATE_TEST_SUITE_P(Udids, AppleDeviceFilesOfAHostilePhone, ::testing::ValuesIn(hostileUdids),
                         [](const ::testing::TestParamInfo<HostileUdid>& info) { return info.param.label; });

}  // namespace
}  // namespace tolvane
