#include "simulator/GPX.h"

#include <gtest/gtest.h>

#include "foundation/TolvaneError.h"

namespace tolvane {
namespace {

using namespace std::chrono;

std::vector<LocationCoordinate> coordinates(const std::vector<GPX::Point>& points) {
    std::vector<LocationCoordinate> out;
    for (const auto& p : points) out.push_back(p.coordinate);
    return out;
}

std::string failure(std::string_view document) {
    try {
        GPX::points(document);
    } catch (const TolvaneError& error) {
        return error.message();
    }
    return "no failure";
}

TEST(GPXTest, TrackBeatsRouteBeatsWaypoints) {
    const std::string waypoints = R"(<wpt lat="1" lon="1"/><wpt lat="1.5" lon="1"></wpt>)";
    const std::string route = R"(<rte><rtept lat="2" lon="2"/></rte>)";
    const std::string track = R"(<trk><trkseg><trkpt lat="3" lon="3"/></trkseg><trkseg><trkpt lat="4" lon="4"/></trkseg></trk>)";
    auto gpx = [](const std::string& body) { return "<?xml version=\"1.0\"?><gpx version=\"1.1\">" + body + "</gpx>"; };
    EXPECT_EQ(coordinates(GPX::points(gpx(waypoints + route + track))),
              (std::vector<LocationCoordinate>{{3, 3}, {4, 4}}));
    EXPECT_EQ(coordinates(GPX::points(gpx(waypoints + route))), (std::vector<LocationCoordinate>{{2, 2}}));
    EXPECT_EQ(coordinates(GPX::points(gpx(waypoints))), (std::vector<LocationCoordinate>{{1, 1}, {1.5, 1}}));
}

TEST(GPXTest, NamesAreCaseFoldedButNotPrefixed) {
    EXPECT_EQ(coordinates(GPX::points(R"(<GPX><TRK><TRKSEG><TRKPT lat="5" lon="6"></TRKPT></TRKSEG></TRK></GPX>)")),
              (std::vector<LocationCoordinate>{{5, 6}}));
    EXPECT_EQ(failure(R"(<gpx><gpx:trkpt xmlns:gpx="x" lat="5" lon="6"/></gpx>)"), "The GPX file has no location in it");
    EXPECT_EQ(failure(R"(<g:gpx xmlns:g="http://www.topografix.com/GPX/1/1"><g:wpt lat="5" lon="6"/></g:gpx>)"),
              "This isn't a GPX file");
}

TEST(GPXTest, UnusablePointsAreSkipped) {
    auto points = GPX::points(R"(<gpx>
        <trkpt lat="95" lon="0"><time>2024-05-01T10:00:00Z</time></trkpt>
        <trkpt lat="1" lon="181"/>
        <trkpt lat=" 1" lon="2"/>
        <trkpt lat="1" lon="2x"/>
        <trkpt lon="2"/>
        <trkpt Lat="1" lon="2"/>
        <trkpt lat="+1.5" lon="-2e1"/>
        <trkpt lat="-45" lon="180"/>
    </gpx>)");
    EXPECT_EQ(coordinates(points), (std::vector<LocationCoordinate>{{1.5, -20}, {-45, 180}}));
}

TEST(GPXTest, TimesBelongOnlyToTheirPoint) {
    auto points = GPX::points(R"(<gpx><metadata><time>2020-01-01T00:00:00Z</time></metadata>
        <trkpt lat="1" lon="1"/>
        <trkpt lat="2" lon="2"><ele>3</ele><time>
            2024-05-01T10:00:00.500Z
        </time></trkpt>
        <trkpt lat="3" lon="3"><time>2024-05-01T12:00:00+02:00</time></trkpt>
        <trkpt lat="4" lon="4"><time>2024-05-01T10:00:00</time></trkpt>
    </gpx>)");
    ASSERT_EQ(points.size(), 4u);
    EXPECT_EQ(points[0].time, std::nullopt);
    EXPECT_EQ(points[1].time, sys_days(2024y / May / 1) + 10h + 500ms);
    EXPECT_EQ(points[2].time, sys_days(2024y / May / 1) + 10h);
    EXPECT_EQ(points[3].time, std::nullopt);
}

TEST(GPXTest, InternetDates) {
    const std::vector<std::pair<std::string, std::optional<system_clock::time_point>>> cases = {
        {"2024-05-01T10:00:00Z", sys_days(2024y / May / 1) + 10h},
        {"2024-05-01T10:00:00.25Z", sys_days(2024y / May / 1) + 10h + 250ms},
        {"2024-05-01T10:00:00-01:30", sys_days(2024y / May / 1) + 11h + 30min},
        {"2024-02-30T10:00:00Z", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"2024-05-01 10:00:00Z", std::nullopt},
        {"2024-05-01T10:00:00.Z", std::nullopt},
        {"2024-05-01T10:00Z", std::nullopt},
        {"2024-05-01T10:00:00+0200", std::nullopt},
        {"2024-05-01", std::nullopt},
        // The clock counts nanoseconds in 64 bits: 1677-09-21 to 2262-04-11.
        {"1677-09-21T00:12:43.145224192Z", system_clock::time_point::min()},
        {"2262-04-11T23:47:16.854775807Z", system_clock::time_point::max()},
        {"2262-04-12T01:47:16.854775807+02:00", system_clock::time_point::max()},
        {"1677-09-21T00:12:43.145224191Z", std::nullopt},
        {"1677-09-21T00:12:42Z", std::nullopt},
        {"2262-04-11T23:47:16.854775808Z", std::nullopt},
        {"2262-04-11T23:47:17Z", std::nullopt},
        {"2262-04-11T23:47:16.854775807-00:01", std::nullopt},
        {"1677-09-21T00:12:43.145224192+00:01", std::nullopt},
        {"1000-01-01T00:00:00Z", std::nullopt},
        {"0000-01-01T00:00:00Z", std::nullopt},
        {"9999-12-31T23:59:59.999999999Z", std::nullopt},
    };
    for (const auto& [text, time] : cases) EXPECT_EQ(GPX::internetDate(text), time) << text;
}

TEST(GPXTest, DocumentsThatFail) {
    EXPECT_EQ(failure("not xml at all"), "This isn't a GPX file");
    EXPECT_EQ(failure(""), "This isn't a GPX file");
    EXPECT_EQ(failure(R"(<kml><wpt lat="1" lon="1"/></kml>)"), "This isn't a GPX file");
    // Cut off after valid points: the parser's error wins.
    EXPECT_EQ(failure(R"(<gpx><trk><trkseg><trkpt lat="1" lon="1"/><trkpt lat="2" lon="2"/><trkpt lat=)"),
              "This isn't a GPX file");
    EXPECT_EQ(failure(R"(<gpx version="1.1"><metadata><name>Empty</name></metadata></gpx>)"),
              "The GPX file has no location in it");
}

TEST(GPXTest, RouteSpeedFollowsTheFirstAndLastTimes) {
    // Two points one degree of latitude apart.
    const double metres = LocationCoordinate{0, 0}.distance({1, 0});
    auto document = [](const std::string& first, const std::string& last, const std::string& lat = "1") {
        return "<gpx><trkpt lat=\"0\" lon=\"0\">" + first + "</trkpt><trkpt lat=\"0.5\" lon=\"0\"/><trkpt lat=\"" +
               lat + "\" lon=\"0\">" + last + "</trkpt></gpx>";
    };
    auto reading = GPX::route("Ride", document("<time>2024-05-01T10:00:00Z</time>", "<time>2024-05-01T10:16:40Z</time>"));
    EXPECT_EQ(reading.start, (LocationCoordinate{0, 0}));
    ASSERT_TRUE(reading.route);
    EXPECT_EQ(reading.route->name, "Ride");
    EXPECT_EQ(reading.route->waypoints.size(), 3u);
    EXPECT_NEAR(reading.route->speed(), metres / 1000, 1e-9);

    const std::vector<std::pair<std::string, std::string>> defaults = {
        {"<time>2024-05-01T10:00:00Z</time>", "<time>2024-05-01T10:00:00Z</time>"},
        {"<time>2024-05-01T10:00:00Z</time>", "<time>2024-05-01T09:00:00Z</time>"},
        {"", "<time>2024-05-01T10:00:00Z</time>"},
        {"<time>2024-05-01T10:00:00Z</time>", "<time>yesterday</time>"},
    };
    for (const auto& [first, last] : defaults)
        EXPECT_EQ(GPX::route("r", document(first, last)).route->speed(), 20) << first << last;

    // A track that goes nowhere moves at the least speed.
    auto still = GPX::route("still", "<gpx><trkpt lat=\"1\" lon=\"1\"><time>2024-05-01T10:00:00Z</time></trkpt>"
                                     "<trkpt lat=\"1\" lon=\"1\"><time>2024-05-01T11:00:00Z</time></trkpt></gpx>");
    EXPECT_EQ(still.route->speed(), 0.1);
}

TEST(GPXTest, OnePointIsAStartWithoutARoute) {
    auto reading = GPX::route("r", R"(<gpx><wpt lat="48.8566" lon="2.3522"><name>Paris</name></wpt></gpx>)");
    EXPECT_EQ(reading.start, (LocationCoordinate{48.8566, 2.3522}));
    EXPECT_EQ(reading.route, std::nullopt);
    EXPECT_THROW(GPX::route("r", "<gpx/>"), TolvaneError);
}

}  // namespace
}  // namespace tolvane
