// The device data of a simulator on this computer: app files stay inside
// the app's container even through links, replace a file only once the new
// copy is complete and never overwrite a download's destination; a
// container package replaces an older one only once complete; and the log
// is read with the simulator's log tool from the capture's start, narrowed
// by the filter's names and pids.
#include "simulator/SimulatorDeviceFiles.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "RecordingXcrun.h"
#include "devices/DeviceRecord.h"
#include "foundation/TolvaneError.h"
#include "support/SampleUdids.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::simulatorUdid;
using testing::writeFile;

constexpr const char* filesApp = "com.example.demo";

DeviceRecord filesSimulator(SimulatorState state) {
    SimulatorInfo info;
    info.udid = DeviceIdentifier(simulatorUdid);
    info.name = "iPhone 17";
    info.state = state;
    return DeviceRecord(info);
}

class SimulatorDeviceFilesTest : public ::testing::Test {
protected:
    SimulatorDeviceFilesTest() {
        container = dir.path() / "Devices" / simulatorUdid / "data/Containers/Data/Application/1A2B";
        writeFile(container / "Documents/notes.txt", "notes");
        fs::create_directories(dir.path() / "outside");
        writeFile(dir.path() / "outside/x", "secret");
        fs::create_symlink(dir.path() / "outside", container / "Documents/out");
        xcrun.answer("simctl get_app_container " + simulatorUdid + " " + filesApp + " data", container.string() + "\n");
    }

    testing::TempDir dir;
    testing::RecordingXcrun xcrun;
    fs::path container;
    SimulatorDeviceFiles files{dir.path() / "cache", dir.path() / "reports"};
    DeviceRecord booted = filesSimulator(SimulatorState::booted);
};

TEST_F(SimulatorDeviceFilesTest, PathsThroughALinkOutOfTheContainerAreRefused) {
    const auto source = dir.path() / "new.txt";
    writeFile(source, "new");
    for (const auto& operation : std::vector<std::function<void()>>{
             [&] { files.downloadAppFile(filesApp, "Documents/out/x", booted, dir.path() / "got"); },
             [&] { files.uploadAppFile(source, filesApp, "Documents/out/x", booted); },
             [&] { files.appFiles(filesApp, "Documents/out", booted); }}) {
        try {
            operation();
            FAIL() << "a path through the link was taken";
        } catch (const TolvaneError& error) {
            EXPECT_TRUE(error.message().ends_with(" leads out of com.example.demo's container.")) << error.message();
            EXPECT_EQ(error.code(), ToolErrorCode::invalidArguments);
            EXPECT_EQ(error.inputSent(), false);
        }
    }
    EXPECT_EQ(readFile(dir.path() / "outside/x"), "secret");
    EXPECT_FALSE(fs::exists(dir.path() / "got"));
    // The link itself is listed as a link, not followed.
    const auto entries = files.appFiles(filesApp, "Documents", booted);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "notes.txt");
    EXPECT_EQ(entries[1].kind, AppFileEntry::Kind::link);
}

TEST_F(SimulatorDeviceFilesTest, UploadsReplaceByRenamingAndDownloadsNeverOverwrite) {
    const auto source = dir.path() / "new.txt";
    writeFile(source, "fresh notes");
    EXPECT_EQ(files.uploadAppFile(source, filesApp, "Documents/notes.txt", booted), 11);
    EXPECT_EQ(readFile(container / "Documents/notes.txt"), "fresh notes");
    EXPECT_EQ(files.uploadAppFile(source, filesApp, "Documents/sub/more.txt", booted), 11);
    for (const auto& entry : fs::recursive_directory_iterator(container))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    try {
        files.uploadAppFile(source, filesApp, "Documents/sub", booted);
        FAIL();
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "Documents/sub is a folder in the container: give a file's path.");
    }

    const auto destination = dir.path() / "mine/notes.txt";
    writeFile(destination, "mine");
    EXPECT_THROW(files.downloadAppFile(filesApp, "Documents/notes.txt", booted, destination), fs::filesystem_error);
    EXPECT_EQ(readFile(destination), "mine");
    EXPECT_EQ(files.downloadAppFile(filesApp, "Documents/notes.txt", booted, dir.path() / "fresh/n.txt"), 11);
    try {
        files.downloadAppFile(filesApp, "Documents/gone.txt", booted, dir.path() / "g");
        FAIL();
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "com.example.demo's container has no Documents/gone.txt.");
    }
    try {
        files.appFiles(filesApp, "", filesSimulator(SimulatorState::shutdown));
        FAIL();
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(),
                  "Start iPhone 17 first: a shut-down simulator can't say where its apps keep their data.");
    }
}

