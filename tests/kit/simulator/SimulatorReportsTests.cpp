#include "simulator/SimulatorReports.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "support/SampleUdids.h"
#include "support/TestSupport.h"

using tolvane::testing::simulatorUdid;

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string other = "0D6F2A4E-1111-4C2B-8F00-9B8C7D6E5F40";

// An .ips report: a JSON header line, then a JSON body with the coalition.
std::string ips(const std::string& deviceUDID, const std::string& header = R"({"bug_type":"309","app_name":"Demo","bundleID":"com.example.demo"})") {
    return header + "\n{\n  \"coalitionName\" :\n   \"com.apple.CoreSimulator.SimDevice." + deviceUDID + "\",\n  \"pid\" : 4\n}\n";
}

class SimulatorReportsTest : public ::testing::Test {
protected:
    // A file with a modification time `age` seconds before a fixed moment.
    fs::path write(const std::string& relative, const std::string& contents, int age = 0) {
        auto path = dir.path() / relative;
        testing::writeFile(path, contents);
        fs::last_write_time(path, fs::file_time_type(std::chrono::seconds(1'000'000'000 - age)));
        return path;
    }
    std::vector<std::string> names(const std::string& forUDID) {
        std::vector<std::string> out;
        for (const auto& report : reports.reports(forUDID)) out.push_back(report.name);
        return out;
    }

    testing::TempDir dir;
    SimulatorReports reports{dir.path()};
};

TEST_F(SimulatorReportsTest, ListsTheSimulatorsReportsNewestFirst) {
    write("Demo-2024-05-01.ips", ips(text::lowercased(simulatorUdid)), 30);
    write("Demo-2024-05-02.IPS", ips(simulatorUdid), 10);
    write("Retired/Old.crash", "Process: Demo\nCoalition:   com.apple.CoreSimulator.SimDevice." + simulatorUdid + " [123]\n", 50);
    write("Other.ips", ips(other), 5);
    write("Plain.spin", "nothing about a simulator\n", 1);
    write("Notes.txt", ips(simulatorUdid));
    write("Diag.diag", ips(simulatorUdid));
    write(".Hidden.ips", ips(simulatorUdid));
    write("Retired/Deeper/Deep.ips", ips(simulatorUdid));
    fs::create_directories(dir.path() / "Folder.ips");
    fs::create_symlink(dir.path() / "Demo-2024-05-02.IPS", dir.path() / "Link.ips");

    EXPECT_EQ(names(simulatorUdid), (std::vector<std::string>{"Demo-2024-05-02.IPS", "Demo-2024-05-01.ips", "Old.crash"}));
    EXPECT_EQ(names(text::lowercased(simulatorUdid)), names(simulatorUdid));
    EXPECT_EQ(names(other), (std::vector<std::string>{"Other.ips"}));

    auto listed = reports.reports(simulatorUdid);
    EXPECT_EQ(listed[0].path, (dir.path() / "Demo-2024-05-02.IPS").string());
    EXPECT_EQ(listed[0].size, static_cast<std::int64_t>(ips(simulatorUdid).size()));
    EXPECT_EQ(listed[1].modified + 20s, listed[0].modified);
    EXPECT_EQ(listed[0].header, (DeviceReport::Header{"309", "Demo", "com.example.demo"}));
    EXPECT_EQ(listed[2].header, std::nullopt);  // a first line that isn't JSON
    EXPECT_EQ(listed[2].path, (dir.path() / "Retired" / "Old.crash").string());
}

TEST_F(SimulatorReportsTest, OnlyTheFirst16KiBAreSearched) {
    const std::string coalition = "Coalition: com.apple.CoreSimulator.SimDevice." + simulatorUdid;
    // Ends on the last byte read; begins just after it.
    write("Early.ips", "{}\n" + std::string(16'384 - 3 - coalition.size(), 'x') + coalition + "\n");
    write("Late.ips", "{}\n" + std::string(16'384 - 3, 'x') + coalition + "\n");
    EXPECT_EQ(names(simulatorUdid), (std::vector<std::string>{"Early.ips"}));
}

TEST(DeviceReportHeaderTest, ReadsTheFirstLinesFields) {
    const std::vector<std::pair<std::string, DeviceReport::Header>> cases = {
        {R"({"bug_type":309,"name":"Demo"})", {"309", "Demo", std::nullopt}},
        {R"({"bug_type":"288","app_name":"App","name":"Other","bundleID":"a.b"})", {"288", "App", "a.b"}},
        {R"({"bug_type":true,"app_name":"","bundleID":7})", {std::nullopt, std::nullopt, std::nullopt}},
        {R"({"app_name":5,"name":"Fallback"})", {std::nullopt, "Fallback", std::nullopt}},
    };
    for (const auto& [line, header] : cases)
        EXPECT_EQ(DeviceReport::Header::fromJSON(nlohmann::json::parse(line)), header) << line;
}

TEST_F(SimulatorReportsTest, FilesAreReadAgainOnlyWhenTheirSizeChangesOrTheyCameBack) {
    auto path = write("Demo.ips", ips(simulatorUdid));
    EXPECT_EQ(names(simulatorUdid).size(), 1u);
    // Same size, another owner: the cached reading stands.
    testing::writeFile(path, ips(other));
    EXPECT_EQ(names(simulatorUdid).size(), 1u);
    // Another size: read again.
    testing::writeFile(path, ips(other) + " ");
    EXPECT_EQ(names(simulatorUdid).size(), 0u);
    EXPECT_EQ(names(other).size(), 1u);

    // A file gone at one scan is forgotten: its return is read afresh.
    testing::writeFile(path, ips(simulatorUdid));
    EXPECT_EQ(names(simulatorUdid).size(), 1u);
    fs::remove(path);
    EXPECT_EQ(names(simulatorUdid).size(), 0u);
    testing::writeFile(path, ips(other));
    EXPECT_EQ(names(other).size(), 1u);
}

TEST_F(SimulatorReportsTest, ContentsFileAndRemovalOfReportsThatMayBeGone) {
    write("A.ips", ips(simulatorUdid), 3);
    write("B.ips", ips(simulatorUdid), 2);
    write("C.ips", ips(simulatorUdid), 1);
    auto listed = reports.reports(simulatorUdid);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(reports.contents(listed[0]), ips(simulatorUdid));
    EXPECT_EQ(reports.file(listed[0]), dir.path() / "C.ips");

    fs::remove(dir.path() / "B.ips");
    for (auto read : {+[](SimulatorReports& r, const DeviceReport& d) { r.contents(d); },
                      +[](SimulatorReports& r, const DeviceReport& d) { r.file(d); }}) {
        try {
            read(reports, listed[1]);
            FAIL() << "read a removed report";
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.message(),
                      "B.ips is no longer on this computer. List the reports again.");
        }
    }

    // The gone one is passed over; the others go.
    reports.remove(listed);
    EXPECT_TRUE(reports.reports(simulatorUdid).empty());
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(SimulatorReportsTest, ARemovalThatFailsStopsThere) {
    // A folder that isn't empty can't be removed as a file, not even by root.
    write("Stuck.ips/inside", "x");
    write("B.ips", ips(simulatorUdid));
    DeviceReport stuck{(dir.path() / "Stuck.ips").string(), "Stuck.ips", 0, {}, std::nullopt};
    DeviceReport after{(dir.path() / "B.ips").string(), "B.ips", 0, {}, std::nullopt};
    EXPECT_THROW(reports.remove({stuck, after}), fs::filesystem_error);
    EXPECT_TRUE(fs::exists(after.path));
}

}  // namespace
}  // namespace tolvane
