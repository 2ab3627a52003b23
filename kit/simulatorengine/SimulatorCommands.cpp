/*
 * Runs small commands inside a simulator through simctl and reads their answers, and holds helpers
 * that compare an app's size with the screen and look up executables. Failures of simctl pass
 * through to the caller, while an answer that can't be understood gives nothing.
 */
#include "simulatorengine/SimulatorCommands.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "devicedata/LaunchctlProcesses.h"
#include "foundation/Text.h"
#include "platform/ProcessList.h"
#include "simulator/Simctl.h"

namespace tolvane::SimulatorCommands {

std::vector<DeviceProcess> processes(const std::string& udid) {
    const auto output = Simctl::run({"spawn", udid, "launchctl", "list"}, 30);
    return processesFromLaunchctl(text::fromBytesLossy(output.stdout));
}

void postNotification(const std::string& udid, const std::string& name) {
    Simctl::run({"spawn", udid, "notifyutil", "-p", name}, 15);
}

std::optional<std::uint64_t> notificationState(const std::string& udid, const std::string& name, double timeout) {
    const auto output = Simctl::run({"spawn", udid, "notifyutil", "-g", name}, timeout);
    // "<name> <state>" on one line.
    const auto line = text::trimmed(text::fromBytesLossy(output.stdout));
    // Splitting at the last blank keeps a name that has blanks itself in one piece.
    const auto blank = line.rfind(' ');
    if (blank == std::string::npos || line.substr(0, blank) != name) return std::nullopt;
    const auto state = line.substr(blank + 1);
    // stoull alone would accept "-1" and wrap it to a huge number, or stop quietly at the "x" of
    // "5x".
    if (state.empty() || !std::all_of(state.begin(), state.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    try {
        return std::stoull(state);
    } catch (const std::out_of_range&) {
        // All digits, yet above 18446744073709551615, the largest 64-bit value.
        return std::nullopt;
    }
}

std::optional<Size> mismatchedAppSize(const std::vector<AccessibilityTree::Node>& nodes, Size screen) {
    // Written as a negation so that a NaN width is turned away too.
    if (!(screen.width > 0)) return std::nullopt;
    const auto app = std::find_if(nodes.begin(), nodes.end(), [](const auto& node) { return node.isApplication(); });
    if (app == nodes.end() || !app->frame) return std::nullopt;
    const Rect& frame = *app->frame;
    if (frame.origin.x != 0 || frame.origin.y != 0 || !(frame.size.width > 0) || !(frame.size.height > 0))
        return std::nullopt;
    const auto near = [](double a, double b) { return std::abs(a - b) <= 2; };
    if (near(frame.size.width, screen.width) && near(frame.size.height, screen.height)) return std::nullopt;
    // Turned sideways, a frame of 852 × 393 fits a screen of 393 × 852; one of 320 × 568 fits
    // neither way and is returned.
    if (near(frame.size.width, screen.height) && near(frame.size.height, screen.width)) return std::nullopt;
    return frame.size;
}

std::optional<std::string> executablePath(std::int64_t pid, const ProcessList& processes) {
    // Checked before the cast, which could otherwise turn a large number into another process's
    // id.
    if (pid <= 0 || pid > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    const auto path = processes.executablePath(static_cast<std::int32_t>(pid));
    if (!path || path->empty()) return std::nullopt;
    // Keeps what comes before the first NUL, or the whole path when there is none.
    return privatePath(path->substr(0, path->find('\0')));
}

std::string privatePath(const std::string& path) {
    // The closing slash keeps "/variable" from matching. A path that already begins with
    // "/private" matches none, so a second call changes nothing.
    for (const char* folder : {"/var/", "/tmp/", "/etc/"})
        if (path.starts_with(folder)) return "/private" + path;
    return path;
}

}  // namespace tolvane::SimulatorCommands
