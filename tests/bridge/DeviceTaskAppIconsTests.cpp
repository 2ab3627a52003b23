// "app_icons" end to end: tb_device_task against the virtual iPhone, whose
// springboardservices draws each home-screen app's icon.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Callbacks.h"
#include "ConnectionAttempt.h"
#include "CoreDeviceRoute.h"
#include "DeviceTaskRun.h"
#include "RunAwaitable.h"
#include "TestSupport.h"
#include "media/ImageEncoding.h"
#include "screens/Screens.h"

namespace tolvane::bridge {
namespace {

using Json = nlohmann::json;
using tolvane::bridge::testing::DeviceTaskFacePhone;
using tolvane::bridge::testing::DeviceTaskPhone;
using tolvane::bridge::testing::DeviceTaskRun;
namespace fs = std::filesystem;

const std::string iconTestApp = screens::testAppBundleID;
const std::string iconSettings = screens::settingsAppBundleID;

// What the phone's springboardservices saw.
Json springBoardSeen(const tolvane::testing::VirtualIPhone& phone) {
    const std::string answer = phone.control("springboard");
    EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
    return Json::parse(answer.substr(3));
}

Json iconsRequest(const fs::path& directory, Json bundleIds) {
    return Json{{"op", "app_icons"}, {"directory", directory.string()}, {"bundle_ids", std::move(bundleIds)}};
}

// The written icon is the test app's: its colour (#3478F6) at the top of the
// square, clear corners, 72 points at the phone's 3 pixels per point.
void expectTestAppIcon(const fs::path& file) {
    const std::string text = tolvane::testing::readFile(file);
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    auto picture = ImageEncoding::decodePNG(bytes);
    ASSERT_TRUE(picture) << file;
    EXPECT_EQ(picture->width, 216);
    EXPECT_EQ(picture->height, 216);
    auto pixel = [&](int x, int y) {
        const auto* p = &picture->pixels[(static_cast<std::size_t>(y) * picture->width + x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(pixel(108, 6), (std::vector<int>{0x34, 0x78, 0xF6, 255}));
    EXPECT_EQ(pixel(0, 0)[3], 0);
}

TEST(DeviceTaskAppIcons, WritesTheIconsTheDeviceHasAndSkipsNamesOutsideTheFolder) {
    DeviceTaskPhone phone;
    tolvane::testing::TempDir folder;
    const fs::path directory = folder.path() / "cache" / "Icons";
    DeviceTaskRun task(phone.udid(), iconsRequest(directory, Json::array({iconTestApp, "com.example/evil", ".hidden",
                                                                         5, "com.example.none", "", iconSettings,
                                                                         iconTestApp, nullptr})));
    const Json reply = task.reply();
    EXPECT_EQ(reply, (Json{{"icons",
                            {{iconTestApp, (directory / (iconTestApp + ".png")).string()},
                             {iconSettings, (directory / (iconSettings + ".png")).string()}}}}));
    EXPECT_TRUE(task.waitForEnd().bytes.empty());
    EXPECT_EQ(task.events().size(), 1u);

    // Only names that stay inside the folder were asked for, duplicates
    // included, all on one connection; an unknown app just has no icon.
    const Json seen = springBoardSeen(phone.phone);
    EXPECT_EQ(seen["asked"], Json::array({iconTestApp, "com.example.none", iconSettings, iconTestApp}));
    EXPECT_EQ(seen["connections"], 1);

    expectTestAppIcon(directory / (iconTestApp + ".png"));
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(directory)) files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{iconSettings + ".png", iconTestApp + ".png"}));
    EXPECT_FALSE(fs::exists(folder.path() / "cache" / "evil.png"));
}

TEST(DeviceTaskAppIcons, AnEmptyListStillOpensTheService) {
    DeviceTaskPhone phone;
    tolvane::testing::TempDir folder;
    // An existing folder is fine.
    DeviceTaskRun task(phone.udid(), iconsRequest(folder.path(), Json::array()));
    EXPECT_EQ(task.reply(), (Json{{"icons", Json::object()}}));
    // The device counts the connection once its handler runs, which may be
    // after the task has closed it.
    EXPECT_TRUE(tolvane::testing::waitUntil([&] { return springBoardSeen(phone.phone)["connections"] == 1; }));
    EXPECT_EQ(springBoardSeen(phone.phone)["asked"], Json::array());
}

// A bad request fails before the service is opened; a string for
// "bundle_ids" fails before the folder is made.
TEST(DeviceTaskAppIcons, RequestFaultsEndTheTaskWithTheirTexts) {
    DeviceTaskPhone phone;
    tolvane::testing::TempDir folder;
    tolvane::testing::writeFile(folder.path() / "plain", "a file");
    const fs::path fresh = folder.path() / "fresh";
    const fs::path underAFile = folder.path() / "plain" / "Icons";
    struct Case {
        Json request;
        std::string error;
    };
    const Case cases[] = {
        {Json{{"op", "app_icons"}, {"bundle_ids", Json::array()}}, "missing 'directory'"},
        {Json{{"op", "app_icons"}, {"directory", 7}, {"bundle_ids", Json::array()}}, "missing 'directory'"},
        {Json{{"op", "app_icons"}, {"directory", fresh.string()}, {"bundle_ids", iconTestApp}}, "missing 'bundle_ids'"},
        {Json{{"op", "app_icons"}, {"directory", fresh.string()}}, "missing 'bundle_ids'"},
        {iconsRequest(underAFile, Json::array({iconTestApp})), underAFile.string() + ": Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.dump());
        DeviceTaskRun task(phone.udid(), c.request);
        EXPECT_EQ(task.error(), c.error);
    }
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_EQ(springBoardSeen(phone.phone)["connections"], 0);
}

// A service that can't be opened names springboardservices and the
// library's own error, not the lockdown wording of other operations.
TEST(DeviceTaskAppIcons, ALockedDeviceFailsAsSpringboardservices) {
    DeviceTaskPhone phone;
    tolvane::testing::TempDir folder;
    ASSERT_EQ(phone.phone.control("lock"), "ok");
    DeviceTaskRun task(phone.udid(), iconsRequest(folder.path(), Json::array({iconTestApp})));
    const std::string error = task.error();
    EXPECT_EQ(error, "springboardservices: UnknownErrorType(\"PasswordProtected\")");
    EXPECT_FALSE(fs::exists(folder.path() / (iconTestApp + ".png")));
}

// Without a usbmuxd link the task goes through CoreDevice's tunnel and asks
// the shim of springboardservices listed by RSD.
TEST(DeviceTaskAppIcons, ReachesTheServiceBehindTheTunnel) {
    DeviceTaskFacePhone phone;
    tolvane::testing::TempDir folder;
    DeviceTaskRun task(phone.udid(),
                       Json{{"op", "app_icons"},
                            {"transport", 2},
                            {"directory", folder.path().string()},
                            {"bundle_ids", Json::array({iconTestApp, "com.example.none"})}});
    EXPECT_EQ(task.reply(), (Json{{"icons", {{iconTestApp, (folder.path() / (iconTestApp + ".png")).string()}}}}));
    expectTestAppIcon(folder.path() / (iconTestApp + ".png"));
    EXPECT_EQ(springBoardSeen(phone.phone())["asked"], Json::array({iconTestApp, "com.example.none"}));
}

// A tunnel the bridge already holds for the device (a live session's) is
// borrowed before CoreDevice is asked, and only while it lives.
TEST(DeviceTaskAppIcons, BorrowsTheTunnelTheBridgeHolds) {
    DeviceTaskFacePhone phone;
    tolvane::testing::TempDir folder;
    // Asked on its own, CoreDevice has no way to the device.
    tolvane::testing::ScopedXcrun noXcode((folder.path() / "no-xcrun").string());
    const Json request{{"op", "app_icons"},
                       {"transport", 0},
                       {"directory", folder.path().string()},
                       {"bundle_ids", Json::array({iconTestApp})}};
    // transport 0 here would take the phone's USB link: only CoreDevice's
    // way is left to the task by unplugging it from usbmuxd.
    ASSERT_EQ(phone.phone().control("detach"), "ok");
    {
        Callbacks callbacks(std::make_shared<CallbackTarget>());
        session::Tunnel held = tolvane::testing::runAwaitable(
            coredevice::connectWith(DeviceIdentifier(phone.udid()), callbacks, 2, phone.mac.devicectl(),
                                    coredevice::ConnectTimings{}));
        DeviceTaskRun task(phone.udid(), request);
        EXPECT_EQ(task.reply(), (Json{{"icons", {{iconTestApp, (folder.path() / (iconTestApp + ".png")).string()}}}}));
    }
    DeviceTaskRun task(phone.udid(), request);
    EXPECT_EQ(task.error(), "device is not connected");
}

}  // namespace
}  // namespace tolvane::bridge
