// devicectl installing an app on a device on this computer's USB: the
// virtual iPhone, which usbmuxd (its own socket) knows, judged by the apps
// the device itself lists afterwards, and the device's refusals in
// devicectl's JSON error form; and a URL that no app on the device opens.
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "StandinFixture.h"
#include "VirtualIPhone.h"

namespace tolvane::testing {
namespace {

using nlohmann::json;

class XcrunUsbInstall : public StandinTest {
protected:
    VirtualIPhone phone;
    ScopedEnv usbmuxd{"USBMUXD_SOCKET_ADDRESS", phone.socketPath()};
    TempDir apps;

    XcrunRun install(const std::filesystem::path& app) {
        return xcrun({"devicectl", "device", "install", "app", "--device", phone.udid(), app.string(), "--json-output",
                      "-", "--quiet"});
    }
    // A .app folder with an Info.plist and a file in a folder of its own.
    std::filesystem::path bundle(const std::string& folder, const std::string& info) {
        const auto app = apps.path() / folder;
        std::filesystem::create_directories(app / "Assets");
        if (!info.empty()) writeFile(app / "Info.plist", info);
        writeFile(app / "Assets" / "logo.txt", "a logo");
        return app;
    }
    json installed(const std::string& bundleID) {
        const auto answer = phone.control("apps");
        EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
        for (const auto& app : json::parse(answer.substr(3)))
            if (app["bundle"] == bundleID) return app;
        return nullptr;
    }
};

const std::string sketchInfo = PropertyList(PlistDictionary{{"CFBundleIdentifier", "com.vantorel.tolvane.sketch"},
                                                            {"CFBundleDisplayName", "Tolvane Sketch"},
                                                            {"CFBundleShortVersionString", "2.1"}})
                                   .xml();

TEST_F(XcrunUsbInstall, AnAppGoesToTheDeviceOnUSBAndTheDeviceListsIt) {
    ASSERT_TRUE(installed("com.vantorel.tolvane.sketch").is_null());
    const auto run = install(bundle("Sketch.app", sketchInfo));
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    const auto answer = json::parse(run.out);
    EXPECT_EQ(answer["info"]["outcome"], "success");
    const auto& app = answer["result"]["installedApplications"][0];
    EXPECT_EQ(app["bundleID"], "com.vantorel.tolvane.sketch");

    // The device has it, where devicectl says, and keeps nothing staged.
    const auto listed = installed("com.vantorel.tolvane.sketch");
    ASSERT_TRUE(listed.is_object());
    EXPECT_EQ(listed["name"], "Tolvane Sketch");
    EXPECT_EQ(listed["path"], app["installationURL"]);
    EXPECT_EQ(listed["path"], "file:///private/var/containers/Bundle/Application/com.vantorel.tolvane.sketch/Sketch.app/");
    const std::filesystem::path media = phone.control("afc-media").substr(3);
    EXPECT_TRUE(std::filesystem::is_empty(media / "PublicStaging"));
    // And it launches there as any installed app does.
    EXPECT_EQ(phone.control("launch com.vantorel.tolvane.sketch").rfind("ok", 0), 0u);
    EXPECT_EQ(json::parse(phone.control("screen").substr(3)).value("app", ""), "com.vantorel.tolvane.sketch");
}

TEST_F(XcrunUsbInstall, RefusalsComeInDevicectlsJsonErrorForm) {
    struct Case {
        const char* what;
        std::function<std::filesystem::path()> app;
        std::function<void()> before;
        std::string message;
    };
    const std::vector<Case> cases{
        {"a folder that is no app", [&] { return bundle("Sketch", sketchInfo); }, [] {},
         "Failed to install the app on the device. An application bundle was not found at the provided path."},
        {"an app without an identifier", [&] { return bundle("Blank.app", ""); }, [] {},
         "Failed to install the app on the device. The application's Info.plist could not be read."},
        {"a locked device", [&] { return bundle("Sketch.app", sketchInfo); }, [&] { phone.control("lock"); },
         "Failed to install the app on the device. The device is locked. Unlock it and try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        const auto run = install(c.app());
        EXPECT_EQ(run.status, 1);
        const auto answer = json::parse(run.out);
        EXPECT_EQ(answer["error"]["code"], 3002);
        EXPECT_EQ(answer["error"]["userInfo"]["NSLocalizedDescription"]["string"], c.message);
    }
    EXPECT_TRUE(installed("com.vantorel.tolvane.sketch").is_null());
    // A device usbmuxd doesn't know stays unknown.
    const auto elsewhere = xcrun({"devicectl", "device", "install", "app", "--device", "00008150-0000000000000000",
                                  bundle("Sketch.app", sketchInfo).string(), "--json-output", "-", "--quiet"});
    EXPECT_EQ(json::parse(elsewhere.out)["error"]["code"], 1000);
}

// A URL whose scheme no app on the device declares is refused as devicectl
// refuses it on any device, naming the device as it calls itself; one that
// an app opens isn't told as one no app opens.
TEST_F(StandinTest, AUrlNoAppOnTheUsbDeviceOpensIsRefusedAsSuch) {
    VirtualIPhone::Options named;
    named.name = "Lab iPhone";
    VirtualIPhone phone(named);
    ScopedEnv usbmuxd{"USBMUXD_SOCKET_ADDRESS", phone.socketPath()};
    const auto open = [&](const std::string& url) {
        const auto run =
            xcrun({"devicectl", "device", "process", "openURL", "--device", phone.udid(), url, "--json-output", "-"});
        EXPECT_EQ(run.status, 1) << url;
        return json::parse(run.out)["error"];
    };
    const auto refused = open("NoSuchScheme://x");
    EXPECT_EQ(refused["code"], 10814);
    EXPECT_EQ(refused["userInfo"]["NSLocalizedDescription"]["string"],
              "No app on Lab iPhone opens the URL NoSuchScheme://x.");
    for (const char* opened : {"tolvanetest://hello", "https://example.com/"})
        EXPECT_NE(open(opened)["code"], 10814) << opened;
}

}  // namespace
}  // namespace tolvane::testing
