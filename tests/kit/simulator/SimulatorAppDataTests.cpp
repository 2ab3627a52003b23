#include "simulator/SimulatorAppData.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "RecordingXcrun.h"
#include "devices/DeviceRecord.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "support/SampleUdids.h"

using tolvane::testing::simulatorUdid;

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

DeviceRecord simulator(SimulatorState state) {
    SimulatorInfo info;
    info.udid = DeviceIdentifier(simulatorUdid);
    info.name = "iPhone 17";
    info.state = state;
    return DeviceRecord(info);
}

std::string infoPlist(const std::string& body) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)" + body + "</dict></plist>";
}

std::vector<std::string> contents(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(entry.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

class SimulatorAppDataTest : public ::testing::Test {
protected:
    SimulatorAppDataTest() {
        container = dir.path() / "Devices" / simulatorUdid / "data/Containers/Data/Application/1A2B";
        writeFile(container / "Documents/notes.txt", "old notes");
        writeFile(container / "Library/Preferences/com.example.demo.plist", "old prefs");
        writeFile(container / ".com.apple.mobile_container_manager.metadata.plist", "metadata");
        xcrun.answer("simctl get_app_container " + simulatorUdid + " com.example.demo data", container.string() + "\n");
    }

    testing::TempDir dir;
    testing::RecordingXcrun xcrun;
    fs::path container;
};

TEST_F(SimulatorAppDataTest, AShutDownSimulatorIsRefusedBeforeAnyCommand) {
    auto off = simulator(SimulatorState::shutdown);
    const std::string message = "Start iPhone 17 first: a shut-down simulator can't say where its apps keep their data.";
    for (auto operation : std::vector<std::function<void()>>{
             [&] { SimulatorAppData::downloadContainer("com.example.demo", off, dir.path() / "out"); },
             [&] { SimulatorAppData::replaceContainer("com.example.demo", off, dir.path() / "in"); },
             [&] { SimulatorAppData::icons({"com.example.demo"}, off, dir.path() / "icons"); },
         }) {
        try {
            operation();
            FAIL();
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.message(), message);
        }
    }
    EXPECT_TRUE(xcrun.calls().empty());
}

TEST_F(SimulatorAppDataTest, DownloadCopiesTheItemsTheContainerHas) {
    auto destination = dir.path() / "Demo.xcappdata/AppData";
    SimulatorAppData::downloadContainer("com.example.demo", simulator(SimulatorState::booted), destination);
    EXPECT_EQ(contents(destination), (std::vector<std::string>{"Documents", "Documents/notes.txt", "Library",
                                                               "Library/Preferences",
                                                               "Library/Preferences/com.example.demo.plist"}));
    EXPECT_EQ(readFile(destination / "Documents/notes.txt"), "old notes");
    // A second download into the same place fails: nothing is overwritten.
    EXPECT_THROW(SimulatorAppData::copyContainer(container, destination), fs::filesystem_error);
}

TEST_F(SimulatorAppDataTest, ReplaceStopsTheAppAndLeavesEmptyFoldersForMissingItems) {
    xcrun.answer("simctl terminate " + simulatorUdid + " com.example.demo", "", 3, "found nothing to terminate\n");
    auto source = dir.path() / "source";
    writeFile(source / "Documents/new.txt", "new notes");
    SimulatorAppData::replaceContainer("com.example.demo", simulator(SimulatorState::booted), source);

    EXPECT_EQ(contents(container), (std::vector<std::string>{".com.apple.mobile_container_manager.metadata.plist",
                                                             "Documents", "Documents/new.txt", "Library", "tmp"}));
    EXPECT_EQ(readFile(container / "Documents/new.txt"), "new notes");
    auto calls = xcrun.argumentLists();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], (std::vector<std::string>{"simctl", "terminate", simulatorUdid, "com.example.demo"}));
}