TEST_F(SimulatorDeviceFilesTest, AContainerPackageReplacesAnOlderOneOnlyWhenComplete) {
    fs::remove(container / "Documents/out");
    const auto package = dir.path() / "Packages/demo.xcappdata";
    writeFile(package / "AppData/Documents/old.txt", "old");
    // A shut-down simulator fails the copy: the old package stays, no staging is left.
    EXPECT_THROW(files.downloadContainer(filesApp, filesSimulator(SimulatorState::shutdown), package), TolvaneError);
    EXPECT_EQ(readFile(package / "AppData/Documents/old.txt"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(package.parent_path()), fs::directory_iterator()), 1);

    files.downloadContainer(filesApp, booted, package);
    EXPECT_FALSE(fs::exists(package / "AppData/Documents/old.txt"));
    EXPECT_EQ(readFile(package / "AppData/Documents/notes.txt"), "notes");
    const auto info = readFile(package / "AppDataInfo.plist");
    EXPECT_NE(info.find("<string>iPhone 17</string>"), std::string::npos) << info;
    EXPECT_NE(info.find("<key>DateCreated</key>"), std::string::npos) << info;
    EXPECT_EQ(std::distance(fs::directory_iterator(package.parent_path()), fs::directory_iterator()), 1);

    try {
        files.downloadContainer(filesApp, DeviceRecord("emulator-5554", "Pixel"), package);
    } catch (const TolvaneError&) {
    }
    EXPECT_TRUE(fs::exists(package / "AppDataInfo.plist"));
}

// A log stamp, in UTC, of this time moved by `shift`.
std::string simFilesLogStamp(std::chrono::system_clock::time_point at, std::chrono::microseconds shift) {
    const auto when = std::chrono::floor<std::chrono::microseconds>(at) + shift;
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
    const std::time_t whole = std::chrono::system_clock::to_time_t(seconds);
    std::tm utc{};
    gmtime_r(&whole, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
    return fmt::format("{}.{:06}+0000", text, (when - seconds).count());
}

TEST_F(SimulatorDeviceFilesTest, TheLogIsReadFromTheCapturesStartWithThePredicate) {
    const auto capture = files.beginLogCapture(booted, DeviceLogRequest{});
    // The tool starts at the capture's whole second: a line of that second
    // logged before the capture began is not the capture's.
    xcrun.answer("simctl spawn " + simulatorUdid + " log show",
                 "Filtering the log data\n"
                 R"({"timestamp":")" + simFilesLogStamp(capture->started, std::chrono::microseconds(-1)) +
                     R"(","processImagePath":"/a/Shop","processID":4,"messageType":"Default","eventMessage":"before"})"
                     "\n"
                     R"({"timestamp":")" + simFilesLogStamp(capture->started, std::chrono::microseconds(0)) +
                     R"(","processImagePath":"/a/Shop","processID":4,"messageType":"Default","eventMessage":"opened"})"
                     "\n"
                     R"({"timestamp":")" + simFilesLogStamp(capture->started, std::chrono::milliseconds(1)) +
                     R"(","processImagePath":"/a/Other","processID":5,"messageType":"Error","eventMessage":"failed"})"
                     "\n");
    const auto result = files.readCapturedLog(*capture, booted, DeviceLogFilter({"Shop"}, {5}, {}, std::nullopt), 1);
    EXPECT_EQ(result.read, 2);
    EXPECT_EQ(result.matched, 2);
    ASSERT_EQ(result.lines.size(), 1u);
    EXPECT_TRUE(result.lines[0].text().ends_with(" Other[5] <Error>: failed")) << result.lines[0].text();
    const auto calls = xcrun.calls();
    ASSERT_FALSE(calls.empty());
    const auto& words = calls.back().arguments;
    const std::vector<std::string> expected{"simctl",  "spawn",  simulatorUdid, "log",     "show",
                                            "--style", "ndjson", "--info",      "--debug", "--start",
                                            DeviceFiles::localTimestamp(capture->started),
                                            "--predicate", "process ==[c] \"shop\" OR processID == 5"};
    EXPECT_EQ(words, expected);
    try {
        files.beginLogCapture(filesSimulator(SimulatorState::shutdown), DeviceLogRequest{});
        FAIL();
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "Start iPhone 17 first: a shut-down simulator writes no log.");
    }
}

}  // namespace
}  // namespace tolvane
