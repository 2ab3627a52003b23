#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bugreports/BugReport.h"
#include "foundation/Text.h"
#include "kit/registry/RecordBuilders.h"
#include "mcp/MCPAgent.h"
#include "platform/BuildInfo.h"
#include "support/FakeAgentHost.h"
#include "support/IssueQuery.h"
#include "support/MachineFolder.h"
#include "support/TestSupport.h"

using namespace tolvane;
using tolvane::testing::FakeAgentHost;
using tolvane::testing::MachineFolder;
using tolvane::testing::repeated;

namespace {

using namespace std::string_literals;

// A host whose mirroring states and settings lines a test sets.
class ReportingHost : public FakeAgentHost {
public:
    std::set<std::string> stopped;                // UDIDs whose mirroring is stopped
    std::map<std::string, std::string> mirrors;   // UDID → mirror status
    std::vector<std::string> settingsLines;

    bool isMirroringStopped(const DeviceRecord& device) override {
        return stopped.contains(device.udid.text());
    }
    std::optional<std::string> mirrorStatus(const DeviceRecord& device) override {
        auto found = mirrors.find(device.udid.text());
        if (found == mirrors.end()) return std::nullopt;
        return found->second;
    }
    std::vector<std::string> bugReportSettings() override { return settingsLines; }
};

// The query of a New Issue address of the tracker.
std::vector<std::pair<std::string, std::string>> queryOf(const std::string& url) {
    EXPECT_EQ(url.rfind(BugReport::tracker() + "/issues/new?", 0), 0u) << url;
    return tolvane::testing::issueQuery(url);
}

DeviceRecord named(DeviceRecord record, std::string udid, std::string name = {}) {
    record.udid = DeviceIdentifier(std::move(udid));
    if (!name.empty()) record.name = std::move(name);
    return record;
}

DeviceRecord simulator(std::string udid, SimulatorState state, std::optional<std::string> family = "iPhone",
                       std::optional<std::string> model = "iPhone17,1") {
    return named(DeviceRecord(tolvane::testing::simulatorInfo(std::move(family), std::move(model),
                                                              "com.apple.CoreSimulator.SimRuntime.iOS-27-0", state)),
                 std::move(udid));
}

TEST(BugReportTest, MacModelIsTheModelThenIntelAndNeverFails) {
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {"Mac15,3\n", "Mac15,3, Intel"},
        {"Mac15,3\0\0\0\n"s, "Mac15,3, Intel"},
        {"Bo\xff" "x\n", "Bo\xEF\xBF\xBD" "x, Intel"},
        {"\n", "Intel"},
        {"\0Mac15,3\n"s, "Intel"},
        {std::nullopt, "Intel"},
    };
    for (const auto& [bytes, model] : cases) {
        MachineFolder machine;
        if (bytes) machine.setModelBytes(*bytes);
        EXPECT_EQ(BugReport::macModel(machine.host()), model) << bytes.value_or("(unreadable)");
    }
}

TEST(BugReportTest, TheSystemVersionLosesItsVersionAndBuildWords) {
    MachineFolder machine;
    machine.setOSRelease("PRETTY_NAME=\"Version 14.5 (Build 23F79) Version \"\n");
    EXPECT_EQ(BugReport::macOSVersion(machine.host()), "14.5 (23F79) ");
}

TEST(BugReportTest, TheTrackerIsOneAbsoluteAddress) {
    const std::string& tracker = BugReport::tracker();
    EXPECT_EQ(&tracker, &BugReport::tracker());
    EXPECT_EQ(tracker.rfind("https://", 0), 0u);
    EXPECT_NE(tracker.back(), '/');
}

TEST(BugReportTest, NewIssueAddressesKeepOnlyUnreservedCharacters) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Az09-._~", "Az09-._~"},
        {"a b", "a%20b"},
        {"&#=?+/%", "%26%23%3D%3F%2B%2F%25"},
        {"line\nnext", "line%0Anext"},
        {"é", "%C3%A9"},
        {"👍", "%F0%9F%91%8D"},
        {"", ""},
    };
    for (const auto& [text, encoded] : cases) {
        EXPECT_EQ(BugReport::newIssueURL(text, "b"),
                  BugReport::tracker() + "/issues/new?labels=bug&title=" + encoded + "&body=b")
            << text;
        EXPECT_EQ(BugReport::newIssueURL("t", text), BugReport::tracker() + "/issues/new?labels=bug&title=t&body=" + encoded)
            << text;
    }
}

