#pragma once
// What the mirror status popover says of one session, worked out from the
// session alone: the title and subtitle, the live cards' values and detail
// lines, the warning and the way out offered while the mirror is not live,
// and the time since the last frame. Plain text, so that it is tested
// without a display; the popover lays it out.
//
//   auto title = MirrorStatusPopoverText::title(*session);
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "devicedata/DeviceVitals.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"
#include "engine/EngineStatus.h"

namespace tolvane {

class DeviceSession;

namespace MirrorStatusPopoverText {

using WallTime = std::chrono::system_clock::time_point;

// "Live" while live (the picture streams and input reaches the device),
// else the session's status text.
std::string title(const DeviceSession& session);
// Name, marketing name and "<platform> <version>", the known ones joined
// by " · ".
std::string subtitle(const DeviceRecord& device);

// The connection as the Info tab tells it (DeviceRecord::connectionLabel):
// "USB", "Wi-Fi", "Simulator", "Emulator", …; the live card shows it in the
// user's language.
std::string connectionWord(const DeviceRecord& device);
// The symbol before the live card's word: "cable.connector" for USB, "wifi"
// for Wi-Fi; none for a connection of another kind.
std::optional<std::string> connectionSymbol(const DeviceRecord& device);
// The codec and the bit rate, the known ones joined by " · ".
std::string connectionDetail(const EngineStatus& status, std::optional<std::int64_t> bitsPerSecond);
// "<n> fps".
std::string frameRate(int fps);

// "85%" once the level is known, else "—".
std::string batteryValue(const std::optional<DeviceVitals>& vitals);
// The battery's state and health; "Reading…" until a read ends,
// "Not available" once one failed or when the device tells neither.
std::string batteryDetail(const std::optional<DeviceVitals>& vitals, bool readFailed);
// "<free> free" once the free space is known, else "—".
std::string storageValue(const std::optional<DeviceVitals>& vitals);
// The used share for the storage bar (0 to 1): only with a capacity above
// 0 and a known free space.
std::optional<double> storageUsed(const std::optional<DeviceVitals>& vitals);
// Under the bar: "of <capacity>"; without a bar "Reading…" or
// "Not available" as for the battery.
std::string storageDetail(const std::optional<DeviceVitals>& vitals, bool readFailed);

// While not live: the issue's hint, the note that input can't reach the
// device yet, or the status message.
std::string warning(const DeviceSession& session);
// The issue whose fixing actions are offered: the status' own, or an
// unknown one carrying the message while the session is in trouble; none
// when only a reconnect is offered.
std::optional<DeviceIssue> actionsIssue(const DeviceSession& session);

// "None yet" before the first frame; "Just now" up to 1 second after it
// (and when the clock went back); else "<h>h <m>m <s>s ago" with the zero
// units left out.
std::string lastFrame(const std::optional<WallTime>& lastFrameAt, WallTime now);
// Whole seconds as hours, minutes and seconds with abbreviated units, the
// zero units left out ("1h 5s", "2s").
std::string duration(std::int64_t seconds);

}  // namespace MirrorStatusPopoverText
}  // namespace tolvane
