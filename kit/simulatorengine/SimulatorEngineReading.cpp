// Reading a simulator's screen: its size in points, the accessibility tree
// the simulator reports (with the Display Zoom check that keeps the
// engine's point geometry in step and the check for something drawn over
// the elements), the warm-up, and the picture-based settle of a headset.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/TextRecognizer.h"
#include "foundation/Clock.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "media/PictureGrid.h"
#include "mirror/SampleBufferSurface.h"
#include "simulator/SimulatorAccessibilityTree.h"
#include "simulator/SimulatorBackend.h"
#include "simulatorengine/SimulatorEngine.h"

namespace tolvane {

namespace {

// How many places the cover check looks for ink at.
constexpr std::int64_t coverProbes = 40;

// The slack is two points either way, ends included: 390 against 392 matches, 390 against 393
// doesn't.
bool within2(double a, double b) {
    return std::abs(a - b) <= 2;
}

// Whether a picture moved on from an earlier one: a significant change, or
// two grids that can't be compared (one missing, another size).
bool moved(const std::optional<PictureGrid>& earlier, const std::optional<PictureGrid>& later) {
    // The two tests for a missing grid come first because the comparison dereferences both. Two
    // missing grids count as moved too, so settleByPicture() finds no quiet without a picture and
    // waits until its deadline.
    return !earlier || !later || later->changes(*earlier);
}

// Fractions are cut off, not rounded: 390.9 reads as 390. Only the log line of the zoom check uses
// this text.
std::string wholePoints(Size size) {
    return std::to_string(static_cast<std::int64_t>(size.width)) + "x" +
           std::to_string(static_cast<std::int64_t>(size.height));
}

}  // namespace

Size SimulatorEngine::screenSize() {
    // A width of zero stands for a size not known yet. Methods that can go on without one call
    // screenPointSize() and test the width themselves; this one throws instead of handing out an
    // empty size.
    const Size size = screenPointSize();
    if (size.width > 0) return size;
    throw TolvaneError(AgentText("No picture from " + device_.name + " yet"));
}

std::vector<UIElementInfo> SimulatorEngine::elements() {
    settle();
    auto picture = video_->snapshot();
    if (!picture) throw TolvaneError(AgentText("No picture from " + device_.name + " yet"));
    // The element list is text recognised in the picture, never the tree.
    return TextRecognizer::ofDevice(device_.udid.text())
        .elements(std::move(picture), screenPointSize(), false, {});
}

// ---- The accessibility tree -------------------------------------------------------

AccessibilityTree SimulatorEngine::readAccessibilityTree(bool noteFailure) {
    // This is refused before the backend is asked, and the refusal isn't kept in
    // accessibilityFailure_.
    if (platform_ == SimulatorPlatform::visionOS)
        throw TolvaneError(AgentText(std::string(
            "visionOS places its elements in 3D, not on the picture: its screen is read with OCR")));
    const bool isTV = platform_ == SimulatorPlatform::tvOS;
    const double started = hostMediaTime();
    SimulatorAccessibility::Reading reading;
    double askedAt = 0;
    for (;;) {
        // Stamped again for each attempt and before asking, because the tree carries this time. A
        // frame that arrives while the reading is under way is then later than the tree, and
        // accessibilityTree() won't serve that tree from the cache.
        askedAt = hostMediaTime();
        try {
            reading = backend_->readAccessibility(device_.udid.text());
            break;
        } catch (const SimulatorAccessibility::Failure& failure) {
            // Only a simulator without an app is asked again. The ten seconds are checked after a
            // failure, not during a read: one that fails at 9.8 s still gets another try at about
            // 10.3 s, and a failure there is final.
            const bool retry = failure.kind() == SimulatorAccessibility::Failure::Kind::noApplication &&
                               hostMediaTime() < started + 10 && !this_task::isCancelled();
            if (!retry) {
                const double at = hostMediaTime();
                // A failure kept here makes accessibilityTree() throw it again for up to 30 s
                // without asking the simulator, unless an input came after it. Background reads
                // pass false so that their failure doesn't answer for a later caller.
                if (noteFailure) lock_.around([&] { accessibilityFailure_ = std::pair(failure, at); });
                throw TolvaneError(AgentText(failure.message(device_.name)));
            }
        }
        // The simulator shows no app yet; a cancelled task stops waiting for one.
        this_task::sleep(std::chrono::milliseconds(500));
    }

    Size size = screenPointSize();
    // One number per successful reading, not per build: the tree built again after a zoom change
    // keeps it, and a reading that failed uses none up.
    const std::uint64_t generation = lock_.around([&] { return ++treeGeneration_; });
    auto build = [&](Size screen) {
        return tolvane::accessibilityTree(reading, generation,
                                          screen.width > 0 ? std::optional<Size>(screen) : std::nullopt,
                                          askedAt, isTV);
    };
    AccessibilityTree tree = build(size);

    if (platform_ == SimulatorPlatform::iOS) {
        const auto application =
            std::find_if(tree.nodes.begin(), tree.nodes.end(),
                         [](const AccessibilityTree::Node& node) { return node.isApplication(); });
        if (application != tree.nodes.end() && application->frame) {
            const Rect frame = *application->frame;
            const Size app = frame.size;
            const bool atOrigin =
                frame.origin.x == 0 && frame.origin.y == 0 && app.width > 0 && app.height > 0;
            // Either way round counts, since the app and the mirror may differ by a quarter turn:
            // 844x390 matches 390x844. An app of 320x693 on a mirror of 375x812 matches neither
            // way and leads to the zoom check.
            const bool matches = (within2(app.width, size.width) && within2(app.height, size.height)) ||
                                 (within2(app.width, size.height) && within2(app.height, size.width));
            // The zoom check stands last in the condition because calling it can use up its
            // five-second turn and ask the backend. When it reports a change, the same reading is
            // built again with the corrected size, without asking the simulator twice.
            if (atOrigin && size.width > 0 && !matches && checkDisplayZoom(app, size)) {
                size = screenPointSize();
                tree = build(size);
            }
        }
    }

    if (!isTV) {
        // Without a size from the mirror, the application's own size from the tree serves for the
        // probes. If neither is known, the cover check is left out.
        const std::optional<Size> screen =
            size.width > 0 ? std::optional<Size>(size) : tree.applicationSize();
        if (screen) {
            // A panel's tree is upright while the picture turns with the
            // interface: each probe goes where a touch of its element would.
            const auto turns = orientationTurns();
            const auto place = [&](const Rect& frame) { return tree.pictureRect(frame, turns, *screen); };
            const auto drawn = video_->drawsInk(tree.inkProbes(*screen, coverProbes, place), *screen);
            tree.isCovered = drawn && AccessibilityTree::isCoveredGiven(*drawn);
        }
    }

    lock_.around([&] {
        // Readings can overlap, as when one runs in the background during a settle. An older one
        // that finishes last must not replace the newer tree, though its caller still gets it.
        if (!accessibility_ || tree.asOf > accessibility_->asOf) accessibility_ = tree;
        accessibilityFailure_.reset();
    });
    return tree;
}

bool SimulatorEngine::checkDisplayZoom(Size treeSize, Size mirrorSize) {
    const double now = hostMediaTime();
    const bool due = lock_.around([&] {
        // The turn is claimed under the lock before the backend is asked, so two readers at once
        // don't both ask. A failed request uses it up too: after a check at 100 s, a mismatch at
        // 104 s returns false and one at 105 s asks again.
        if (now - displayReadAt_ < 5) return false;
        displayReadAt_ = now;
        return true;
    });
    if (!due) return false;
    SimulatorDisplayInfo info;
    try {
        info = backend_->displayInfo();
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
    const bool changed = lock_.around([&] {
        const bool zoomChanged = info.zoomedPoints != zoomedPoints_;
        const bool scaleChanged = !zoomChanged && info.pointScale && info.pointScale != pointScale_;
        // A missing scale keeps the former one, while missing zoomed points clear theirs, because
        // their absence means that no zoom applies.
        if (info.pointScale) pointScale_ = info.pointScale;
        zoomedPoints_ = info.zoomedPoints;
        return zoomChanged || scaleChanged;
    });
    if (changed) {
        const std::string what = info.zoomedPoints ? "drawn in " + wholePoints(*info.zoomedPoints) +
                                                         " pt (Display Zoom, or a mini)"
                                                   : std::string("no Display Zoom");
        Log::info(tag() + " display: " + what + " (the tree's screen was " + wholePoints(treeSize) +
                  " pt, the mirror's " + wholePoints(mirrorSize) + ")");
    }
    return changed;
}

std::optional<AccessibilityTree> SimulatorEngine::newerAccessibilityTree(const AccessibilityTree& than,
                                                                         double within) {
    if (platform_ != SimulatorPlatform::iOS || isStopped()) return std::nullopt;
    // This is a pause before the read, not a limit on it: 1 gives 0.15 s, 0.05 stays, and a
    // negative value gives none. The read may still take its full time with retries.
    sleep(std::min(std::max(within, 0.0), 0.15));
    try {
        auto tree = readAccessibilityTree();
        if (tree.asOf > than.asOf) return tree;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::uint64_t SimulatorEngine::treeGeneration() const {
    return lock_.around([&] { return treeGeneration_; });
}

void SimulatorEngine::prepareAccessibility() {
    if (platform_ == SimulatorPlatform::visionOS) return;
    const bool start = lock_.around([&] {
        // Testing and setting the flag under one lock keeps two callers from both starting a
        // warm-up. A tree or a failure already held makes it needless.
        if (preparingAccessibility_ || accessibility_ || accessibilityFailure_) return false;
        preparingAccessibility_ = true;
        return true;
    });
    if (!start) return;
    Task<void>::spawn(
        [self = shared_from_this()] {
            // Swallowing every exception lets the line that clears the flag run. The captured
            // shared pointer keeps the engine alive until then.
            try {
                self->accessibilityTree(false);
            } catch (...) {
            }
            self->lock_.around([&] { self->preparingAccessibility_ = false; });
        },
        "tolvane.simulator.accessibility-warm-up");
}

// ---- The settle of a headset --------------------------------------------------------

void SimulatorEngine::settleByPicture() {
    const double last = lock_.around([&] { return lastInput_; });
    // With an input at 10 s and a still picture, the wait ends at about 10.6 s; a picture that
    // keeps changing holds it until about 11.5 s.
    const double deadline = last + 1.5;
    if (hostMediaTime() >= deadline) return;
    auto reference = video_->pictureGrid();
    double changedAt = hostMediaTime();
    sleep(0.1);
    for (;;) {
        const auto grid = video_->pictureGrid();
        const double now = hostMediaTime();
        // The reference moves only on a significant change, so a slow drift adds up against it
        // instead of vanishing between neighbouring grids.
        if (moved(reference, grid)) {
            reference = grid;
            changedAt = now;
        } else if (now - changedAt >= 0.2 && now - last >= 0.6) {
            return;
        }
        if (hostMediaTime() >= deadline) return;
        sleep(0.1);
    }
}

// ---- A watched action ------------------------------------------------------------------

bool SimulatorEngine::performWatched(bool keepPanels, double wait, const std::function<void()>& action) {
    settle();
    noteInput(false, keepPanels);
    const bool headset = platform_ == SimulatorPlatform::visionOS;
    const auto before = headset ? video_->pictureGrid() : std::nullopt;
    // Taken before the action, so a frame drawn while it still runs counts as its change. The
    // settle above keeps earlier movement from being mistaken for it.
    const double started = hostMediaTime();
    action();
    // The wait counts from the action's end: a slow action (a launch on a
    // busy machine) still leaves its frame the whole wait to arrive.
    const double acted = hostMediaTime();

    bool changed = false;
    if (!headset) {
        // The headset's picture is redrawn all the time; elsewhere a frame
        // arrives only when something changed.
        for (;;) {
            const double now = hostMediaTime();
            const double last = video_->lastFrame();
            const bool after = last > started;
            changed = after;
            // With a wait of 2 and an action that ended at 10 s, no frame at all gives false at 12
            // s, a single frame at 11.9 s gives true at about 12.2 s, and endless drawing is cut
            // off at 14 s, also with true.
            if (after && now - last >= 0.3) break;
            if (!after && now - acted >= wait) break;
            if (now >= acted + wait + 2) break;
            sleep(0.05);
        }
    } else {
        const double ended = hostMediaTime();
        while (hostMediaTime() < ended + wait) {
            sleep(0.1);
            if (moved(before, video_->pictureGrid())) {
                changed = true;
                break;
            }
        }
    }
    noteInput(false, keepPanels);
    // The headset's loop stops at the first difference, so the quiet is waited for here. The other
    // loop has already waited for it.
    if (headset) settleByPicture();
    return changed;
}

}  // namespace tolvane
