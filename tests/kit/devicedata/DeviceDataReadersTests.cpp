// The readers of device data: report kinds and processes from file names
// and bug types, .ips crash reports and their summaries, NDJSON log lines
// and log filters, a real device's relayed log lines, process replies and
// folder entries, and clean container paths.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "ScopedTimeZone.h"

#include "devicedata/AppFiles.h"
#include "devicedata/BridgeProcesses.h"
#include "devicedata/CrashReport.h"
#include "devicedata/DeviceLog.h"
#include "devicedata/DeviceReport.h"
#include "foundation/TolvaneError.h"

namespace tolvane {
namespace {

using Kind = DeviceReport::Kind;

// A name gives two separate answers, kind and process. The date stamp is cut whether a dash or an
// underscore joins it, so MyApp_2024-05-01-120305.hang still yields MyApp, and the ExcUserFault_
// prefix is dropped as well. When cutting the stamp would leave nothing, as in
// -2024-05-01-120305.ips, the whole file name is the process, so the answer is not empty.
TEST(DeviceReportNames, KindAndProcessFollowTheFileName) {
    const std::vector<std::tuple<std::string, Kind, std::string>> cases{
        {"MyApp-2024-05-01-120305.ips", Kind::crash, "MyApp"},
        {"JetsamEvent-2024-05-01-120305.ips", Kind::diagnostic, "JetsamEvent"},
        {"MyApp_2024-05-01-120305.hang", Kind::spin, "MyApp"},
        {"stacks-2024-05-01-120305.ips", Kind::spin, "stacks"},
        {"system.log", Kind::log, "system"},
        {"ExcUserFault_MyApp-2024-05-01-120305.ips", Kind::crash, "MyApp"},
        {"-2024-05-01-120305.ips", Kind::crash, "-2024-05-01-120305.ips"},
        {"Shop.ips.synced", Kind::crash, "Shop"},
        {"Shop.cpu_resource.ips", Kind::diagnostic, "Shop"},
    };
    // The name is streamed into both checks because a failure in a table loop would otherwise not
    // tell which row broke.
    for (const auto& [name, kind, process] : cases) {
        EXPECT_EQ(DeviceReport::kindOfFile(name), kind) << name;
        EXPECT_EQ(DeviceReport::processOfFile(name), process) << name;
    }
}

// A header field that is present wins over the file name, and each missing field falls back on its
// own. The name x.log would give log and x, yet bug type 288 makes the report a spin of Shop.
TEST(DeviceReportNames, TheHeaderDecidesOverTheName) {
    DeviceReport report{"/r/x.log", "x.log", 10, DeviceReport::distantPast,
                        DeviceReport::Header{"288", "Shop", "com.example.shop"}};
    EXPECT_EQ(report.kind(), Kind::spin);
    EXPECT_EQ(report.process(), "Shop");
    // Kind and process are worked out from the header at each call, so changing the header in
    // place changes the next answer. 210 turns the same report into a diagnostic.
    report.header->bugType = "210";
    EXPECT_EQ(report.kind(), Kind::diagnostic);
    // With bug type and process gone the file name decides again, while the bundle identifier
    // still comes from the header that remains.
    report.header->bugType = std::nullopt;
    report.header->process = std::nullopt;
    EXPECT_EQ(report.kind(), Kind::log);
    EXPECT_EQ(report.process(), "x");
    EXPECT_EQ(report.bundleID(), "com.example.shop");
}

// An empty name is no name: the next one that says something names the
// process, in a listing's header as in the report read whole.
TEST(DeviceReportNames, AnEmptyAppNameGivesWayToTheNextName) {
    const std::vector<std::tuple<const char*, std::optional<std::string>>> cases{
        {R"({"app_name":"","name":"Shop"})", "Shop"},
        {R"({"app_name":"Cart","name":"Shop"})", "Cart"},
        {R"({"app_name":"","name":""})", std::nullopt},
        {R"({"app_name":7,"name":"Shop"})", "Shop"},
    };
    // Both readers are held to the same table. A value of the wrong type, such as the number 7,
    // counts like an empty one and gives way to name; when both names are empty there is no
    // process at all rather than an empty string.
    for (const auto& [header, process] : cases) {
        EXPECT_EQ(DeviceReport::Header::fromJSON(nlohmann::json::parse(header)).process, process) << header;
        // The header is the first line and the body after the line break is an empty object, so
        // the process can come from nowhere but the header.
        EXPECT_EQ(CrashReport(std::string(header) + "\n{}").process, process) << header;
    }
}

// The bug type is a bare number here, and the timestamp is one second earlier than the captureTime
// in the full report below, which lets the summary show which of the two dates it took.
constexpr const char* crashHeaderLine =
    R"({"app_name":"Shop","app_version":"2.1","build_version":"7","bundleID":"com.example.shop","bug_type":309,)"
    R"("os_version":"iPhone OS 27.0","timestamp":"2026-01-02 03:04:05.00 +0000"})";

// A report is one header line, a single line feed, then the body. The break must be a plain line
// feed, since the reader splits there.
std::string crashFile(const std::string& body) { return std::string(crashHeaderLine) + "\n" + body; }

// The body fills the fields the summary draws on, with gaps placed on purpose: an image known by
// path alone, one with neither name nor path, and a frame whose image index 7 lies beyond the list
// of images.
TEST(CrashReports, SummaryShowsWhoWhyAndTheCrashedThread) {
    const CrashReport report(crashFile(R"({
      "procName": "Shop", "captureTime": "2026-01-02 03:04:06.00 +0000",
      "exception": {"type": "EXC_CRASH", "signal": "SIGABRT", "codes": "0x0, 0x0"},
      "termination": {"namespace": "SIGNAL", "code": 6, "indicator": "Abort trap: 6", "reasons": ["a", "b"]},
      "asi": {"b": ["y"], "a": ["x1", "x2"]},
      "usedImages": [{"name": "Shop", "base": 4096, "uuid": "ab-cd"}, {"path": "/usr/lib/libc.dylib"}, {"source": "S"}],
      "faultingThread": 1,
      "threads": [{"frames": []},
                  {"name": "worker", "queue": "q", "frames": [
                     {"imageIndex": 1, "symbol": "abort", "symbolLocation": 12},
                     {"imageIndex": 0, "imageOffset": 4096, "sourceFile": "Shop.swift", "sourceLine": 9},
                     {"imageIndex": 7},
                     {"imageIndex": 2, "imageOffset": 1}]}]})"));
    // The header's number 309 is kept as text, so a bug type compares the same whether it was
    // written as a number or a string.
    EXPECT_EQ(report.bugType, "309");
    // Image identifiers are put in upper case on reading.
    EXPECT_EQ(report.images[0].uuid, "AB-CD");
    // The date is the body's 03:04:06, not the header's 03:04:05, and the termination reasons
    // stand in place of the indicator. Notes follow the order of their keys, a before b. An image
    // without a name takes the last part of its path, and offset 4096 prints as 0x1000. The limit
    // of 3 cuts the four frames to three, and the last line counts the one left out.
    EXPECT_EQ(report.summary(3), "Shop 2.1 (7) \u2014 com.example.shop\n"
                                 "OS: iPhone OS 27.0\n"
                                 "Date: 2026-01-02 03:04:06.00 +0000\n"
                                 "Type: crash\n"
                                 "Exception: EXC_CRASH (SIGABRT) codes 0x0, 0x0\n"
                                 "Termination: SIGNAL, code 6, a; b\n"
                                 "Note: a: x1\nNote: a: x2\nNote: b: y\n"
                                 "\n"
                                 "Crashed thread 1 (worker, queue q):\n"
                                 "  0   libc.dylib  abort + 12\n"
                                 "  1   Shop  + 0x1000 (Shop.swift:9)\n"
                                 "  2   ???  ???\n"
                                 "  \u2026 1 more frames");
}

TEST(CrashReports, WhatIsNotStructuredShowsItsRawText) {
    // With no header and no body the summary is just the two line breaks that also come before the
    // raw text in the cases below.
    EXPECT_EQ(CrashReport("").summary(25), "\n\n");
    // A CR LF line end is no split: no header is read.
    const CrashReport crlf(std::string(crashHeaderLine) + "\r\n{}");
    EXPECT_FALSE(crlf.process);
    const CrashReport plain("Incident Identifier: 1\nException Type: EXC_CRASH");
    // The first line is taken as the header even when it is not JSON, so Incident Identifier is
    // missing from the raw text and the second line opens it.
    EXPECT_EQ(plain.summary(25), "\n\nException Type: EXC_CRASH");
    const CrashReport longText("x\n" + std::string(6001, 'a'));
    // Raw text is capped at 6000 characters: of 6001 the last is dropped, and an ellipsis on its
    // own line marks the cut. A text of exactly 6000 is not covered here.
    EXPECT_EQ(longText.summary(25), "\n\n" + std::string(6000, 'a') + "\n\u2026");
    // The header is read independently of the body. An array is valid JSON but not an object, so
    // the report keeps its process while counting as unstructured.
    const CrashReport notAnObject(crashFile("[1, 2]"));
    EXPECT_EQ(notAnObject.process, "Shop");
    EXPECT_FALSE(notAnObject.isStructured());
}

TEST(CrashReports, ListsWithOneBadEntryCountAsMissing) {
    const CrashReport report(crashFile(R"({"threads": [{"triggered": true, "frames": []}, 5],
                                            "exception": {}})"));
    // The number 5 spoils the whole list, so even the valid triggered thread before it is gone and
    // the summary has no thread section.
    EXPECT_TRUE(report.threads.empty());
    // An exception object without fields is present but empty, which differs from a missing one:
    // the summary still prints its label with nothing after it. The date falls back to the
    // header's timestamp because the body has no captureTime.
    EXPECT_EQ(report.exception, "");
    EXPECT_EQ(report.summary(25), "Shop 2.1 (7) \u2014 com.example.shop\nOS: iPhone OS 27.0\n"
                                  "Date: 2026-01-02 03:04:05.00 +0000\nType: crash\nException: ");
}

TEST(DeviceLogLines, RelayedSystemLogLinesWithAndWithoutTheHost) {
    using Line = DeviceLogLine;
    // The day is padded to two columns, hence the double blank. The process name holds a blank of
    // its own, so the host must be known to tell where the name begins; the library in parentheses
    // is not part of it.
    const std::string spaced = "May  3 10:00:01 iPhone Some Process(Foundation)[123] <Notice>: hello";
    const std::vector<std::tuple<std::string, std::optional<std::string>, std::optional<Line>>> cases{
        {spaced, "iPhone", Line{"10:00:01", "Some Process", 123, "Notice", "hello", std::nullopt}},
        // Without the host, or with another, the process is the last word.
        {spaced, std::nullopt, Line{"10:00:01", "Process", 123, "Notice", "hello", std::nullopt}},
        {spaced, "iPad", Line{"10:00:01", "Process", 123, "Notice", "hello", std::nullopt}},
        {spaced, "", Line{"10:00:01", "Process", 123, "Notice", "hello", std::nullopt}},
        {"May 13 10:00:01 iPhone kernel[0] <Error>:", "iPhone", Line{"10:00:01", "kernel", 0, "Error", "", std::nullopt}},
        {"May 13 10:00:01 iPhone app[9] <Info>:  [a]: b: c", "iPhone",
         Line{"10:00:01", "app", 9, "Info", " [a]: b: c", std::nullopt}},
        {"May 13 10:00:01 iPhone app[99999999999999999999] <Info>: big", "iPhone",
         Line{"10:00:01", "app", std::nullopt, "Info", "big", std::nullopt}},
        {"May 13 10:00:01 iPhone app <Info>: no pid", "iPhone", std::nullopt},
        {"not a log line", "iPhone", std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    // A pid of 0 is a real pid and is kept, but one too large for an integer is left out while the
    // rest of the line survives. A line with no pid brackets is refused altogether. One blank
    // after the colon belongs to the format and further blanks belong to the message, so two
    // blanks leave one at its start.
    for (const auto& [line, host, expected] : cases) EXPECT_EQ(Line::parseSyslog(line, host), expected) << line;
}

TEST(DeviceProcesses, ARealDevicesReplyInItsOwnOrder) {
    using nlohmann::json;
    // An entry needs a numeric pid to count: the one without a pid, the one with the text "8" and
    // the one that is no object are skipped without losing their neighbours.
    const auto listed = processesFromBridgeReply(json{{"processes",
                                                       {{{"pid", 42}},
                                                        {{"pid", 7}, {"path", "/usr/libexec/backboardd/"}},
                                                        {{"pid", 9}, {"name", "Shop"}, {"path", ""}, {"app", true}},
                                                        {{"name", "no pid"}},
                                                        {{"pid", "8"}},
                                                        "not an object"}}});
    // The reply's order 42, 7, 9 is kept, not sorted. A name is taken first, then the last part of
    // the path with its trailing slash ignored, then "pid 42". An empty path becomes no path.
    EXPECT_EQ(listed, (std::vector<DeviceProcess>{
                          {42, "pid 42", std::nullopt, false, std::nullopt},
                          {7, "backboardd", "/usr/libexec/backboardd/", false, std::nullopt},
                          {9, "Shop", std::nullopt, true, std::nullopt},
                      }));
    // A reply without a processes list, or one that is not an object, gives an empty list instead
    // of an exception.
    EXPECT_TRUE(processesFromBridgeReply(json{{"running", json::array()}}).empty());
    EXPECT_TRUE(processesFromBridgeReply(json::array()).empty());
}

TEST(AppFilePaths, RealDeviceFolderEntries) {
    using nlohmann::json;
    // A type the reader does not know becomes other instead of being refused, and a missing size
    // reads as 0.
    EXPECT_EQ(AppFileEntry::ofBridgeEntry({{"name", "a"}, {"type", "socket"}}),
              (AppFileEntry{"a", AppFileEntry::Kind::other, 0, std::nullopt}));
    // A fractional size is cut down, not rounded: 3.7 gives 3.
    EXPECT_EQ(AppFileEntry::ofBridgeEntry({{"name", "dev"}, {"type", "special file"}, {"size", 3.7}})->size, 3);
    // The modified time is in seconds since 1970 with a fraction, so 1.5 becomes 1500
    // milliseconds.
    EXPECT_EQ(AppFileEntry::ofBridgeEntry({{"name", "l"}, {"type", "link"}, {"modified", 1.5}}),
              (AppFileEntry{"l", AppFileEntry::Kind::link, 0,
                            std::chrono::system_clock::time_point(std::chrono::milliseconds(1500))}));
    // A date that is not a number costs the entry its date, not its place in the listing.
    EXPECT_EQ(AppFileEntry::ofBridgeEntry({{"name", "d"}, {"type", "directory"}, {"modified", "today"}})->modified,
              std::nullopt);
    // The name is the one field an entry cannot do without: missing or not a string, there is no
    // entry.
    EXPECT_FALSE(AppFileEntry::ofBridgeEntry({{"type", "file"}}));
    EXPECT_FALSE(AppFileEntry::ofBridgeEntry({{"name", 3}}));
    EXPECT_FALSE(AppFileEntry::ofBridgeEntry(json::array()));
}

TEST(DeviceLogLines, NDJSONLinesAndWhatIsNotOne) {
    const auto line = DeviceLogLine::parseNDJSON(
        R"({"timestamp":"2024-05-01 12:34:56.789012-0700","processImagePath":"/Applications/Shop.app/Shop",)"
        R"("processID":412,"messageType":"Error","eventMessage":"boom"})");
    // An assertion, not an expectation, because the next lines dereference the result and must not
    // run without a value.
    ASSERT_TRUE(line);
    // The stamp loses its date and zone, and its microseconds are cut to milliseconds, so
    // 56.789012 becomes 56.789. The process is the last part of the image path.
    EXPECT_EQ(*line, (DeviceLogLine{"12:34:56.789", "Shop", 412, "Error", "boom", std::nullopt}));
    EXPECT_EQ(line->text(), "12:34:56.789 Shop[412] <Error>: boom");
    const auto bare = DeviceLogLine::parseNDJSON(R"({"timestamp":"noon","eventMessage":""})");
    ASSERT_TRUE(bare);
    // A stamp of another shape is kept as it stands. With neither process nor pid the text has two
    // blanks in a row and no brackets, and the level falls back to Default.
    EXPECT_EQ(bare->text(), "noon  <Default>: ");
    EXPECT_FALSE(DeviceLogLine::parseNDJSON("Filtering the log data using \"process == 1\""));
    // A missing message makes it no log line, whereas the empty message above was accepted.
    EXPECT_FALSE(DeviceLogLine::parseNDJSON(R"({"timestamp":"x"})"));
    EXPECT_FALSE(DeviceLogLine::parseNDJSON("{not json"));
}

TEST(DeviceLogLines, StampsReadWithTheirZoneAndLinesKeptFromAnInstant) {
    using namespace std::chrono;
    // The zoned stamps below are the same noon seen from elsewhere: 05:00 at -0700 is 12:00 UTC,
    // and 17:30 at +05:30 is too.
    const auto noonUTC = sys_days{year{2024} / 5 / 1} + hours{12};
    const std::vector<std::pair<std::string, std::optional<system_clock::time_point>>> cases{
        {"2024-05-01 12:00:00.000000+0000", noonUTC},
        {"2024-05-01 05:00:00.250000-0700", noonUTC + milliseconds(250)},
        {"2024-05-01 17:30:00+05:30", noonUTC},
        {"2024-05-01 12:00:00.5+0000", noonUTC + milliseconds(500)},
        {"2024-02-30 12:00:00.000000+0000", std::nullopt},
        {"2824-05-01 17:31:00.5+05:30", std::nullopt},  // past what the clock holds
        {"1969-12-31 23:59:59", std::nullopt},
        {"2024-05-01 12:00:00.+0000", std::nullopt},
        {"2024-05-01 12:00:00.000000+00", std::nullopt},
        {"2024-05-01T12:00:00+0000", std::nullopt},
        {"noon", std::nullopt},
        {"", std::nullopt},
    };
    // A fraction may have one digit or six, and .5 means 500 milliseconds, but a dot with no
    // digits is refused. So are a zone of two digits, a T between date and time, and a day the
    // calendar lacks, such as 30 February.
    for (const auto& [stamp, expected] : cases) EXPECT_EQ(logStampTime(stamp), expected) << stamp;
    // Without a zone the stamp is this computer's local time.
    std::tm local{};
    // The fields of tm count years from 1900 and months from 0, so 124 and 4 mean May 2024. The -1
    // leaves it to mktime to find out whether daylight saving applies.
    local.tm_year = 124, local.tm_mon = 4, local.tm_mday = 1, local.tm_hour = 12, local.tm_isdst = -1;
    EXPECT_EQ(logStampTime("2024-05-01 12:00:00.000001"),
              system_clock::from_time_t(std::mktime(&local)) + microseconds(1));

    const auto line = [](const std::string& stamp, const std::string& message) {
        return R"({"timestamp":")" + stamp + R"(","processImagePath":"/a/Shop","eventMessage":")" + message + "\"}";
    };
    // The output mixes what a reader has to cope with: an opening line that is not JSON, a CR LF
    // end, and a last line with no line end.
    const auto output = "Filtering the log data\n" + line("2024-05-01 12:00:00.999999+0000", "before") + "\r\n" +
                        line("2024-05-01 12:00:01.000000+0000", "at") + "\n" + line("sometime", "unstamped") +
                        "\n" + line("2024-05-01 12:00:01.000001+0000", "after");
    std::vector<std::string> kept;
    // The start lies 500 nanoseconds after the line "at", which is still kept: stamps carry
    // microseconds, so the start is compared at that precision. A line whose stamp cannot be read
    // is kept too, since nothing shows that it is older.
    for (const auto& read : ndjsonLinesSince(output, noonUTC + seconds(1) + nanoseconds(500)))
        kept.push_back(read.message);
    EXPECT_EQ(kept, (std::vector<std::string>{"at", "unstamped", "after"}));
}

TEST(DeviceLogLines, LogcatThreadtimeLinesWithAndWithoutTheUidColumn) {
    using Line = std::optional<DeviceLogLine>;
    // The pid is the first of the two numbers before the level letter, and the thread number after
    // it is dropped. What stands before the pid, if anything, is the uid. Padding after the tag is
    // trimmed, so "MyTag  :" gives MyTag.
    const std::vector<std::pair<std::string, Line>> cases{
        {"05-03 10:00:01.234 u0_a12 1234 1250 I MyTag  : text",
         DeviceLogLine{"10:00:01.234", "MyTag", 1234, "I", "text", "u0_a12"}},
        {"05-03 10:00:01.234 1234 1250 I MyTag  : text",
         DeviceLogLine{"10:00:01.234", "MyTag", 1234, "I", "text", std::nullopt}},
        // As phones print them: padded columns, a numeric uid, names of at
        // most five letters, a tag with blanks, a message with colons.
        {"12-19 08:31:05.120 10200  4242  4242 E AndroidRuntime: FATAL EXCEPTION: main",
         DeviceLogLine{"08:31:05.120", "AndroidRuntime", 4242, "E", "FATAL EXCEPTION: main", "10200"}},
        {"12-19 08:31:05.120  root     1     1 W init    : Service 'x' (pid 5) exited",
         DeviceLogLine{"08:31:05.120", "init", 1, "W", "Service 'x' (pid 5) exited", "root"}},
        {"12-19 08:31:05.120   812   830 D Wifi Scanner: scan [a]:",
         DeviceLogLine{"08:31:05.120", "Wifi Scanner", 812, "D", "scan [a]:", std::nullopt}},
        {"12-19 08:31:05.120   812   830 V tag:", DeviceLogLine{"08:31:05.120", "tag", 812, "V", "", std::nullopt}},
        {"--------- beginning of main", std::nullopt},
        {"2024-12-19 08:31:05.120   812   830 I tag: with the year", std::nullopt},
        {"12-19 08:31:05   812   830 I tag: no fraction", std::nullopt},
        {"12-19 08:31:05.120   812   830 X tag: no such level", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(DeviceLogLine::parseThreadtime(line), expected) << line;

    // Lines that do not parse, such as the buffer heading and the blank line, are skipped, and a
    // carriage return does not end up in the message.
    const auto read = threadtimeLines("--------- beginning of main\r\n"
                                      "12-19 08:31:05.120  1000   812   830 I ActivityManager: Start proc\r\n\n"
                                      "12-19 08:31:06.000 10200  4242  4242 D Shop    : ready\n");
    ASSERT_EQ(read.size(), 2u);
    // The text form prints the level as its single letter and leaves out the uid, which stays
    // available in its own field.
    EXPECT_EQ(read[0].text(), "08:31:05.120 ActivityManager[812] <I>: Start proc");
    EXPECT_EQ(read[1].uid, "10200");
}

TEST(DeviceLogLines, FiltersWidenByNameAndPidAndNarrowByText) {
    const DeviceLogLine springboard{"t", "SpringBoard", 57, "Default", "ready", std::nullopt};
    const DeviceLogLine shop{"t", "Shop", 412, "Default", "An ERROR here", std::nullopt};
    // Names match without regard to case.
    EXPECT_TRUE(DeviceLogFilter({"springboard"}, {}, {}, std::nullopt).keeps(springboard));
    EXPECT_FALSE(DeviceLogFilter({"springboard"}, {}, {}, std::nullopt).keeps(shop));
    // Names and pids are alternatives: Shop is not named, but its pid 412 is enough to let it in.
    EXPECT_TRUE(DeviceLogFilter({"springboard"}, {412}, {}, std::nullopt).keeps(shop));
    // Text is looked for without regard to case, in the message and, as the next check shows, in
    // the process name.
    EXPECT_TRUE(DeviceLogFilter({}, {}, {}, std::string("error")).keeps(shop));
    EXPECT_TRUE(DeviceLogFilter({}, {}, {}, std::string("spring")).keeps(springboard));
    // A line that carries no uid cannot satisfy a uid filter, so it is dropped.
    EXPECT_FALSE(DeviceLogFilter({}, {}, {"u0_a12"}, std::nullopt).keeps(shop));
    // Empty text is stored as no text at all, which makes the filter equal to a default one and
    // lets isEmpty answer true.
    EXPECT_EQ(DeviceLogFilter({}, {}, {}, std::string()), DeviceLogFilter());
    EXPECT_TRUE(DeviceLogFilter({}, {}, {}, std::string()).isEmpty());
    // Blanks are real text and are not trimmed: two of them match the two between a and b.
    EXPECT_TRUE(DeviceLogFilter({}, {}, {}, std::string("  ")).keeps(DeviceLogLine{"t", "a", 1, "D", "a  b", {}}));
}

TEST(DeviceLogLines, PredicateEscapesNamesAndTheLimitKeepsTheNewest) {
    // Names and pids come out sorted whatever order they went in, so the same filter gives the
    // same predicate. Quotes and backslashes in a name are escaped, or they would end the quoted
    // string early.
    EXPECT_EQ(logPredicate({"my \"app\"\\x", "a"}, {7, 3}),
              R"(process ==[c] "a" OR process ==[c] "my \"app\"\\x" OR processID == 3 OR processID == 7)");
    // With nothing to ask for there is no predicate, rather than an empty string.
    EXPECT_FALSE(logPredicate({}, {}));
    std::vector<DeviceLogLine> lines;
    for (int i = 0; i < 5; ++i) lines.push_back({"t", i % 2 ? "odd" : "even", i, "Default", "m", std::nullopt});
    // The even lines are 0, 2 and 4, so three of the five read match. A limit of 0 is raised to
    // one line, and the line kept is the last, pid 4. Both counts are taken before the limit
    // applies.
    const auto result = filteredLog(lines, DeviceLogFilter({"even"}, {}, {}, std::nullopt), 0);
    EXPECT_EQ(result.read, 5);
    EXPECT_EQ(result.matched, 3);
    ASSERT_EQ(result.lines.size(), 1u);
    EXPECT_EQ(result.lines[0].pid, 4);
    EXPECT_EQ(filteredLog(lines, DeviceLogFilter(), 200).lines.size(), 5u);
}

TEST(AppFilePaths, CleanPathsAndPathsThatClimbOut) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/", ""}, {"", ""}, {"./", ""}, {"//Documents/./a//b/", "Documents/a/b"}, {"a..b/c", "a..b/c"},
        {"Documents//./a", "Documents/a"}};
    // Empty and single-dot parts vanish along with leading and trailing slashes, so the
    // container's root is the empty string. Two dots inside a name, as in a..b, are ordinary
    // characters.
    for (const auto& [given, clean] : cases) EXPECT_EQ(AppFilePath::clean(given), clean) << given;
    try {
        // This path would resolve to tmp, still inside the container, yet it is refused: a part
        // made of two dots is rejected, not resolved.
        AppFilePath::clean("Documents/../tmp");
        FAIL() << "a path with .. was taken";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(),
                  "\"Documents/../tmp\" leaves the app's container: give a path inside it, such as Documents/log.txt");
        EXPECT_EQ(error.code(), ToolErrorCode::invalidArguments);
        EXPECT_EQ(error.inputSent(), false);
    }
}

TEST(AppFilePaths, AndroidListingLines) {
    // In this notation the sign is reversed, so IST-5:30 is five and a half hours ahead of UTC. It
    // is set before mktime runs, so the expected time and the listing's local times are read in
    // the same zone.
    testing::ScopedTimeZone zone("IST-5:30");
    std::tm local{};
    local.tm_year = 124, local.tm_mon = 2, local.tm_mday = 5, local.tm_hour = 14, local.tm_min = 7, local.tm_isdst = -1;
    const auto march5 = std::chrono::system_clock::from_time_t(std::mktime(&local));
    using Kind = AppFileEntry::Kind;
    using Entry = std::optional<AppFileEntry>;
    const std::vector<std::pair<std::string, Entry>> cases{
        {"drwxrwx--x 2 u0_a123 u0_a123 3452 2024-03-05 14:07 my files",
         AppFileEntry{"my files", Kind::directory, 3452, march5}},
        {"lrwxrwxrwx 1 root root 21 2024-03-05 14:07 lib -> /data/app/x/lib/arm64",
         AppFileEntry{"lib", Kind::link, 21, march5}},
        // Columns padded as toybox aligns them.
        {"-rw-------  1 u0_a200 u0_a200   18 2024-03-05 14:07 prefs.xml",
         AppFileEntry{"prefs.xml", Kind::file, 18, march5}},
        {"brw------- 1 root root 0 2024-03-05 14:07 loop0", AppFileEntry{"loop0", Kind::other, 0, march5}},
        {"-rw------- 1 u0_a1 u0_a1 4K 2024-03-05 14:07 big", AppFileEntry{"big", Kind::file, 0, march5}},
        {"-rw------- 1 u0_a1 u0_a1 +12 Mar-5 14:07 dated", AppFileEntry{"dated", Kind::file, 12, std::nullopt}},
        {"-rw------- 1 u0_a1 u0_a1 +-12 2024-03-05 14:07 odd", AppFileEntry{"odd", Kind::file, 0, march5}},
        {"-rw------- 1 u0_a1 u0_a1 -1 2024-03-05 14:7 late", AppFileEntry{"late", Kind::file, -1, std::nullopt}},
        // Past what the clock holds: no date rather than an overflow.
        {"-rw------- 1 u0_a1 u0_a1 12 6026-12-19 08:15 far", AppFileEntry{"far", Kind::file, 12, std::nullopt}},
        {"total 24", std::nullopt},
        {"drwx------ 4 u0_a1 u0_a1 4096 2024-03-05 14:07 .", std::nullopt},
        {"drwxrwx--x 98 system system 8192 2024-03-05 14:00 ..", std::nullopt},
        {"rwxrwxrwx 1 root root 21 2024-03-05 14:07 short-mode", std::nullopt},
        {"-rw------- 1 u0_a1 u0_a1 12 2024-03-05 14:07", std::nullopt},
        // A link whose name the padding left empty names nothing.
        {"lrwxrwxrwx 1 u0_a1 u0_a1 8 2024-03-05 14:07  -> target", std::nullopt},
    };
    // The first letter of the mode gives the kind, and a mode of nine characters is refused.
    // Blanks in a name stay, and a link's name ends before the arrow. A size that is not a plain
    // number, such as 4K or +-12, reads as 0, while +12 gives 12. A date of the wrong shape, such
    // as 14:7, leaves the entry without one.
    for (const auto& [line, expected] : cases) EXPECT_EQ(AppFileEntry::ofListingLine(line), expected) << line;

    const auto entries = AppFileEntry::entriesInListing(
        "total 16\r\n"
        "drwx------  4 u0_a200 u0_a200 4096 2024-03-05 14:07 .\r\n"
        "drwxrwx--x 98 system  system  8192 2024-03-05 14:00 ..\n\n"
        "-rw-------  1 u0_a200 u0_a200   18 2024-03-05 14:07 b.txt\n"
        "drwx------  2 u0_a200 u0_a200 4096 2024-03-05 14:07 Zed\n"
        "lrwxrwxrwx  1 u0_a200 u0_a200    9 2024-03-05 14:07 a -> /data/x\n"
        "drwx------  2 u0_a200 u0_a200 4096 2024-03-05 14:07 alpha\n");
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    // The total, the dot entries and the blank line are gone, and the listing is already sorted,
    // so a caller need not sort it again.
    EXPECT_EQ(names, (std::vector<std::string>{"Zed", "alpha", "a", "b.txt"}));
}

TEST(AppFilePaths, ListingPutsFoldersFirstThenNamesInCodePointOrder) {
    // The link named a is placed among the files, not the folders, so it comes after alpha
    // although its name sorts earlier.
    std::vector<AppFileEntry> entries{{"b.txt", AppFileEntry::Kind::file, 1, {}},
                                      {"Zed", AppFileEntry::Kind::directory, 0, {}},
                                      {"a", AppFileEntry::Kind::link, 0, {}},
                                      {"alpha", AppFileEntry::Kind::directory, 0, {}}};
    // The sort works in place. Capital letters come before small ones in code point order, Z being
    // 90 and a being 97, so Zed precedes alpha.
    AppFileEntry::sortForListing(entries);
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Zed", "alpha", "a", "b.txt"}));
}

}  // namespace
}  // namespace tolvane
