#include "screentools/ScrollOperations.h"

#include <algorithm>
#include <cmath>

#include "engine/DeviceEngine.h"
#include "engine/GestureHelpers.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "screentools/ElementTargets.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolHelpers.h"

namespace tolvane::TolvaneTools {

namespace {

constexpr double flickHalf = 0.15;  // the flick spans 0.3 of the screen
constexpr double flickDuration = 0.35;
constexpr double strokeDuration = 0.6;
constexpr double strokeRest = 0.15;
constexpr double longestStroke = 0.6;  // of the screen along the axis
constexpr double shortestStroke = 20;  // points the content must move in one stroke
constexpr double keyboardWait = 3;

// Which way the finger goes: "up" and "down" along the height, the others
// along the width; the finger moves towards the top or left edge (-1) to
// bring what lies below or on the right into view.
struct Axis {
    bool vertical;
    double sign;
};

Axis axisOf(const std::string& direction) {
    return {direction == "up" || direction == "down", direction == "down" || direction == "right" ? -1.0 : 1.0};
}

// A fraction of the screen, with what is not above 0 (not a number either)
// put on the near edge.
double onScreen(double fraction) {
    if (!(fraction > 0)) return 0;
    return std::min(fraction, 1.0);
}

}  // namespace

std::vector<NormalizedPoint> settlingStroke(NormalizedPoint from, NormalizedPoint to, Size screen) {
    const double length = std::hypot((to.x - from.x) * screen.width, (to.y - from.y) * screen.height);
    // A short steady start, so the content follows the finger at once, then
    // a slow ease into the end so the finger lifts with nothing left to fling.
    const double cruise = length <= 1 ? 0.5 : std::min(0.5, 15 / length);
    return easedPath(settlingSteps, from, to, cruise);
}

void flickScroll(const std::string& direction, const PointArguments& point,
                 const std::shared_ptr<DeviceEngine>& engine) {
    const Size screen = engine->screenSize();
    double cy = 0.5;
    if (const auto y = point.y)
        cy = *y / screen.height;
    else if (const auto top = keyboardTop(engine, screen))
        cy = std::clamp(*top - 0.2, 0.25, 0.5);
    const double cx = point.x.value_or(screen.width / 2) / screen.width;

    const auto axis = axisOf(direction);
    const double dx = axis.vertical ? 0 : axis.sign * flickHalf;
    const double dy = axis.vertical ? axis.sign * flickHalf : 0;
    const NormalizedPoint from{onScreen(cx - dx), onScreen(cy - dy)};
    const NormalizedPoint to{onScreen(cx + dx), onScreen(cy + dy)};
    engine->swipe({from, to}, flickDuration, 0);
}

int scrollStrokes(const std::string& direction, double distance, const PointArguments& point,
                  const std::shared_ptr<DeviceEngine>& engine, Size screen) {
    const auto givenX = point.x;
    const auto givenY = point.y;
    const std::optional<double> top = givenY ? std::nullopt : keyboardTop(engine, screen);
    const double slop = engine->scrollSlop();

    const auto axis = axisOf(direction);
    const double along = axis.vertical ? screen.height : screen.width;
    const double across = axis.vertical ? screen.width : screen.height;
    if (!(along > 0) || !(across > 0) || !(distance > 0) || !std::isfinite(distance))
        throw TolvaneError("Screen size unknown");

    // How far down the finger may go: above the keyboard when one shows.
    const double lowest = top ? std::clamp(*top - 0.05, 0.3, 0.95) : 0.95;
    const auto givenAlong = axis.vertical ? givenY : givenX;
    const auto givenAcross = axis.vertical ? givenX : givenY;

    double start;
    if (givenAlong)
        start = std::clamp(*givenAlong / along, 0.1, 0.9);
    else if (axis.vertical && axis.sign < 0)
        start = std::min(lowest, 0.8);
    else
        start = 0.5 - 0.3 * axis.sign;
    const double room = axis.sign < 0 ? start - 0.05 : (axis.vertical ? lowest : 0.95) - start;

    const double usable = std::min(longestStroke, room) * along - slop;
    if (usable < shortestStroke)
        throw TolvaneError("No room to scroll " + direction +
                           " from there: give x/y further from the screen's edge.");

    const double strokes = std::ceil(distance / usable);
    // Each stroke first takes up the slop, then moves the content its share.
    const double travel = (slop + distance / strokes) / along;
    const double end = start + axis.sign * travel;
    double side;
    if (givenAcross)
        side = std::clamp(*givenAcross / across, 0.08, 0.92);
    else
        side = axis.vertical ? 0.5 : std::clamp(std::min(lowest - 0.05, 0.5), 0.08, 0.92);

    const NormalizedPoint from = axis.vertical ? NormalizedPoint{side, start} : NormalizedPoint{start, side};
    const NormalizedPoint to = axis.vertical ? NormalizedPoint{side, end} : NormalizedPoint{end, side};
    const auto path = settlingStroke(from, to, screen);
    const auto count = static_cast<int>(strokes);
    for (int i = 0; i < count; ++i) {
        this_task::checkCancellation();
        engine->swipe(path, strokeDuration, strokeRest);
    }
    return count;
}

std::optional<double> keyboardTop(const std::shared_ptr<DeviceEngine>& engine, Size screen) {
    try {
        if (const auto shown = engine->isKeyboardShown()) return *shown ? std::optional<double>(0.5) : std::nullopt;
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        // The engine couldn't tell: the tree may.
    }
    auto read = awaitTreeRead(engine, keyboardWait);
    if (read.kind != TreeRead::Kind::tree || !read.reading) return std::nullopt;
    const auto& tree = *read.reading;
    const Size size = tree.displaySize ? *tree.displaySize : tree.applicationSize().value_or(screen);
    // A tree of another size (a rotation under way) says nothing about this screen.
    if (!(size.height > 0) || !(std::fabs(size.height - screen.height) < 2)) return std::nullopt;
    const auto keyboard = tree.keyboard(size);
    if (!keyboard || keyboard->frame.isNull()) return std::nullopt;
    return keyboard->frame.minY() / size.height;
}

}  // namespace tolvane::TolvaneTools
