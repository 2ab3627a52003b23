#pragma once
// What one device's row in the sidebar shows, with no widget: the dot of
// its mirror's state (whether it shows, its colour and words), the line
// under the name (what kind of device it is, or what blocks it), the OS
// version, how it is linked (or "Offline"), whether the marker of an agent
// at work shows, and whether someone waits for the user on it. DeviceRow
// draws it.
//
//   auto content = DeviceRowContent::of(record, true, phase, issue, starting, driving);
#include <optional>
#include <string>

#include "common/StatusDot.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"
#include "engine/EngineStatus.h"

namespace tolvane {

struct DeviceRowContent {
    using Phase = EngineStatus::Phase;

    // The dot of a phase (none: nothing known of the mirror): its colour,
    // and its words for its tooltip and accessible name.
    using DotColour = PhaseDot::Colour;
    using Dot = PhaseDot;
    static Dot dot(std::optional<Phase> phase) { return PhaseDot::of(phase); }

    // The phase the row shows: the session's, else needs attention for an
    // issue, else none.
    std::optional<Phase> phase;
    // Whether the dot is laid over the icon: always for a real device, for
    // a simulator or emulator only when it needs attention or failed.
    bool showsDot = false;
    // The line under the name: the issue's label (with its symbol and its
    // title and hint as tooltip), or the kind of device.
    bool showsIssue = false;
    std::string line;
    std::string issueSymbol;
    std::string issueHelp;
    // The trailing column.
    std::optional<std::string> osVersion;
    std::string platform;                   // "iOS", "Android": named before the version when spoken
    bool showsLink = false;                 // a real device
    std::optional<std::string> linkSymbol;  // connected: "cable.connector" or "wifi"
    std::string linkHelp;                   // "Connected over USB"
    bool offline = false;                   // a real device that isn't connected
    // Someone waits for the user on the device (a hand-off is open): the
    // line under the name says so, in place of the kind or the issue.
    bool waitsForUser = false;
    // The marker of an agent at work.
    bool showsAgent = false;
    // The drawn device picture of a simulator or emulator is active.
    bool active = false;

    // What a screen reader says of the row after the device's name: its
    // status (the dot's words, or "Offline"), the line under the name (its
    // kind, or what blocks it), its OS and how it is linked.
    std::string description() const;

    // `sessionPhase`: the phase of the device's session, none without one;
    // `starting`: the app is starting it; `agentDriving`: its session says
    // an agent works it now; `waitsForUser`: a hand-off for it is open.
    static DeviceRowContent of(const DeviceRecord& device, bool hasSession, std::optional<Phase> sessionPhase,
                               const std::optional<DeviceIssue>& issue, bool starting, bool agentDriving,
                               bool waitsForUser = false);
};

}  // namespace tolvane
