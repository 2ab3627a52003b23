/*
 * Turns a label into a tap target, corrects where in the field the tap lands, and checks after the
 * tap that the cursor really left the field that had it. A target carries its node, the reading
 * that node came from and the tap point in that reading's coordinates, and these three have to
 * stay in step because the later stages compute from them. In fill the order is
 * labelledFieldTarget (or another resolver), aimAtField, the tap, then confirmFieldFocus, which
 * polls through waitForFocusToMove and may tap once more by way of retarget. Targets made from a
 * line of recognised text have no node, so aiming and the focus check hand them back unchanged.
 */
#include "typingtools/FieldFocus.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Clock.h"
#include "foundation/Task.h"
#include "foundation/Regex.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "screentools/PositionTexts.h"
#include "screentools/TextLookup.h"
#include "toolbase/ToolConstants.h"
#include "toolbase/ToolHelpers.h"
#include "typing/KeyboardRouting.h"
#include "typingtools/TypedField.h"

namespace tolvane::TolvaneTools {

namespace {

using Node = AccessibilityTree::Node;

// Ends both ambiguity refusals of labelledFieldTarget, whether the rivals are elements or lines of
// text.
const char* const fieldChoiceHint = "Give fill the field's ref from list_elements, or its x/y";

// How long newer readings are awaited for the focus to move, per tap.
constexpr std::chrono::milliseconds focusMoveWait(1500);
// Seconds a reading of the screen may take.
constexpr double focusTreeWithin = 3;
// The smallest visible part of a field, each way, worth aiming into.
constexpr double aimableSide = 8;

bool isTextField(const Node& node) { return textInputTypes().count(node.type) > 0; }

// The screen a reading's coordinates cover: its own size, else the engine's.
Size readingScreen(const AccessibilityTree& tree, Size engineSize) { return tree.screenSize().value_or(engineSize); }

// The part of a text field's frame on the screen, when it is large enough
// to aim a tap into.
std::optional<Rect> aimablePart(const Node& node, Size screen) {
    if (!isTextField(node) || !node.frame) return std::nullopt;
    const Rect visible = node.frame->intersection(Rect(0, 0, screen.width, screen.height));
    // The size is that of the part on the screen, not of the whole frame: a field 40 high with
    // only 6 showing is refused. The negated comparisons also refuse a NaN size.
    if (visible.isEmpty() || !(visible.width() >= aimableSide) || !(visible.height() >= aimableSide))
        return std::nullopt;
    return visible;
}

// Shifts under one unit both ways count as the same point, so (100, 200) to (100.4, 200.9) is no
// move.
bool movesAPoint(Point from, Point to) { return std::fabs(to.x - from.x) >= 1 || std::fabs(to.y - from.y) >= 1; }

// The first present text of a node among its label, placeholder, value and
// identifier (in the order given), else the fallback.
std::string firstText(std::initializer_list<const std::optional<std::string>*> texts, const std::string& fallback) {
    // A text that is present but empty still counts and ends the search.
    for (const auto* text : texts)
        if (*text) return **text;
    return fallback;
}

Target singleNodeTarget(const Node& node, Point tapPoint, const AccessibilityTree& tree, Size engineSize,
                        const std::string& label, const DeviceEngine& engine) {
    Target target;
    // The point to tap is converted for the engine's screen and orientation, while treePoint below
    // keeps the reading's own coordinates so that the target can be aimed again later.
    target.point = tree.touchPoint(tapPoint, engine.orientationTurns(), engineSize);
    target.description = node.type + " " +
                         quotedText(firstText({&node.label, &node.placeholder, &node.identifier}, label)) + " at " +
                         wholePointText(tapPoint);
    target.trace = elementTrace(node, tapPoint, tree, target.point, engine.orientationTurns(), engineSize);
    target.node = node;
    target.tree = tree;
    target.treePoint = tapPoint;
    return target;
}

Target lineTarget(const UIElementInfo& line, Size engineSize, const DeviceEngine& engine) {
    const Point centre = line.center();
    Target target;
    // The centre becomes a fraction of the screen: (100, 200) on a 400 by 800 screen gives (0.25,
    // 0.25).
    target.point = {centre.x / engineSize.width, centre.y / engineSize.height};
    target.description = quotedText(line.label) + " at " + wholePointText(centre);
    target.trace = ocrTargetText(centre.x, centre.y, target.point, engine.orientationTurns(), engineSize);
    return target;
}

// The target field as a reading shows it, and the other text field that
// still has the focus there; none when the focus left them (or the target
// can't be found).
std::optional<StuckFocus> focusStuckIn(const AccessibilityTree& reading, const std::vector<Node>& from,
                                       const Node& to) {
    const auto field = reading.counterpart(to, false);
    // A target that is missing or already focused can't be called stuck, so the search for the old
    // holder of the focus ends here.
    if (!field || field->isFocused) return std::nullopt;
    for (const auto& had : from) {
        const auto now = reading.counterpart(had, false);
        if (now && now->isFocused && isTextField(*now) && now->index != field->index)
            return StuckFocus{*field, *now, reading};
    }
    return std::nullopt;
}

std::string focusLogPrefix(const DeviceRecord& device) { return "[" + device.logTag() + "] MCP fill: "; }

}  // namespace

Target labelledFieldTarget(const std::string& label, DeviceEngine& engine) {
    const Lookup lookup = lookUp(label, engine, AccessibilityTree::MatchFilter{});
    const Size engineSize = engine.screenSize();

    if (lookup.tree) {
        const Size screen = readingScreen(*lookup.tree, engineSize);
        // A large reading is searched off the calling thread, on copies.
        const auto fields = Task<FieldMatches>::detached(
                                [label, tree = *lookup.tree, screen] { return matchingFields(label, tree, screen); },
                                "tolvane.field-search")
                                .value();
        // A single exact match beats any number of partial ones. With none or several exact
        // matches the partial ones are taken, and the look-up's own matches count only when no
        // field contains the label.
        const std::vector<Node>& candidates = fields.equal.size() == 1  ? fields.equal
                                              : !fields.containing.empty() ? fields.containing
                                                                           : lookup.treeMatches;
        if (candidates.size() == 1) {
            if (const auto point = candidates.front().tapPoint())
                return singleNodeTarget(candidates.front(), *point, *lookup.tree, engineSize, label, engine);
        }
        if (!candidates.empty()) {
            std::vector<MatchCandidate> rows;
            for (const auto& node : candidates) {
                rows.push_back({node.type,
                                firstText({&node.label, &node.placeholder, &node.value, &node.identifier}, label),
                                node.tapPoint().value_or(Point{})});
            }
            throw uniqueMatch(label, rows, fieldChoiceHint);
        }
    }

    // Reached only when the reading gave no candidate at all; one or more elements that match have
    // returned or thrown above.
    const auto& lines = lookup.textMatches;
    if (lines.empty()) {
        throw TolvaneError("Couldn't find a field \"" + label + "\" on screen. Call list_elements to see what is there.");
    }
    if (lines.size() == 1) return lineTarget(lines.front(), engineSize, engine);
    std::vector<MatchCandidate> rows;
    for (const auto& line : lines) rows.push_back({"Text", line.label, line.center()});
    throw uniqueMatch(label, rows, fieldChoiceHint);
}

Target aimAtField(const Target& target, DeviceEngine& engine) {
    if (!target.node || !target.tree || !target.treePoint) return target;
    const Size engineSize = engine.screenSize();
    const Size screen = readingScreen(*target.tree, engineSize);
    const auto visible = aimablePart(*target.node, screen);
    if (!visible) return target;

    const Point old = *target.treePoint;
    // With a visible part from y 100 to 180 the middle is 140 and the tolerance 20: a tap at 125
    // stays, one at 115 moves to 140.
    if (!(std::fabs(old.y - visible->midY()) > visible->height() / 4)) return target;
    // Only the height is corrected; x is kept, or brought to the nearest edge of the visible part.
    // The clamp needs ordered bounds, which aimablePart's minimum size guarantees.
    const Point aimed{std::clamp(old.x, visible->minX(), visible->maxX()), visible->midY()};
    // A middle under the on-screen keyboard would send the tap to a key, so the old point is kept.
    if (!movesAPoint(old, aimed) || target.tree->keyboardCovers(*target.node, aimed, screen)) return target;
    return retarget(target, aimed, *target.tree, engineSize, engine);
}

Target retarget(const Target& target, Point at, const AccessibilityTree& tree, Size engineSize,
                const DeviceEngine& engine) {
    // Matches only the coordinates at the very end, such as " at (120, -4)", so similar words
    // inside a quoted label survive. The pattern has to follow the format of wholePointText; a
    // description without such an ending is left as it was.
    thread_local const text::Regex placeEnding(" at \\(-?\\d+, -?\\d+\\)$");
    Target aimed = target;
    aimed.point = tree.touchPoint(at, engine.orientationTurns(), engineSize);
    if (const auto ending = placeEnding.firstMatch(target.description))
        aimed.description = target.description.substr(0, ending->begin) + " at " + wholePointText(at);
    if (target.node)
        aimed.trace = elementTrace(*target.node, at, tree, aimed.point, engine.orientationTurns(), engineSize);
    // The reading and the point are replaced together, since the point means nothing in another
    // reading's coordinates.
    aimed.tree = tree;
    aimed.treePoint = at;
    return aimed;
}

std::optional<StuckFocus> waitForFocusToMove(const std::vector<Node>& from, const Node& to,
                                             const std::shared_ptr<DeviceEngine>& engine) {
    const auto clock = Clock::shared();
    // The clock starts before the first reading, so the time that takes is part of the wait. If it
    // uses up the 1.5 seconds, the loop is skipped and the first reading alone decides.
    const auto deadline = deadlineAfter(clock->monotonic(), focusMoveWait);

    const TreeRead read = awaitTreeRead(engine, focusTreeWithin);
    if (read.kind != TreeRead::Kind::tree || !read.reading) return std::nullopt;
    auto stuck = focusStuckIn(*read.reading, from, to);
    while (stuck && clock->monotonic() < deadline && !this_task::isCancelled()) {
        const double left = std::chrono::duration<double>(deadline - clock->monotonic()).count();
        // The last reading seen is the baseline for a newer one, which is why stuck is replaced on
        // each round below.
        auto newer = engine->newerAccessibilityTree(stuck->reading, left);
        if (!newer) break;
        auto still = focusStuckIn(*newer, from, to);
        if (!still) return std::nullopt;
        stuck = std::move(still);
    }
    return stuck;
}

Target confirmFieldFocus(const Target& target, const DeviceRecord& device,
                         const std::shared_ptr<DeviceEngine>& engine) {
    // Whatever fails one of these conditions goes on to typing without a focus check.
    if (!target.node || !isTextField(*target.node) || !target.tree || !takesComposedText(*engine) || device.isTV() ||
        device.isWatch())
        return target;
    std::vector<Node> focused;
    // In fill this reading was taken before the tap, so it tells who had the cursor then. Indexes
    // can be compared here because both nodes come from the same reading.
    for (const auto& node : target.tree->nodes) {
        if (!isTextField(node) || !node.isFocused) continue;
        // The cursor is already where the tap put it.
        if (node.index == target.node->index) return target;
        focused.push_back(node);
    }
    // No other field held the cursor, so there is no wait.
    if (focused.empty()) return target;

    Target tapped = target;
    // Runs at most twice: only the first pass can reach the continue, and the second ends in a
    // return or the throw.
    for (int taps = 1;; ++taps) {
        auto stuck = waitForFocusToMove(focused, *tapped.node, engine);
        // None also covers a reading that failed or a target no longer found, so typing is stopped
        // only when another field was seen holding the focus.
        if (!stuck) return tapped;

        std::optional<Point> lower;
        if (taps == 1) {
            const Size engineSize = engine->screenSize();
            const Size screen = readingScreen(stuck->reading, engineSize);
            if (const auto visible = aimablePart(stuck->field, screen)) {
                // A quarter of the height up from the bottom edge, but at most 10: a visible part
                // from y 100 to 144 gives 134, and one 20 high is tapped 5 above its bottom.
                const Point point{visible->midX(), visible->maxY() - std::min(visible->height() / 4, 10.0)};
                const Point old = tapped.treePoint.value_or(stuck->field.tapPoint().value_or(Point{}));
                // A tap on the same spot would just repeat the one that failed, and one under the
                // keyboard would press a key. Without a usable point the first pass goes straight
                // to the error.
                if (movesAPoint(old, point) && !stuck->reading.keyboardCovers(stuck->field, point, screen))
                    lower = point;
            }
            if (lower) {
                Target again = tapped;
                // The node and the reading it belongs to go together.
                again.node = stuck->field;
                tapped = retarget(again, *lower, stuck->reading, engineSize, *engine);
                Log::info(focusLogPrefix(device) + "the focus stayed in another field, tapping lower: " +
                          tapped.trace);
                // Sent without taking the input turn here; fill already holds it around this call,
                // so no other agent's tap falls between this one and the typing.
                engine->tap(tapped.point);
                engine->settle();
                continue;
            }
        }

        Log::info(focusLogPrefix(device) + "the focus stayed in another field after " + std::to_string(taps) +
                  " taps: nothing typed");
        const Node& kept = stuck->focused;
        // The field is named by its type, followed by its quoted label when that isn't empty.
        const std::string keeper = kept.type + (kept.label && !kept.label->empty() ? " " + quotedText(*kept.label) : "");
        // Thrown before fill reaches typeIntoField, which keeps the select-all and delete away
        // from the field that still has the cursor.
        throw TolvaneError("Tapped " + tapped.description + ", but the cursor stayed in " + keeper +
                           ": the tap didn't reach the field, so nothing was typed (it would have replaced that "
                           "field's text). The field may sit under the status bar or a bar of the app: scroll it "
                           "towards the middle of the screen (scroll, scroll_to), then fill it again.");
    }
}

}  // namespace tolvane::TolvaneTools