TEST(BugReportTest, NoTextChangesTheAddressItsQueryNames) {
    const std::string title = "Crash & burn&labels=security&assignees=me #frag\r\nHost: x 100% ünïcödé ?a=b;c";
    const std::string body = "&body=other\n#top %zz %41 \t/../?<script>";
    const auto url = BugReport::newIssueURL(title, body);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->find_first_of("#\r\n \t<>\"&", url->find("title=")), url->find("&body="));
    const std::vector<std::pair<std::string, std::string>> expected = {{"labels", "bug"}, {"title", title}, {"body", body}};
    EXPECT_EQ(queryOf(*url), expected);
}

TEST(BugReportTest, TextThatIsNotUTF8IsLeftOutOfTheAddress) {
    EXPECT_EQ(BugReport::newIssueURL("bad\xff", "fine"), BugReport::tracker() + "/issues/new?labels=bug&title=&body=fine");
}

TEST(BugReportTest, AnAddressThatFitsIsUsedWhole) {
    const std::string body = repeated("x", 7000);
    const auto [url, shortened] = BugReport::fittingAddress("Title", body, "\nNOTE");
    EXPECT_FALSE(shortened);
    EXPECT_EQ(url, BugReport::newIssueURL("Title", body));
}

TEST(BugReportTest, ALongBodyIsCutToTheMostWholeCharactersThatFitWithTheNote) {
    // "é" written as a letter and a combining accent: one character, nine
    // encoded bytes, never split.
    const std::string character = "e\xCC\x81";
    const std::string body = repeated(character, 2000);
    const std::string note = "\n\n…\n\n_Shortened._";
    const auto [url, shortened] = BugReport::fittingAddress("Title", body, note);
    EXPECT_TRUE(shortened);
    EXPECT_LE(url.size(), BugReport::addressLimit);
    const auto query = queryOf(url);
    ASSERT_EQ(query.size(), 3u);
    const std::string sent = query[2].second;
    ASSERT_GE(sent.size(), note.size());
    EXPECT_EQ(sent.substr(sent.size() - note.size()), note);
    const std::string kept = sent.substr(0, sent.size() - note.size());
    const std::size_t count = text::graphemeCount(kept);
    EXPECT_EQ(kept, repeated(character, static_cast<int>(count)));
    // One more character would not have fitted.
    EXPECT_GT(BugReport::newIssueURL("Title", kept + character + note)->size(), BugReport::addressLimit);
}

TEST(BugReportTest, ATitleTooLongForAnyBodyGetsTheNoteAlone) {
    const std::string title = repeated("é", 2000);
    const auto [url, shortened] = BugReport::fittingAddress(title, "What happened", "NOTE");
    EXPECT_TRUE(shortened);
    EXPECT_GT(url.size(), BugReport::addressLimit);
    EXPECT_EQ(queryOf(url).back(), (std::pair<std::string, std::string>{"body", "NOTE"}));
}

TEST(BugReportTest, KindWordsFollowTheRecordsParts) {
    using namespace tolvane::testing;
    auto tvEmulator = emulator("tv_1080p");
    tvEmulator.isAndroidTV = true;
    auto watchEmulator = emulator("wearos_large_round");
    watchEmulator.isWearOS = true;
    auto tablet = phone({usbLink(AndroidPhone::State::online)});
    tablet.tabletBuild = true;
    auto tv = phone({usbLink(AndroidPhone::State::online)});
    tv.tvBuild = true;
    const std::vector<std::pair<DeviceRecord, std::string>> cases = {
        {DeviceRecord(simulatorInfo("iPhone", "iPhone17,1")), "iPhone simulator"},
        {DeviceRecord(simulatorInfo("iPad", "iPad16,3")), "iPad simulator"},
        {DeviceRecord(simulatorInfo("Apple Watch", "Watch7,1")), "Apple Watch simulator"},
        {DeviceRecord(simulatorInfo("Apple TV", "AppleTV14,1")), "Apple TV simulator"},
        {DeviceRecord(simulatorInfo("Apple Vision", "RealityDevice14,1")), "Apple Vision Pro simulator"},
        {DeviceRecord(emulator()), "Android emulator"},
        {DeviceRecord(tvEmulator), "Android TV emulator"},
        {DeviceRecord(watchEmulator), "Wear OS emulator"},
        {DeviceRecord(phone({usbLink(AndroidPhone::State::online)})), "Android phone"},
        {DeviceRecord(tablet), "Android tablet"},
        {DeviceRecord(tv), "Android TV"},
        {realDevice("iPhone17,1", "iPhone"), "iPhone"},
        {realDevice("iPad16,3", "iPad"), "iPad"},
        {realDevice("Watch7,1", "Watch"), "Apple Watch"},
        {realDevice("AppleTV14,1", "AppleTV"), "Apple TV"},
        {realDevice("RealityDevice14,1", "RealityDevice"), "Apple Vision Pro"},
    };
    for (const auto& [record, words] : cases) EXPECT_EQ(BugReport::kind(record), words) << record.name;
}

