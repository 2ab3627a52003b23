// A device row's content by the device's kind and state: the line under
// the name, the dot's place, colour and words, the issue label, the
// trailing column and the agent's marker (tables).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "FakeAgentHost.h"
#include "devices/AndroidEmulator.h"
#include "devices/AndroidPhone.h"
#include "devices/DeviceIssue.h"
#include "devices/SimulatorTypes.h"
#include "sidebar/DeviceRowContent.h"

namespace tolvane {
namespace {

using Phase = EngineStatus::Phase;
using Colour = DeviceRowContent::DotColour;

// The record's system matters too: the tests below expect "27.0" from it in the trailing column
// and "iOS 27.0" in the spoken text.
DeviceRecord simulatorIn(SimulatorState state) {
    return testing::phoneSimulatorRecord("SIM-ROW", "Row Phone", state);
}

// Only a booted emulator gets a serial. No system version is set in either state, which is why the
// spoken text of a shut-down one ends after "Emulator".
DeviceRecord emulatorIn(AndroidEmulator::State state) {
    DeviceRecord record{"Pixel_Row", "Pixel Row"};
    AndroidEmulator part;
    part.avdName = "Pixel_Row";
    part.state = state;
    if (state == AndroidEmulator::State::booted) part.serial = "emulator-5556";
    record.emulator = part;
    return record;
}

// One online link, over USB with a plain serial or over the network with an address and port. The
// model, "Pixel 9", differs from the name, "Row Android", so a row that put the name on its second
// line would be caught.
DeviceRecord phoneOn(bool usb) {
    DeviceRecord record{"PHONE-ROW", "Row Android"};
    AndroidPhone part;
    part.id = "PHONE-ROW";
    part.model = "Pixel 9";
    part.links = {AndroidPhone::Link{usb, usb ? "ABC" : "10.0.0.9:5555", AndroidPhone::State::online}};
    record.androidPhone = part;
    record.osVersion = "16";
    return record;
}

TEST(DeviceRowContent, TheLineUnderTheNameSaysTheKindOrState) {
    struct Case {
        const char* what;
        DeviceRecord device;
        // Passed apart from the record, because the record of an emulator being started can still
        // say shutdown: with this set the line reads "Starting" and the row is active, without it
        // "Emulator" and inactive.
        bool starting;
        std::string line;
        // Compared for virtual devices only; the value in the phone's case is never read.
        bool active;
    };
    const std::vector<Case> cases{
        {"shut-down simulator", simulatorIn(SimulatorState::shutdown), false, "Simulator", false},
        {"booted simulator", simulatorIn(SimulatorState::booted), false, "Simulator", true},
        {"booting simulator", simulatorIn(SimulatorState::booting), false, "Starting", true},
        {"simulator being made", simulatorIn(SimulatorState::creating), false, "Creating", false},
        {"simulator shutting down", simulatorIn(SimulatorState::shuttingDown), false, "Shutting Down", false},
        {"emulator the app starts", emulatorIn(AndroidEmulator::State::shutdown), true, "Starting", true},
        {"shut-down emulator", emulatorIn(AndroidEmulator::State::shutdown), false, "Emulator", false},
        {"booted emulator", emulatorIn(AndroidEmulator::State::booted), false, "Emulator", true},
        {"Android phone", phoneOn(true), false, "Pixel 9", false},
    };
    for (const auto& c : cases) {
        // No session, phase or issue is given, so the kind, the state and the starting flag alone
        // decide the line.
        const auto row = DeviceRowContent::of(c.device, false, std::nullopt, std::nullopt, c.starting, false);
        EXPECT_EQ(row.line, c.line) << c.what;
        EXPECT_FALSE(row.showsIssue) << c.what;
        if (c.device.isVirtual()) {
            EXPECT_EQ(row.active, c.active) << c.what;
        }
    }
}

// The row decides whether the dot shows, while dot() gives its colour and words from the row's
// phase alone. The phase in the row must therefore already take in the session and the issue:
// without a session, an issue gives orange "Needs attention" and no issue gives grey "Not
// mirrored".
TEST(DeviceRowContent, TheDotShowsOverARealDeviceAlwaysAndOverAVirtualOneOnlyWhenSomethingIsWrong) {
    struct Case {
        const char* what;
        DeviceRecord device;
        bool session;
        std::optional<Phase> phase;
        std::optional<DeviceIssue> issue;
        bool shows;
        // Colour and words are checked even where the dot is hidden: a streaming simulator shows
        // none, yet its phase still gives green and "Live", which the spoken description uses.
        Colour colour;
        std::string text;
    };
    const DeviceRecord booted = simulatorIn(SimulatorState::booted);
    DeviceRecord real{"00008140-ROW", "Row iPhone"};
    // Sets this iPhone apart from the away one in the later tests, which has no USB id and reads
    // as offline.
    real.usbDeviceID = 4;
    const std::vector<Case> cases{
        {"streaming simulator", booted, true, Phase::streaming, std::nullopt, false, Colour::green, "Live"},
        {"failed simulator", booted, true, Phase::failed, std::nullopt, true, Colour::red, "Failed"},
        {"simulator with an issue", booted, false, std::nullopt, DeviceIssue(DeviceIssue::Case::locked), true,
         Colour::orange, "Needs attention"},
        {"real device alone", real, false, std::nullopt, std::nullopt, true, Colour::grey, "Not mirrored"},
        {"real device stopped", real, true, Phase::stopped, std::nullopt, true, Colour::grey,
         "Mirroring stopped"},
        {"real device connecting", real, true, Phase::connecting, std::nullopt, true, Colour::yellow,
         "Connecting"},
    };
    for (const auto& c : cases) {
        const auto row = DeviceRowContent::of(c.device, c.session, c.phase, c.issue, false, false);
        EXPECT_EQ(row.showsDot, c.shows) << c.what;
        const auto dot = DeviceRowContent::dot(row.phase);
        EXPECT_EQ(dot.colour, c.colour) << c.what;
        EXPECT_EQ(dot.text, c.text) << c.what;
    }
}

// The expected texts come from the issue itself, asked for the same device, so rewording an issue
// doesn't break the test. What is fixed is where each text goes: the label on the line, the symbol
// beside it, and the title and hint joined by ". " as the help.
TEST(DeviceRowContent, AnIssueReplacesTheKindLineWithItsLabelAndHelp) {
    const DeviceRecord device = simulatorIn(SimulatorState::booted);
    const DeviceIssue issue(DeviceIssue::Case::locked);
    const auto row = DeviceRowContent::of(device, false, std::nullopt, issue, false, false);
    EXPECT_TRUE(row.showsIssue);
    EXPECT_EQ(row.line, issue.label(device).localized);
    EXPECT_EQ(row.issueSymbol, issue.symbolName());
    EXPECT_EQ(row.issueHelp, issue.title(device).localized + ". " + issue.hint(device).localized);
}

// A hand-off open for the device takes the line, over its kind or its
// issue alike, and is heard with the row's status.
TEST(DeviceRowContent, AHandOffSaysTheDeviceNeedsTheUserInPlaceOfItsKindOrIssue) {
    const DeviceRecord device = simulatorIn(SimulatorState::booted);
    // Runs once without an issue and once with a locked one; both must give the same row, so
    // showsIssue stays false even though an issue is passed in.
    for (const auto& issue : {std::optional<DeviceIssue>(), std::optional(DeviceIssue(DeviceIssue::Case::locked))}) {
        const auto row = DeviceRowContent::of(device, true, Phase::streaming, issue, false, false, true);
        EXPECT_TRUE(row.waitsForUser);
        EXPECT_FALSE(row.showsIssue);
        EXPECT_EQ(row.line, "Needs you");
        // The status comes first, then the line, then the system. "Needs you" stands where
        // "Simulator" would, and the locked issue doesn't change "Live" while a phase is given.
        EXPECT_EQ(row.description(), "Live, Needs you, iOS 27.0");
    }
    // The hand-off argument is left out here, so this also fixes its default: a caller that
    // doesn't pass it gets an ordinary row.
    EXPECT_FALSE(DeviceRowContent::of(device, true, Phase::streaming, std::nullopt, false, false).waitsForUser);
}

TEST(DeviceRowContent, TheTrailingColumnSaysTheSystemAndTheLink) {
    // A simulator: its system, no link.
    const auto simulator = DeviceRowContent::of(simulatorIn(SimulatorState::booted), false, std::nullopt,
                                                std::nullopt, false, false);
    // The bare version, without the platform's name; description() is where it becomes "iOS 27.0".
    EXPECT_EQ(simulator.osVersion, "27.0");
    EXPECT_FALSE(simulator.showsLink);
    // A phone on USB, then on Wi-Fi.
    const auto usb = DeviceRowContent::of(phoneOn(true), false, std::nullopt, std::nullopt, false, false);
    EXPECT_EQ(usb.linkSymbol, "cable.connector");
    // The label is taken from an equal record, so the test fixes the words around it and not the
    // label's own wording.
    EXPECT_EQ(usb.linkHelp, "Connected over " + phoneOn(true).localizedConnectionLabel());
    const auto wifi = DeviceRowContent::of(phoneOn(false), false, std::nullopt, std::nullopt, false, false);
    EXPECT_EQ(wifi.linkSymbol, "wifi");
    // A real device away: "Offline", no symbol; no system known, none shown.
    const DeviceRecord away{"00008140-AWAY", "Away iPhone"};
    const auto offline = DeviceRowContent::of(away, false, std::nullopt, std::nullopt, false, false);
    EXPECT_TRUE(offline.offline);
    // The symbol and the version are optionals and must be empty here, not empty strings, so that
    // nothing is drawn for them.
    EXPECT_FALSE(offline.linkSymbol);
    EXPECT_FALSE(offline.osVersion);
}

// What a screen reader says after the name: a live phone and an offline one
// never sound alike.
TEST(DeviceRowContent, TheSpokenDescriptionSaysTheStatusKindSystemAndLink) {
    const DeviceRecord away{"00008140-AWAY", "Away iPhone"};
    // description() joins its parts with ", " and leaves out those it doesn't have, with no gap or
    // trailing comma. The live phone has four parts: status, model, system and link. The shut-down
    // emulator has neither a version nor a link and ends after two.
    const struct {
        const char* name;
        DeviceRecord device;
        bool hasSession;
        std::optional<Phase> phase;
        std::string spoken;
    } cases[] = {
        {"live phone on USB", phoneOn(true), true, Phase::streaming,
         "Live, Pixel 9, Android 16, Connected over " + phoneOn(true).localizedConnectionLabel()},
        {"phone not mirrored", phoneOn(false), false, std::nullopt,
         "Not mirrored, Pixel 9, Android 16, Connected over " + phoneOn(false).localizedConnectionLabel()},
        {"booted simulator", simulatorIn(SimulatorState::booted), true, Phase::connecting,
         "Connecting, Simulator, iOS 27.0"},
        {"shut down emulator", emulatorIn(AndroidEmulator::State::shutdown), false, std::nullopt,
         "Not mirrored, Emulator"},
        {"offline iPhone", away, false, std::nullopt, "Offline, iOS"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviceRowContent::of(c.device, c.hasSession, c.phase, std::nullopt, false, false).description(),
                  c.spoken)
            << c.name;
}

// Both conditions are needed. The second check drops the agent and keeps the session; the third
// keeps the agent and drops the session with its phase. Either way the marker is gone.
TEST(DeviceRowContent, TheAgentsMarkerShowsOnlyOnAMirroredDeviceAnAgentWorks) {
    const DeviceRecord device = simulatorIn(SimulatorState::booted);
    EXPECT_TRUE(DeviceRowContent::of(device, true, Phase::streaming, std::nullopt, false, true).showsAgent);
    EXPECT_FALSE(DeviceRowContent::of(device, true, Phase::streaming, std::nullopt, false, false).showsAgent);
    EXPECT_FALSE(DeviceRowContent::of(device, false, std::nullopt, std::nullopt, false, true).showsAgent);
}

}  // namespace
}  // namespace tolvane
