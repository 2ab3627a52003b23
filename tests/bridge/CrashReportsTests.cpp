#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "CrashReportTasks.h"
#include "SystemLog.h"

namespace tolvane::bridge::files {
namespace {

using Json = nlohmann::json;

std::optional<Json> headerOf(std::string_view text) {
    return headerLine(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(CrashReportRules, IpsPathsAreExactAndCaseSensitive) {
    for (const char* yes : {"/a.ips", ".ips", "/b.ips.ca", "/x.ips.synced", "/Retired/c.ips"})
        EXPECT_TRUE(isIps(yes)) << yes;
    for (const char* no : {"/c.IPS", "/d.ip", "/e.ipsx", "ips", "", "/f.crash"}) EXPECT_FALSE(isIps(no)) << no;
}

TEST(CrashReportRules, OnlyAFirstLineObjectIsAHeader) {
    EXPECT_EQ(headerOf("{\"bug_type\":\"109\"}\n{\"more\":1}\n"), Json({{"bug_type", "109"}}));
    EXPECT_EQ(headerOf("  {\"a\":1}  \r\nrest"), Json({{"a", 1}}));
    EXPECT_EQ(headerOf("{\"no\":\"line feed\"}"), Json({{"no", "line feed"}}));
    for (const char* none : {"[1,2]\n{}", "plain text\n", "\"string\"\n", "42\n", "", "\n{\"a\":1}",
                             "{\"a\":1} trailing\n", "{\"cut\":"})
        EXPECT_EQ(headerOf(none), std::nullopt) << none;
    EXPECT_EQ(headerOf("{\"bad\":\"\xff\"}\n"), std::nullopt);
}

TEST(CrashReportRules, HeaderConnectionsGrowPerEightCandidates) {
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 1}, {1, 1},  {8, 1},  {9, 2},  {16, 2},
                                                         {17, 3}, {24, 3}, {25, 4}, {1000, 4}};
    for (const auto& [candidates, connections] : cases)
        EXPECT_EQ(headerConnections(candidates), connections) << candidates;
}

TEST(SystemLogRules, SecondsAreClampedAndDefaultToFive) {
    const std::pair<Json, double> cases[] = {
        {Json::object(), 5},         {{{"seconds", 0.2}}, 1},    {{{"seconds", 5000}}, 600},
        {{{"seconds", 1000}}, 600},  {{{"seconds", "10"}}, 5},   {{{"seconds", nullptr}}, 5},
        {{{"seconds", 2.5}}, 2.5},   {{{"seconds", -3}}, 1},     {{{"seconds", 600}}, 600},
    };
    for (const auto& [request, seconds] : cases) EXPECT_DOUBLE_EQ(syslogDuration(request).count(), seconds) << request;
}

}  // namespace
}  // namespace tolvane::bridge::files