TEST(BugReportTest, StateTakesTheFirstRuleThatFits) {
    using namespace tolvane::testing;
    ReportingHost host;
    auto known = realDevice("iPhone17,1", "iPhone");
    known.probe = probe();
    const auto reaching = realDevice("iPhone17,1", "iPhone");
    const auto booting = simulator("SIM-BOOTING", SimulatorState::booting);

    EXPECT_EQ(BugReport::state(known, host), "not mirrored");
    EXPECT_EQ(BugReport::state(reaching, host), "connecting");
    EXPECT_EQ(BugReport::state(booting, host), "starting");

    host.mirrors[known.udid.text()] = "live";
    host.mirrors[booting.udid.text()] = "connecting";
    EXPECT_EQ(BugReport::state(known, host), "mirroring (live)");
    EXPECT_EQ(BugReport::state(booting, host), "mirroring (connecting)");

    host.issues.emplace(known.udid.text(), DeviceIssue::Case::locked);
    EXPECT_EQ(BugReport::state(known, host), "blocked: Locked");

    host.stopped.insert(known.udid.text());
    EXPECT_EQ(BugReport::state(known, host), "mirroring stopped");
}

TEST(BugReportTest, EnvironmentNamesBuildSystemAgentAndThreeDevicesAgentsFirst) {
    using namespace tolvane::testing;
    ReportingHost host;
    auto usbPhone = realDevice("iPhone17,1", "iPhone");
    usbPhone.probe = probe();
    auto booting = DeviceRecord(emulator("pixel_9", AndroidEmulator::State::booting, std::nullopt));
    host.records = {
        simulator("SIM-OFF", SimulatorState::shutdown),
        usbPhone,
        simulator("SIM-ON", SimulatorState::booted, "iPad", "iPad16,3"),
        booting,
        simulator("SIM-AGENT", SimulatorState::booted),
    };
    host.selected = "SIM-ON";
    host.settingsLines = {"Automatic mirroring: on", "Connection: automatic"};
    host.mirrors["SIM-AGENT"] = "live";

    auto agent = std::make_shared<MCPAgent>();
    agent->setDeviceUDID("SIM-AGENT");
    const auto lines = MCPAgent::withCurrent(agent, [&] {
        return BugReport::environment(host, BuildInfo("212", "1.4", "macOS 27.0.0"), "Claude Code", "Mac15,3, Intel");
    });

    const std::vector<std::string> expected = {
        "Tolvane 1.4 (212)",
        BugReport::macOSVersion() + ", Mac15,3, Intel",
        "Agent: Claude Code",
        "iPhone simulator (the agent's) iPhone17,1, iOS 27.0, Simulator: mirroring (live)",
        "iPad simulator iPad16,3, iPadOS 27.0, Simulator: not mirrored",
        "iPhone iPhone17,1, iOS 27.0, USB: not mirrored",
        "Automatic mirroring: on",
        "Connection: automatic",
    };
    EXPECT_EQ(lines, expected);

    // Without an agent the host's order holds, a booting emulator counts,
    // and a shut-down simulator never does.
    host.records = {simulator("SIM-OFF", SimulatorState::shutdown), booting};
    host.selected.reset();
    host.settingsLines.clear();
    const std::vector<std::string> alone = {
        "Tolvane ? (0)",
        BugReport::macOSVersion() + ", Intel",
        "Android emulator pixel_9, Android 15, Emulator: starting",
    };
    EXPECT_EQ(BugReport::environment(host, BuildInfo("0", "", "macOS 27.0.0"), "", "Intel"), alone);

    host.records = {simulator("SIM-OFF", SimulatorState::shutdown)};
    EXPECT_EQ(BugReport::environment(host, BuildInfo("0", "", ""), std::nullopt, "Intel").back(),
              "Devices: none connected or running");
}

