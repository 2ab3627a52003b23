/*
 * Bounds, shapes and checks what tools get from an engine, a host or a call's arguments. Two
 * helpers race an engine call against a timer, and the first to finish gives the answer: the tree
 * read does so with detached tasks and a once-only flag, the sensor query with child tasks and a
 * waiter. The lock query fans out over several devices and joins every answer before it returns.
 * The other helpers hold no state: they filter a tree's nodes, parse and check arguments, or build
 * lines of text.
 */
#include "toolbase/ToolHelpers.h"

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "devices/DeviceRecord.h"
#include "devices/SimulatorTypes.h"
#include "engine/DeviceEngine.h"
#include "foundation/Lock.h"
#include "foundation/Task.h"
#include "foundation/TextDisplay.h"
#include "foundation/TolvaneError.h"
#include "foundation/Waiter.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolConstants.h"
#include "xcode/DeviceCtl.h"

namespace tolvane::TolvaneTools {

namespace {

// Seconds as whole nanoseconds, held inside the range a duration can take.
std::chrono::nanoseconds wholeNanoseconds(double seconds) {
    // Written as a negated test so that NaN, like zero and negative limits, gives no wait at all.
    if (!(seconds > 0)) return std::chrono::nanoseconds(0);
    const double ns = seconds * 1e9;
    // The limit turns into 2^63 as a double, so whatever passes this test fits the cast below.
    // 1e10 seconds is 1e19 ns and is held at the maximum; 0.25 seconds becomes 250000000 ns.
    if (ns >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
        return std::chrono::nanoseconds::max();
    return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

// A coordinate cut toward zero; what is not finite is written as 0 and what
// does not fit is held at the ends of the range.
std::int64_t wholeCoordinate(double value) {
    if (!std::isfinite(value)) return 0;
    // 9.2e18 lies just under 2^63 (about 9.22e18), which keeps the final cast in range; casting a
    // larger double would be undefined. 12.9 gives 12 and -0.5 gives 0.
    if (value >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

std::string removingAll(std::string text, const std::string& piece) {
    // The search goes on from the place of the last removal. `piece` must not be empty: an empty
    // one would be found at the same place without end.
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) text.erase(at, piece.size());
    return text;
}

}  // namespace

void startTreeRead(std::function<void(TreeRead)> resume, std::shared_ptr<DeviceEngine> engine, double within) {
    struct Once {
        UnfairLock lock;
        bool done = false;
        std::function<void(TreeRead)> resume;
    };
    // Shared by both tasks through their copies of `offer`, because this function returns before
    // either of them has to be done.
    auto once = std::make_shared<Once>();
    once->resume = std::move(resume);
    // Only the first offer resumes; the flag is held just long enough to be
    // tested and set, never while the continuation runs.
    auto offer = [once](TreeRead outcome) {
        {
            std::lock_guard guard(once->lock);
            if (once->done) return;
            once->done = true;
        }
        // Only the winning offer gets this far, so the continuation can be moved out without the
        // lock.
        auto resumeOnce = std::move(once->resume);
        resumeOnce(std::move(outcome));
    };

    // Detached, so a hanging engine call holds up nobody; the captured pointer keeps the engine
    // alive until that call ends.
    Task<>::detached(
        [engine = std::move(engine), offer] {
            TreeRead outcome;
            try {
                auto tree = engine->accessibilityTree(true);
                // A stale tree ends the race at once as `late`, even when the time limit is still
                // far off.
                outcome = tree.isLikelyStale ? TreeRead::late() : TreeRead::tree(std::move(tree));
            } catch (...) {
                outcome = TreeRead::unavailable();
            }
            offer(std::move(outcome));
        },
        "tolvane.tree-read");
    // Nothing cancels this timer when the read wins: it sleeps out its limit and its offer is then
    // dropped.
    Task<>::detached(
        [offer, limit = wholeNanoseconds(within)] {
            try {
                this_task::sleep(limit);
            } catch (const CancellationError&) {
                return;
            }
            offer(TreeRead::late());
        },
        "tolvane.tree-timer");
}

TreeRead awaitTreeRead(std::shared_ptr<DeviceEngine> engine, double within) {
    Waiter<TreeRead> read;
    // The tasks don't end with a cancelled wait; their outcome then goes to the lambda's own copy
    // of the waiter.
    startTreeRead([read](TreeRead outcome) { read.resolve(std::move(outcome)); }, std::move(engine), within);
    return read.wait();
}

FieldMatches matchingFields(const std::string& query, const AccessibilityTree& tree, Size screen) {
    const auto wanted = AccessibilityTree::foldedForMatching(query);
    std::set<std::int64_t> covered;
    // With no keyboard on the screen the set stays empty and excludes nothing.
    if (auto keyboard = tree.keyboard(screen)) covered = tree.covered(*keyboard, screen);
    const bool screenKnown = screen.width > 0 && screen.height > 0;

    FieldMatches found;
    for (const auto& node : tree.nodes) {
        if (!textInputTypes().count(node.type) || !node.isEnabled) continue;
        const bool finitePoint =
            node.activationPoint && std::isfinite(node.activationPoint->x) && std::isfinite(node.activationPoint->y);
        // A field with neither a finite activation point nor a frame gives no place to tap, so it
        // is passed over.
        if (!finitePoint && !node.frame) continue;
        if (!node.pid && node.frame && screenKnown) {
            const auto& frame = *node.frame;
            if (!(frame.size.width > 0) || !(frame.size.height > 0)) continue;
            // At least one point must show in each direction, or the whole side when it is
            // shorter, with 0.01 allowed for rounding. On a screen 390 wide, a field 100 wide at x
            // 389 shows 1 and stays; at x 389.5 it shows 0.5, less than 0.99, and is skipped.
            const Rect on = frame.intersection(Rect(0, 0, screen.width, screen.height));
            if (on.isEmpty() || on.size.width < std::min(frame.size.width, 1.0) - 0.01 ||
                on.size.height < std::min(frame.size.height, 1.0) - 0.01)
                continue;
        }
        if (covered.count(node.index)) continue;
        // Flags rather than direct additions, so a field whose label and value both match is
        // listed once. An equal text also contains the query, which makes `equal` a subset of
        // `containing`, both in tree order.
        bool contains = false, equal = false;
        for (const auto* text : {&node.label, &node.placeholder, &node.value, &node.identifier}) {
            if (!*text) continue;
            const auto folded = AccessibilityTree::foldedForMatching(**text);
            if (folded.find(wanted) != std::string::npos) contains = true;
            if (folded == wanted) equal = true;
        }
        if (!contains) continue;
        found.containing.push_back(node);
        if (equal) found.equal.push_back(node);
    }
    return found;
}

TreeLookup treeLookup(const std::optional<AccessibilityTree>& reading, const std::string& query, Size screen,
                      const AccessibilityTree::MatchFilter& filter) {
    TreeLookup lookup;
    if (!reading) return lookup;
    lookup.matches = reading->matches(query, screen, filter);
    // Left unset, not empty, when no element is on the screen, so callers can tell that case from
    // elements that show no text.
    if (reading->hasElements(screen)) lookup.texts = reading->texts(screen);
    return lookup;
}

std::string wholePointText(Point point) {
    return fmt::format("({}, {})", wholeCoordinate(point.x), wholeCoordinate(point.y));
}

std::string matchLine(const MatchCandidate& candidate) {
    return fmt::format("  {} \"{}\" at {}", candidate.type, text::escapedForDisplay(candidate.label),
                       wholePointText(candidate.point));
}

std::optional<std::vector<double>> numbersArgument(const std::string& name, const nlohmann::json& arguments) {
    if (!arguments.is_object()) return std::nullopt;
    auto found = arguments.find(name);
    if (found == arguments.end() || !found->is_array()) return std::nullopt;
    std::vector<double> numbers;
    // Elements that aren't numbers are dropped without an error: [1, "a", 3, 4] gives three
    // numbers, which rectFrom refuses by count. An empty list gives an empty vector, not none, and
    // is refused there too.
    for (const auto& element : *found)
        if (element.is_number()) numbers.push_back(element.get<double>());
    return numbers;
}

std::optional<Rect> rectFrom(const std::string& name, const std::optional<std::vector<double>>& numbers) {
    if (!numbers) return std::nullopt;
    if (numbers->size() != 4) throw TolvaneError(name + " is 4 numbers: x, y, width, height");
    const auto& n = *numbers;
    // The negated tests refuse NaN as well. The origin isn't checked, so x and y may be negative.
    if (!(n[2] > 0) || !(n[3] > 0)) throw TolvaneError(name + "'s width and height must be more than 0");
    return Rect(n[0], n[1], n[2], n[3]);
}

void verifySetting(const std::string& setting, const std::optional<std::string>& asked,
                   const std::optional<std::string>& reported, const std::string& device) {
    // Comes first, so a missing report matters only when something was asked. The comparison below
    // is exact, including case.
    if (!asked) return;
    if (!reported)
        throw TolvaneError("Asked " + device + " for " + setting + " " + *asked + ", but " + setting +
                           " was not reported; the change couldn't be verified.");
    if (*reported != *asked)
        throw TolvaneError("Asked " + device + " for " + setting + " " + *asked + ", but it reports " + setting + " " +
                           *reported + ".");
}

std::string shownName(const DeviceRecord& device) { return text::escapedForDisplay(device.name); }

std::vector<std::string> deviceNames(const DeviceRecord& device) {
    std::vector<std::string> names;
    if (device.isAndroidPhone()) {
        auto marketing = device.marketingName();
        if (marketing) names.push_back(*marketing);
        if (device.productType) names.push_back(*device.productType);
        // Lets a phone sold as "Phone X 5G" be called "Phone X". A marketing name without " 5G"
        // goes in a second time unchanged, so the list can hold duplicates.
        if (marketing) names.push_back(removingAll(*marketing, " 5G"));
    }
    names.push_back(device.name);
    names.push_back(device.udid.text());
    if (auto serial = device.androidSerial()) names.push_back(*serial);
    return names;
}

std::string simulatorLine(const SimulatorInfo& simulator) {
    std::optional<SimulatorPlatform> platform;
    // The product family decides when it is known, then the runtime identifier; when neither gives
    // a platform, the line says iOS.
    if (simulator.productFamily) platform = simulatorPlatformFromProductFamily(*simulator.productFamily);
    if (!platform) platform = simulatorPlatformFromRuntimeIdentifier(simulator.runtimeIdentifier);
    const char* word = "iOS";
    switch (platform.value_or(SimulatorPlatform::iOS)) {
        case SimulatorPlatform::iOS: word = "iOS"; break;
        case SimulatorPlatform::watchOS: word = "watchOS"; break;
        case SimulatorPlatform::tvOS: word = "tvOS"; break;
        case SimulatorPlatform::visionOS: word = "visionOS"; break;
    }
    return fmt::format("{} ({} {}, udid {})", simulator.name, word, simulator.osVersion.value_or("?"),
                       simulator.udid.text());
}

std::string withWhatEnded(std::string text, const std::vector<std::string>& ended) {
    for (const auto& ending : ended) text += "\n" + ending;
    return text;
}

// A device's lock may take a while to ask, so the devices are asked side by
// side: each real device but the last on a thread of its own, and on the
// caller's thread the last one and the simulators and emulators, which
// answer from what the host holds. A thread started for every call would
// have the agents calling at once each wait its turn at the start of
// threads, which the process does one at a time.
std::set<std::string> lockedUDIDs(const std::vector<DeviceRecord>& devices, AgentHost& host) {
    std::vector<std::size_t> here, beside;
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (!devices[i].isVirtual()) beside.push_back(i);
    // For real A, simulator B and real C, `beside` starts as A, C; C moves here and B follows, so
    // only A gets a thread. A single real device needs none.
    if (!beside.empty()) {
        here.push_back(beside.back());
        beside.pop_back();
    }
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (devices[i].isVirtual()) here.push_back(i);
    std::vector<Task<bool>> asks;
    asks.reserve(beside.size());
    // These tasks hold references to `devices` and `host`, so each must have ended before this
    // function returns.
    for (const auto i : beside)
        asks.push_back(Task<bool>::child(
            [&host, &device = devices[i]] { return host.recentLockState(device).value_or(false); },
            "tolvane.locked"));
    // An ask that fails tells nothing; a cancelled call ends every ask first.
    const auto answer = [&](const auto& ask) {
        try {
            return ask();
        } catch (const CancellationError&) {
            // All are cancelled before any is waited for, so they wind down together; leaving
            // without the waits could let a task use references that are gone.
            for (const auto& other : asks) other.cancel();
            for (const auto& other : asks) other.wait();
            throw;
        } catch (...) {
            return false;
        }
    };
    std::set<std::string> locked;
    for (const auto i : here)
        if (answer([&] { return host.recentLockState(devices[i]).value_or(false); }))
            locked.insert(devices[i].udid.text());
    // `asks` and `beside` run in step: task k asked about the device at index beside[k].
    for (std::size_t k = 0; k < asks.size(); ++k)
        if (answer([&] { return asks[k].value(); })) locked.insert(devices[beside[k]].udid.text());
    return locked;
}

std::optional<SensorUsage> sensorUsage(const std::string& bundleID, std::shared_ptr<DeviceEngine> engine) {
    Waiter<std::optional<SensorUsage>> first;
    auto asking = Task<>::child(
        [first, bundleID, engine = std::move(engine)] {
            const auto usage = [&]() -> std::optional<SensorUsage> {
                try {
                    if (auto table = engine->sensorUsage({bundleID})) {
                        auto found = table->find(bundleID);
                        if (found != table->end()) return found->second;
                    }
                } catch (...) {
                }
                return std::nullopt;
            }();
            // Reached after a failure or a missing entry too, so those answer with none at once
            // instead of using up the 3 seconds.
            first.resolve(usage);
        },
        "tolvane.sensor-usage");
    auto timer = Task<>::child(
        [first] {
            try {
                this_task::sleep(std::chrono::seconds(3));
            } catch (const CancellationError&) {
                return;
            }
            first.resolve(std::nullopt);
        },
        "tolvane.sensor-timer");
    // Cancels both tasks on every way out, also when the wait throws. It doesn't wait for them
    // itself, and it is declared after them so that its references are still valid when it runs.
    struct CancelBoth {
        Task<>& a;
        Task<>& b;
        ~CancelBoth() {
            a.cancel();
            b.cancel();
        }
    } cancelBoth{asking, timer};
    return first.wait();
}

const std::vector<DeviceCtl::AppInfo>& InstalledApps::value() const {
    // Throws on every call while an error is kept, so a failed fetch can't pass for an empty list.
    if (error) std::rethrow_exception(error);
    return apps;
}

std::optional<InstalledApps> installedAppsIfNamed(const std::string& name, DeviceEngine& engine) {
    if (name.empty()) return std::nullopt;
    InstalledApps result;
    try {
        result.apps = engine.listApps();
    } catch (...) {
        // Keeps any failure, cancellation included, so it surfaces where the caller reads value()
        // and not in the side task.
        result.error = std::current_exception();
    }
    return result;
}

}  // namespace tolvane::TolvaneTools
