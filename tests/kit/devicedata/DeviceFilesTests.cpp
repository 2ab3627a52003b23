// What the device-data service does the same for every device that isn't a
// simulator: a report's copy in the device's Reports folder, named from its
// path, fetched once while it keeps its listed size and dated as listed; and
// app icons taken from the device's Icons folder, fetched only when missing
// and never for an Android device.
#include "devicedata/DeviceFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "devices/AndroidPhone.h"
#include "devices/DeviceRecord.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

// A device's bytes and icons the test sets; counts what it is asked.
class CountingFiles : public DeviceFiles {
public:
    using DeviceFiles::DeviceFiles;

    std::string text = "report text";
    int reads = 0;
    std::vector<std::vector<std::string>> asked;  // the icons asked for, per fetch

    std::vector<std::uint8_t> contents(const DeviceReport&, const DeviceRecord&) override {
        ++reads;
        return {text.begin(), text.end()};
    }

protected:
    // Writes an icon for every app but "com.example.plain", which has none.
    std::map<std::string, fs::path> fetchIcons(const std::vector<std::string>& bundleIDs, const DeviceRecord&,
                                               const fs::path& folder) override {
        asked.push_back(bundleIDs);
        std::map<std::string, fs::path> written;
        for (const auto& bundleID : bundleIDs) {
            if (bundleID == "com.example.plain") continue;
            writeFile(folder / (bundleID + ".png"), "png");
            written[bundleID] = folder / (bundleID + ".png");
        }
        return written;
    }
};

TEST(DeviceFilesReports, CopiesAreNamedByTheirPathsPieces) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"Retired/MyApp.ips", "MyApp.ips", "Retired MyApp.ips"},
        {"/crash/2024-05-01-120305-4242", "x.txt", "crash 2024-05-01-120305-4242"},
        {"MyApp.ips", "Shown.ips", "Shown.ips"},
        {"//MyApp.ips/", "Shown.ips", "Shown.ips"},
    };
    for (const auto& [path, name, local] : cases)
        EXPECT_EQ(DeviceFiles::localReportName(DeviceReport{path, name, 1, DeviceReport::distantPast, {}}), local)
            << path;
}

TEST(DeviceFilesReports, ACopyIsFetchedOnceWhileItKeepsTheListedSize) {
    testing::TempDir folder;
    CountingFiles files(folder / "cache");
    const DeviceRecord device("00008120-0011", "Real Phone");
    const auto listed = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    const DeviceReport report{"Retired/Shop-2024.ips", "Shop-2024.ips", 11, listed, {}};

    const auto copy = files.download(report, device);
    EXPECT_EQ(copy, folder / "cache" / "00008120-0011" / "Reports" / "Retired Shop-2024.ips");
    EXPECT_EQ(readFile(copy), "report text");
    EXPECT_EQ(std::chrono::file_clock::to_sys(fs::last_write_time(copy)), listed);
    EXPECT_EQ(files.download(report, device), copy);
    EXPECT_EQ(files.reads, 1);

    // Another size than listed, and a report listed with no size, are fetched again.
    files.text = "a longer report text";
    auto grown = report;
    grown.size = 20;
    files.download(grown, device);
    EXPECT_EQ(readFile(copy), "a longer report text");
    auto unsized = report;
    unsized.size = 0;
    files.download(unsized, device);
    files.download(unsized, device);
    EXPECT_EQ(files.reads, 4);
    for (const auto& entry : fs::directory_iterator(copy.parent_path()))
        EXPECT_EQ(entry.path(), copy) << "no temporary file stays";
}

TEST(DeviceFilesIcons, OnlyMissingIconsAreFetchedAndNoneForAndroid) {
    testing::TempDir folder;
    CountingFiles files(folder / "cache");
    const DeviceRecord device("00008120-0011", "Real Phone");
    const auto icons = folder / "cache" / "00008120-0011" / "Icons";

    EXPECT_TRUE(files.icons({}, device).empty());
    EXPECT_TRUE(files.asked.empty());
    EXPECT_EQ(files.icons({"com.example.shop", "com.example.plain"}, device),
              (std::map<std::string, fs::path>{{"com.example.shop", icons / "com.example.shop.png"}}));
    EXPECT_EQ(files.icons({"com.example.shop", "com.example.plain"}, device).size(), 1u);
    EXPECT_EQ(files.asked, (std::vector<std::vector<std::string>>{{"com.example.shop", "com.example.plain"},
                                                                  {"com.example.plain"}}))
        << "an icon the device lacks is asked for again, one already there never";

    AndroidPhone facts;
    facts.id = "R5CT1";
    const DeviceRecord android(facts);
    files.asked.clear();
    writeFile(folder / "cache" / "R5CT1" / "Icons" / "com.example.shop.png", "png");
    EXPECT_EQ(files.icons({"com.example.shop", "com.example.other"}, android).size(), 1u);
    EXPECT_TRUE(files.asked.empty());
}

}  // namespace
}  // namespace tolvane
