#pragma once
// Small pieces of tool code that several agent tools share: reading the
// accessibility tree within a time limit, formatting candidate elements,
// reading rectangle arguments, checking that a changed setting took effect,
// the names a device may be called by, a one-line simulator description, an
// app's sensor use within a time limit, and the installed-app list fetched
// beside other work.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "accessibility/AccessibilityTree.h"
#include "engine/SensorUsage.h"
#include "foundation/Geometry.h"

namespace tolvane {

class AgentHost;
class DeviceEngine;
struct DeviceRecord;
struct SimulatorInfo;
namespace DeviceCtl {
struct AppInfo;
}

namespace TolvaneTools {

// The outcome of a tree read.
struct TreeRead {
    enum class Kind {
        tree,         // a usable reading; `reading` holds it
        late,         // no usable reading in time
        unavailable,  // the engine failed
    };
    Kind kind = Kind::late;
    std::optional<AccessibilityTree> reading;

    static TreeRead tree(AccessibilityTree reading) { return {Kind::tree, std::move(reading)}; }
    static TreeRead late() { return {Kind::late, std::nullopt}; }
    static TreeRead unavailable() { return {Kind::unavailable, std::nullopt}; }
};

// Asks the engine for its current tree and returns at once; `resume` is
// called exactly once, on another thread, with the tree, or with `late` when
// `within` seconds pass first (or the tree is marked likely stale), or with
// `unavailable` when the engine fails. The slower of the two never blocks the
// answer: it runs to its end and its outcome is dropped.
void startTreeRead(std::function<void(TreeRead)> resume, std::shared_ptr<DeviceEngine> engine, double within);

// The same race, waited for: the fresh tree, `late` or `unavailable`. A
// cancelled wait throws CancellationError.
TreeRead awaitTreeRead(std::shared_ptr<DeviceEngine> engine, double within);

// The text fields a query names: those with a label, placeholder, value or
// identifier that contains the query (after folding case and diacritics),
// and of those the ones with a text equal to it. Disabled fields, fields the
// on-screen keyboard covers and fields without a process that lie off the
// screen are never found.
struct FieldMatches {
    std::vector<AccessibilityTree::Node> containing;
    std::vector<AccessibilityTree::Node> equal;
};
FieldMatches matchingFields(const std::string& query, const AccessibilityTree& tree, Size screen);

// What a text names in a reading: the matching elements and, when the
// reading has elements on the screen, the texts it shows. No reading: no
// matches and no texts.
struct TreeLookup {
    std::vector<AccessibilityTree::Node> matches;
    std::optional<std::vector<std::string>> texts;
};
TreeLookup treeLookup(const std::optional<AccessibilityTree>& reading, const std::string& query, Size screen,
                      const AccessibilityTree::MatchFilter& filter);

// One element of a listing of candidates: its type, its label and the point
// to tap, in screen points.
struct MatchCandidate {
    std::string type;
    std::string label;
    Point point;
};

// A point in screen points as answers give it, "(12, 40)": each coordinate
// cut toward zero.
std::string wholePointText(Point point);

// `  Button "OK" at (12, 40)`; coordinates cut toward zero.
std::string matchLine(const MatchCandidate& candidate);

// The numbers of the argument `name` when it is a list; none when it is
// absent or not a list.
std::optional<std::vector<double>> numbersArgument(const std::string& name, const nlohmann::json& arguments);
// Those numbers as a rectangle [x, y, width, height], `name` being the
// argument they came in; none for none. Throws TolvaneError when they are
// not exactly four or the size is not positive.
std::optional<Rect> rectFrom(const std::string& name, const std::optional<std::vector<double>>& numbers);

// Throws TolvaneError when the device reports a setting other than the one
// asked for, or reports nothing for it. Nothing asked: nothing to check.
void verifySetting(const std::string& setting, const std::optional<std::string>& asked,
                   const std::optional<std::string>& reported, const std::string& device);

// The names an agent may call the device by, in the order they are tried.
std::vector<std::string> deviceNames(const DeviceRecord& device);
// The device's name as an answer quotes it: written out, so that a line
// break or a direction control in it neither starts a line that reads like
// another value nor turns the words around it.
std::string shownName(const DeviceRecord& device);

// `iPhone 17 (iOS 26.1, udid 1234-…)`.
std::string simulatorLine(const SimulatorInfo& simulator);

// An answer's text, then what else the call ended (a recording: whose, and
// where its movie is; how a recording ended before its stop), each on a
// line of its own.
std::string withWhatEnded(std::string text, const std::vector<std::string>& ended);

// The UDIDs of the devices the host reports locked. The host is asked about
// every device at once; false and unknown answers add nothing.
std::set<std::string> lockedUDIDs(const std::vector<DeviceRecord>& devices, AgentHost& host);

// Whether the app uses the camera or the microphone, as far as the engine can
// tell within 3 seconds; none when it cannot, fails or is too slow. A slow
// engine call is left to finish on its own.
std::optional<SensorUsage> sensorUsage(const std::string& bundleID, std::shared_ptr<DeviceEngine> engine);

// The engine's installed-app list or the error it failed with.
struct InstalledApps {
    std::vector<DeviceCtl::AppInfo> apps;
    std::exception_ptr error;

    // The list, or the failure rethrown.
    const std::vector<DeviceCtl::AppInfo>& value() const;
};

// Nothing when `name` is empty; otherwise the engine's installed-app list,
// kept as a success or a failure. Meant to run as a side task that the caller
// reads later.
std::optional<InstalledApps> installedAppsIfNamed(const std::string& name, DeviceEngine& engine);

}  // namespace TolvaneTools
}  // namespace tolvane
