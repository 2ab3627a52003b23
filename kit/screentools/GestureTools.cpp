// The gesture tools: one finger swiped, scrolled or dragged across the
// screen, a slider's thumb dragged to a position, and two fingers pinching,
// turning, tapping or swiping. Positions come in screen points of the
// engine's screenSize() and go to the engine as fractions of it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/TolvaneError.h"
#include "screentools/ElementTargets.h"
#include "screentools/ScreenAfter.h"
#include "screentools/ScreenHandlers.h"
#include "screentools/ScrollOperations.h"
#include "screentools/SliderThumbs.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolListings.h"
#include "toolbase/ToolRows.h"

namespace tolvane::TolvaneTools {

namespace {

constexpr double swipeDuration = 0.3;
constexpr double settledSwipeDuration = 0.6;
constexpr double settledSwipeRest = 0.15;
constexpr double dragHold = 0.6;
constexpr double dragDuration = 0.8;
constexpr double dragRest = 0.3;
constexpr double pinchDuration = 0.4;
constexpr double fingerOffset = 20;  // points either side of the centre for two-finger taps and swipes
constexpr double sliderTolerance = 0.015;

Size checkedScreenSize(DeviceEngine& engine) {
    const Size size = engine.screenSize();
    if (!(size.width > 0) || !(size.height > 0)) throw TolvaneError("Screen size unknown");
    return size;
}

NormalizedPoint normalized(Point point, Size screen) { return {point.x / screen.width, point.y / screen.height}; }

std::vector<NormalizedPoint> normalized(const std::vector<Point>& path, Size screen) {
    std::vector<NormalizedPoint> points;
    points.reserve(path.size());
    for (const auto& point : path) points.push_back(normalized(point, screen));
    return points;
}

std::pair<DeviceRecord, std::shared_ptr<DeviceEngine>> callDevice(const nlohmann::json& arguments,
                                                                   const ToolContext& context) {
    return deviceAndEngine(stringArgument("device", arguments), *context.host);
}

// The answer text followed by the screen the call's `then` asks for.
std::vector<MCPContent> answerWithScreen(std::string text, const nlohmann::json& arguments, const DeviceRecord& device,
                                         DeviceEngine& engine, const ToolContext& context) {
    std::vector<MCPContent> contents{MCPContent::makeText(std::move(text))};
    for (auto& content : screenAfter(arguments, device, engine, *context.listings)) contents.push_back(std::move(content));
    return contents;
}

// The start and end of a one-finger stroke, each normalised by the screen
// size asked for just after it was read, so a turn between the two readings
// still puts each point where the agent meant.
std::pair<NormalizedPoint, NormalizedPoint> strokeEnds(const nlohmann::json& arguments, DeviceEngine& engine) {
    const auto fromX = numberArgument("from_x", arguments);
    const auto fromY = numberArgument("from_y", arguments);
    if (!fromX || !fromY) throw TolvaneError("Missing from_x/from_y");
    const auto start = normalized({*fromX, *fromY}, checkedScreenSize(engine));
    const auto toX = numberArgument("to_x", arguments);
    const auto toY = numberArgument("to_y", arguments);
    if (!toX || !toY) throw TolvaneError("Missing to_x/to_y");
    return {start, normalized({*toX, *toY}, checkedScreenSize(engine))};
}

std::string wholeNumber(double value) { return std::to_string(static_cast<std::int64_t>(std::trunc(value))); }

// ---- Two fingers

struct FingerPaths {
    std::vector<Point> first, second;
    double duration = 0;  // the kind's own
    std::string answer;   // what was done, before " around (x, y)."
};

TolvaneError swipeNeeds() {
    return TolvaneError("swipe needs direction and distance", ToolErrorCode::invalidArguments, false);
}

FingerPaths rotation(const nlohmann::json& arguments, Point centre) {
    const auto degrees = numberArgument("degrees", arguments);
    if (!degrees || *degrees == 0) throw TolvaneError("rotate needs degrees", ToolErrorCode::invalidArguments, false);
    const double radius = numberArgument("radius", arguments).value_or(60);
    // Steps of at most 5 degrees, so the fingers move in a circle rather than across it.
    const auto steps = std::max<std::int64_t>(8, static_cast<std::int64_t>(std::fabs(*degrees) / 5));
    FingerPaths paths;
    for (std::int64_t i = 0; i <= steps; ++i) {
        const double turned = static_cast<double>(i) * *degrees / static_cast<double>(steps);
        auto at = [&](double angle) {
            const double radians = angle * std::numbers::pi / 180;
            return Point{centre.x + radius * std::cos(radians), centre.y + radius * std::sin(radians)};
        };
        paths.first.push_back(at(180 + turned));
        paths.second.push_back(at(turned));
    }
    paths.duration = 0.6;
    paths.answer = "Turned two fingers " + wholeNumber(*degrees) + "\u00B0";
    return paths;
}

FingerPaths twoFingerTap(Point centre) {
    const Point left{centre.x - fingerOffset, centre.y};
    const Point right{centre.x + fingerOffset, centre.y};
    return {{left, left}, {right, right}, 0.08, "Tapped with two fingers"};
}

FingerPaths twoFingerSwipe(const nlohmann::json& arguments, Point centre) {
    const auto direction = stringArgument("direction", arguments);
    const auto distance = numberArgument("distance", arguments);
    if (!direction || !distance) throw swipeNeeds();
    Vector move{*distance, 0};
    if (*direction == "up")
        move = {0, -*distance};
    else if (*direction == "down")
        move = {0, *distance};
    else if (*direction == "left")
        move = {-*distance, 0};
    // The fingers sit side by side across the way they move.
    const Vector offset = move.dx == 0 ? Vector{fingerOffset, 0} : Vector{0, fingerOffset};
    const Point first{centre.x - offset.dx, centre.y - offset.dy};
    const Point second{centre.x + offset.dx, centre.y + offset.dy};
    return {{first, {first.x + move.dx, first.y + move.dy}},
            {second, {second.x + move.dx, second.y + move.dy}},
            0.4,
            "Swiped two fingers " + *direction};
}

void checkFingersOnScreen(const FingerPaths& paths, Size screen) {
    for (const auto* path : {&paths.first, &paths.second}) {
        for (const auto& point : *path) {
            if (point.x < 0 || point.y < 0 || point.x > screen.width || point.y > screen.height)
                throw TolvaneError::refusal(ToolErrorCode::offScreen,
                                            "a finger would go outside the screen, at (" + wholeNumber(point.x) + ", " +
                                                wholeNumber(point.y) + "): move (x, y) or make radius smaller.");
        }
    }
}

// ---- Sliders

// " (50%)" for a value that reads as a position; empty for one that doesn't.
std::string percentNote(const std::optional<std::string>& value) {
    const auto position = sliderPosition(value);
    if (!position) return {};
    return " (" + std::to_string(std::llround(*position * 100)) + "%)";
}

// The same, left out where the value already is a percentage.
std::string percentUnlessShown(const std::string& value) {
    if (!value.empty() && value.back() == '%') return {};
    return percentNote(value);
}

// The slider's position as read, or the refusal when it has no frame or its
// value isn't a position; "Nothing was sent: " only before the first drag.
double readSlider(const std::optional<AccessibilityTree::Node>& node, const std::string& ref, bool dragged) {
    auto refuse = [&](ToolErrorCode code, const std::string& text) {
        return dragged ? TolvaneError(text, code, true) : TolvaneError::refusal(code, text);
    };
    if (!node || !node->frame) throw refuse(ToolErrorCode::elementGone, ref + " has no frame on screen.");
    const auto position = sliderPosition(node->value);
    if (!position)
        throw refuse(ToolErrorCode::unsupported, ref + "'s value (" + node->value.value_or("none") +
                                                     ") doesn't read as a position: drag its thumb instead.");
    return *position;
}

}  // namespace

std::vector<MCPContent> swipe(const nlohmann::json& arguments, const ToolContext& context) {
    const auto [device, engine] = callDevice(arguments, context);
    const auto [start, end] = strokeEnds(arguments, *engine);
    const auto milliseconds = numberArgument("duration_ms", arguments);
    const double duration = milliseconds ? *milliseconds / 1000 : swipeDuration;
    const bool momentum = boolArgument("momentum", arguments).value_or(true);
    if (momentum) {
        engine->swipe({start, end}, duration, 0);
    } else {
        // Slowed to a stop before the finger lifts, so the content doesn't fling on.
        const auto path = settlingStroke(start, end, engine->screenSize());
        engine->swipe(path, std::max(settledSwipeDuration, duration), settledSwipeRest);
    }
    context.host->markAgentAction(device);
    return answerWithScreen(momentum ? "Swiped." : "Swiped (no momentum).", arguments, device, *engine, context);
}

std::vector<MCPContent> scroll(const nlohmann::json& arguments, const ToolContext& context) {
    const auto [device, engine] = callDevice(arguments, context);
    const auto withPoint = argumentsWithRefPoint(arguments, device, *engine, *context.listings);
    const auto direction = stringArgument("direction", withPoint).value_or("down");
    const auto distance = numberArgument("distance", withPoint);
    if (!distance) {
        flickScroll(direction, withPoint, engine);
        context.host->markAgentAction(device);
        return answerWithScreen("Scrolled " + direction + ".", withPoint, device, *engine, context);
    }
    const int strokes = scrollStrokes(direction, *distance, withPoint, engine, engine->screenSize());
    context.host->markAgentAction(device);
    const std::string inStrokes = strokes >= 2 ? " in " + std::to_string(strokes) + " strokes" : "";
    return answerWithScreen("Scrolled " + direction + " " + std::to_string(std::llround(*distance)) + " points" +
                                inStrokes + ", or to the end of the content where it ends sooner.",
                            withPoint, device, *engine, context);
}

std::vector<MCPContent> drag(const nlohmann::json& arguments, const ToolContext& context) {
    const auto [device, engine] = callDevice(arguments, context);
    const auto [start, end] = strokeEnds(arguments, *engine);
    const auto milliseconds = numberArgument("duration_ms", arguments);
    engine->drag(start, end, numberArgument("hold_seconds", arguments).value_or(dragHold),
                 milliseconds ? *milliseconds / 1000 : dragDuration, dragRest);
    context.host->markAgentAction(device);
    auto coordinate = [&](const char* name) { return std::to_string(intArgument(name, arguments).value_or(0)); };
    return {MCPContent::makeText("Dragged from (" + coordinate("from_x") + ", " + coordinate("from_y") + ") to (" +
                                 coordinate("to_x") + ", " + coordinate("to_y") + ").")};
}

std::vector<MCPContent> pinch(const nlohmann::json& arguments, const ToolContext& context) {
    const auto [device, engine] = callDevice(arguments, context);
    const auto x = numberArgument("x", arguments);
    const auto y = numberArgument("y", arguments);
    if (!x || !y) throw TolvaneError("Missing x/y");
    const Size screen = checkedScreenSize(*engine);
    engine->pinch(normalized({*x, *y}, screen), numberArgument("scale", arguments).value_or(2), pinchDuration);
    context.host->markAgentAction(device);
    return {MCPContent::makeText("Pinched.")};
}

std::vector<MCPContent> twoFingerGesture(const nlohmann::json& arguments, const ToolContext& context) {
    const auto [device, engine] = callDevice(arguments, context);
    const Size screen = checkedScreenSize(*engine);
    const Point centre{numberArgument("x", arguments).value_or(screen.width / 2),
                       numberArgument("y", arguments).value_or(screen.height / 2)};
    const auto kind = stringArgument("kind", arguments).value_or("rotate");
    FingerPaths paths;
    if (kind == "rotate")
        paths = rotation(arguments, centre);
    else if (kind == "tap")
        paths = twoFingerTap(centre);
    else if (kind == "swipe")
        paths = twoFingerSwipe(arguments, centre);
    else
        throw swipeNeeds();
    checkFingersOnScreen(paths, screen);
    engine->twoFingers(normalized(paths.first, screen), normalized(paths.second, screen),
                       numberArgument("duration", arguments).value_or(paths.duration));
    context.host->markAgentAction(device);
    return answerWithScreen(paths.answer + " around (" + wholeNumber(centre.x) + ", " + wholeNumber(centre.y) + ").",
                            arguments, device, *engine, context);
}

std::vector<MCPContent> setSlider(const nlohmann::json& arguments, const ToolContext& context) {
    const auto [device, engine] = callDevice(arguments, context);
    if (device.isTV())
        throw TolvaneError::refusal(ToolErrorCode::unsupported,
                                    device.name + " is an Apple TV: it has no touchscreen to drag a slider on. "
                                                  "press_key up, down, left, right moves the focus (a selected "
                                                  "slider takes left and right).");
    const double wanted = numberArgument("value", arguments).value_or(0) / 100;
    checkTargetArguments(arguments);
    const auto target = resolveTarget(arguments, device, *engine, *context.listings);
    const auto ref = stringArgument("ref", arguments).value_or("");

    auto slider = target.node;
    double position = readSlider(slider, ref, false);
    if (std::fabs(position - wanted) < sliderTolerance) {
        const auto value = slider->value.value_or("");
        return answerWithScreen(ref + " reads " + value + percentUnlessShown(value) + ": it was there already.",
                                arguments, device, *engine, context);
    }
    // At most two drags: the second corrects where the first one landed.
    for (int drags = 1;; ++drags) {
        const Size screen = checkedScreenSize(*engine);
        engine->drag(normalized(thumbPoint(*slider->frame, position), screen),
                     normalized(thumbDragEnd(*slider->frame, wanted), screen), 0.05, 0.5, 0.15);
        context.host->markAgentAction(device);
        const auto reading = engine->accessibilityTree(true);
        const auto found = std::find_if(reading.nodes.begin(), reading.nodes.end(), [&](const auto& node) {
            return node.objectID == slider->objectID && node.type == slider->type;
        });
        if (found == reading.nodes.end() || drags == 2) {
            if (found != reading.nodes.end()) slider = *found;
            break;
        }
        slider = *found;
        position = readSlider(slider, ref, true);
        if (std::fabs(position - wanted) < sliderTolerance) {
            const auto value = slider->value.value_or("");
            return answerWithScreen(ref + " reads " + value + percentUnlessShown(value) + ".", arguments, device,
                                    *engine, context);
        }
    }
    return answerWithScreen("Dragged " + ref + "'s thumb: it reads " + slider->value.value_or("?") +
                                percentNote(slider->value) + ".",
                            arguments, device, *engine, context);
}

}  // namespace tolvane::TolvaneTools