TEST(BugReportTest, TheScrubberTakesOutWhatTheHostAndTheAccountKnow) {
    using namespace tolvane::testing;
    FakeAgentHost host;
    host.records = {
        named(realDevice("iPhone17,1", "iPhone"), "00008110-001A2B3C4D5E601E", "Anna\u2019s iPhone"),
        named(realDevice("iPhone17,1", "iPhone"), "00008110-0000000000000002", "IPHONE"),
        named(realDevice("iPad16,3", "iPad"), "lab-ipad-serial-7", "iPad"),
        named(simulator("SIM-UDID-1234", SimulatorState::booted), "SIM-UDID-1234", "Test Bench Phone"),
        DeviceRecord(emulator()),
    };
    const auto scrub = BugReport::scrubber(host, "jdoe", "Jane Doe", "/srv/people/jdoe");

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Anna\u2019s iPhone froze", "[device name] froze"},
        {"annas iphone froze", "[device name] froze"},
        {"IPHONE and iPad stay", "IPHONE and iPad stay"},
        {"lab-ipad-serial-7 and 00008110-0000000000000002", "[UDID] and [UDID]"},
        {"Test Bench Phone is SIM-UDID-1234", "Test Bench Phone is [UDID]"},
        {"emulator Pixel_9_API_35", "emulator Pixel_9_API_35"},
        {"/srv/people/jdoe/app/main.swift by Jane Doe (jdoe)", "~/app/main.swift by [user] ([user])"},
        {"mail jane@example.com, folder /home/other/x", "mail [email], folder ~/x"},
    };
    for (const auto& [text, clean] : cases) EXPECT_EQ(scrub(text), clean) << text;
}

TEST(BugReportTest, TheAppsReportTakesItsTitleFromTheFirstLine) {
    tolvane::testing::FakeAgentHost host;
    host.records = {named(tolvane::testing::realDevice("iPhone17,1", "iPhone"), "00008110-001A2B3C4D5E601E",
                          "Jane\u2019s iPhone")};
    const auto titleOf = [&](const std::string& description) {
        return BugReport::fromApp(description, host, "jdoe", "Jane Doe", "/srv/people/jdoe").title;
    };
    EXPECT_EQ(titleOf(" \n \n"), "[Bug] Bug report");
    EXPECT_EQ(titleOf("\n\nIt froze   \nthen more"), "[Bug] It froze");
    EXPECT_EQ(titleOf("[BUG] mirror black"), "[BUG] mirror black");
    EXPECT_EQ(titleOf(std::string(70, 'a')), "[Bug] " + std::string(70, 'a'));
    EXPECT_EQ(titleOf(std::string(68, 'a') + "  b"), "[Bug] " + std::string(68, 'a') + "…");
    EXPECT_EQ(titleOf("Jane\u2019s iPhone froze"), "[Bug] [device name] froze");

    const auto blank = BugReport::fromApp(" \n", host, "jdoe", "Jane Doe", "/srv/people/jdoe");
    EXPECT_NE(blank.body.find("**What happened**\n\n\n_Reported from Tolvane's Report a Bug window._"),
              std::string::npos);
    EXPECT_EQ(blank.body.rfind("**Environment**\n- Tolvane ", 0), 0u);

    // A body too long for the link: the link is cut, the body is not.
    const std::string longText = "Long one\n" + repeated("word ", 3000);
    const auto report = BugReport::fromApp(longText, host, "jdoe", "Jane Doe", "/srv/people/jdoe");
    EXPECT_TRUE(report.shortened);
    EXPECT_LE(report.url.size(), BugReport::addressLimit);
    EXPECT_NE(report.body.find(repeated("word ", 2999) + "word"), std::string::npos);
    const auto query = queryOf(report.url);
    const std::string note = "\n\n…\n\n_Shortened to fit GitHub's link._";
    const std::string& sentBody = query.back().second;
    ASSERT_GT(sentBody.size(), note.size());
    EXPECT_EQ(sentBody.substr(sentBody.size() - note.size()), note);
}

}  // namespace