TEST_F(SimulatorAppDataTest, AFailedCopyLeavesTheOldDataInPlace) {
    auto source = dir.path() / "source";
    writeFile(source / "Documents/new.txt", "new notes");
    fs::create_directories(source / "Library");
    ASSERT_EQ(::mkfifo((source / "Library/pipe").c_str(), 0600), 0);  // not a file that copies
    EXPECT_THROW(SimulatorAppData::replaceContainer("com.example.demo", simulator(SimulatorState::booted), source),
                 fs::filesystem_error);
    EXPECT_EQ(contents(container),
              (std::vector<std::string>{".com.apple.mobile_container_manager.metadata.plist", "Documents",
                                        "Documents/notes.txt", "Library", "Library/Preferences",
                                        "Library/Preferences/com.example.demo.plist"}));
    EXPECT_EQ(readFile(container / "Documents/notes.txt"), "old notes");
}

TEST_F(SimulatorAppDataTest, AContainerOutsideTheSimulatorsDataFolderIsNotTouched) {
    auto elsewhere = dir.path() / "home";
    // Inside another simulator's data folder, in a folder named like this
    // simulator's.
    auto foreign = dir.path() / "Devices" / testing::pairedPhoneSimulatorUdid / "data/Containers/Data/Application" /
                   simulatorUdid / "data/Containers/Data/Application/1A2B";
    struct Case {
        fs::path named;  // as simctl names it
        fs::path leadsTo;
    } cases[] = {
        {elsewhere, elsewhere},
        // A path that climbs out of the data folder is judged where it leads.
        {dir.path() / "Devices" / simulatorUdid / "data/../../../home", elsewhere},
        {foreign, foreign},
    };
    auto source = dir.path() / "source";
    writeFile(source / "Documents/new.txt", "new");
    for (const auto& c : cases) {
        writeFile(c.leadsTo / "Documents/precious.txt", "keep");
        xcrun.answer("simctl get_app_container " + simulatorUdid + " com.example.demo data", c.named.string() + "\n");
        EXPECT_THROW(SimulatorAppData::replaceContainer("com.example.demo", simulator(SimulatorState::booted), source),
                     TolvaneError)
            << c.named;
        EXPECT_EQ(readFile(c.leadsTo / "Documents/precious.txt"), "keep") << c.named;
    }

    EXPECT_FALSE(SimulatorAppData::isInsideDataFolder("/Devices/" + simulatorUdid + "/data",
                                                      DeviceIdentifier(simulatorUdid)));
    EXPECT_TRUE(SimulatorAppData::isInsideDataFolder(
        "/Devices/" + text::lowercased(simulatorUdid) + "/data/C", DeviceIdentifier(simulatorUdid)));
}

TEST(SimulatorDataFolderTest, OnlyAPathBelowTheSimulatorsOwnDataFolderCounts) {
    const std::string own = "/Devices/" + simulatorUdid + "/data";
    const std::string other = "/Devices/" + testing::pairedPhoneSimulatorUdid + "/data";
    struct Case {
        std::string path;
        bool inside;
    } cases[] = {
        {own + "/Containers/Data/Application/1A2B", true},
        {"/Devices/" + text::lowercased(simulatorUdid) + "/data/C", true},
        {"/data/home/Devices/" + simulatorUdid + "/data/C", true},  // a "data" above the simulators' folder
        {own, false},
        {own + "/", false},   // the data folder itself
        {own + "/.", false},
        {own + "/C/..", false},
        // Inside another simulator's data folder, which holds a folder named
        // like this simulator's.
        {other + "/Containers/Data/Application/" + simulatorUdid + "/data/Documents", false},
        // Climbing out into another simulator, or into no simulator at all.
        {own + "/../../" + testing::pairedPhoneSimulatorUdid + "/data/C", false},
        {own + "/../../../home/Documents", false},
        {"/home/data/C", false},
        {"/Devices/" + simulatorUdid + "-old/data/C", false},
        {"/Devices/" + simulatorUdid + "/data-old/C", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SimulatorAppData::isInsideDataFolder(c.path, DeviceIdentifier(simulatorUdid)), c.inside)
            << c.path;
}

TEST(SimulatorIconTest, TheLargestMatchingPNGWins) {
    testing::TempDir dir;
    auto app = dir.path() / "Demo.app";
    writeFile(app / "Info.plist", infoPlist(R"(<key>CFBundleIcons</key><dict><key>CFBundlePrimaryIcon</key><dict>
        <key>CFBundleIconFiles</key><array><string>AppIcon60x60</string></array></dict></dict>)"));
    writeFile(app / "AppIcon60x60-small.png", std::string(8 * 1024, 's'));
    writeFile(app / "AppIcon60x60-large.png", std::string(12 * 1024, 'l'));
    writeFile(app / "appicon60x60-huge.png", std::string(20 * 1024, 'x'));
    writeFile(app / "AppIcon60x60-huge.PNG", std::string(20 * 1024, 'x'));
    writeFile(app / "Other.png", std::string(30 * 1024, 'x'));
    EXPECT_EQ(SimulatorAppData::iconFile(app), app / "AppIcon60x60-large.png");

    writeFile(app / "AppIcon60x60-equal.png", std::string(12 * 1024, 'e'));
    EXPECT_EQ(SimulatorAppData::iconFile(app), app / "AppIcon60x60-equal.png");  // listed first

    // Names from the top-level list count too; without names there's no icon.
    writeFile(app / "Info.plist", infoPlist(R"(<key>CFBundleIconFiles</key><array><string>Other</string></array>)"));
    EXPECT_EQ(SimulatorAppData::iconFile(app), app / "Other.png");
    writeFile(app / "Info.plist", infoPlist(R"(<key>CFBundleIconFiles</key><array><string>Other</string><integer>1</integer></array>)"));
    EXPECT_EQ(SimulatorAppData::iconFile(app), std::nullopt);
    fs::remove(app / "Info.plist");
    EXPECT_EQ(SimulatorAppData::iconFile(app), std::nullopt);
}

TEST_F(SimulatorAppDataTest, IconsOfInstalledAppsStayInsideTheIconFolder) {
    auto demo = dir.path() / "Bundles/Demo.app";
    writeFile(demo / "Info.plist",
              infoPlist("<key>CFBundleIconFiles</key><array><string>Icon</string></array>"));
    writeFile(demo / "Icon.png", "PNG demo");
    auto odd = dir.path() / "Bundles/Odd.app";
    writeFile(odd / "Info.plist", infoPlist("<key>CFBundleIconFiles</key><array><string>Icon</string></array>"));
    writeFile(odd / "Icon.png", "PNG odd");
    auto plain = dir.path() / "Bundles/Plain.app";
    writeFile(plain / "Info.plist", infoPlist(""));

    auto entry = [](const std::string& id, const std::string& name, const std::string& path) {
        return "<key>" + id + "</key><dict><key>CFBundleIdentifier</key><string>" + id +
               "</string><key>CFBundleName</key><string>" + name + "</string><key>ApplicationType</key><string>User</string>" +
               (path.empty() ? "" : "<key>Path</key><string>" + path + "</string>") + "</dict>";
    };
    xcrun.answer("simctl listapps " + simulatorUdid,
                 infoPlist(entry("com.example.demo", "Demo", demo.string()) +
                           entry("../../escape/odd", "Odd", odd.string()) +
                           entry("com.example.plain", "Plain", plain.string()) +
                           entry("com.example.nopath", "No Path", "") +
                           entry("com.example.unasked", "Unasked", demo.string())));
    auto folder = dir.path() / "Icons/device";
    writeFile(folder / "com.example.demo.png", "stale");
    auto icons = SimulatorAppData::icons({"com.example.demo", "../../escape/odd", "com.example.plain",
                                          "com.example.nopath", "com.example.missing"},
                                         simulator(SimulatorState::booted), folder);
    EXPECT_EQ(icons, (std::map<std::string, fs::path>{{"com.example.demo", folder / "com.example.demo.png"},
                                                       {"../../escape/odd", folder / ".._.._escape_odd.png"}}));
    EXPECT_EQ(readFile(folder / "com.example.demo.png"), "PNG demo");
    EXPECT_EQ(readFile(folder / ".._.._escape_odd.png"), "PNG odd");
    EXPECT_EQ(contents(folder), (std::vector<std::string>{".._.._escape_odd.png", "com.example.demo.png"}));
    EXPECT_FALSE(fs::exists(dir.path() / "escape"));
}

}  // namespace
}  // namespace tolvane
