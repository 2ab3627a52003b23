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
// How far past an edge a stroke may start or end: one that starts just off
// the screen (-5, 400) is how an edge swipe is made.
constexpr double strokeEdgeReach = 20;

// The two ends of a one-finger stroke in screen points, as swipe and drag
// are given them.
struct StrokeEndsArguments {
    std::optional<double> fromX, fromY, toX, toY;
    static StrokeEndsArguments read(const nlohmann::json& arguments) {
        return {numberArgument("from_x", arguments), numberArgument("from_y", arguments),
                numberArgument("to_x", arguments), numberArgument("to_y", arguments)};
    }
};

// What swipe is given.
struct SwipeArguments {
    std::optional<std::string> device;
    StrokeEndsArguments ends;
    std::optional<double> durationMs;
    bool momentum = true;  // false: the finger slows to a stop before it lifts
    ScreenAfterArgument then;
    static SwipeArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments), StrokeEndsArguments::read(arguments),
                numberArgument("duration_ms", arguments), boolArgument("momentum", arguments).value_or(true),
                ScreenAfterArgument::read(arguments)};
    }
};

// What scroll is given.
struct ScrollArguments {
    std::optional<std::string> device;
    TargetArguments target;  // the scroll view: a ref, else x/y
    std::string direction;
    std::optional<double> distance;  // points; none for one flick
    ScreenAfterArgument then;
    static ScrollArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments), TargetArguments::read(arguments),
                stringArgument("direction", arguments).value_or("down"), numberArgument("distance", arguments),
                ScreenAfterArgument::read(arguments)};
    }
};

// What drag is given.
struct DragArguments {
    std::optional<std::string> device;
    StrokeEndsArguments ends;
    double holdSeconds = dragHold;
    std::optional<double> durationMs;
    static DragArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments), StrokeEndsArguments::read(arguments),
                numberArgument("hold_seconds", arguments).value_or(dragHold),
                numberArgument("duration_ms", arguments)};
    }
};

// What pinch is given.
struct PinchArguments {
    std::optional<std::string> device;
    PointArguments centre;
    double scale = 2;
    static PinchArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments), PointArguments::read(arguments),
                numberArgument("scale", arguments).value_or(2)};
    }
};

// What two_finger_gesture is given.
struct TwoFingerArguments {
    std::optional<std::string> device;
    PointArguments centre;                 // default: the middle of the screen
    std::string kind;                      // rotate, tap or swipe
    std::optional<double> degrees;         // rotate
    double radius = 60;                    // rotate: points from the centre to each finger
    std::optional<std::string> direction;  // swipe
    std::optional<double> distance;        // swipe: points
    std::optional<double> duration;        // seconds; default: the kind's own
    ScreenAfterArgument then;
    static TwoFingerArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments),
                PointArguments::read(arguments),
                stringArgument("kind", arguments).value_or("rotate"),
                numberArgument("degrees", arguments),
                numberArgument("radius", arguments).value_or(60),
                stringArgument("direction", arguments),
                numberArgument("distance", arguments),
                numberArgument("duration", arguments),
                ScreenAfterArgument::read(arguments)};
    }
};

// What set_slider is given.
struct SliderArguments {
    std::optional<std::string> device;
    TargetArguments target;
    double value = 0;  // the position wanted, in percent
    ScreenAfterArgument then;
    static SliderArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments), TargetArguments::read(arguments),
                numberArgument("value", arguments).value_or(0), ScreenAfterArgument::read(arguments)};
    }
};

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

std::pair<DeviceRecord, std::shared_ptr<DeviceEngine>> callDevice(const std::optional<std::string>& device,
                                                                  const ToolContext& context) {
    return deviceAndEngine(device, *context.host);
}

// The answer text followed by the screen the call's `then` asks for.
std::vector<MCPContent> answerWithScreen(std::string text, const ScreenAfterArgument& then, const DeviceRecord& device,
                                         DeviceEngine& engine, const ToolContext& context,
                                         const std::shared_ptr<const RGBAImage>& before = nullptr) {
    std::vector<MCPContent> contents{MCPContent::makeText(std::move(text))};
    for (auto& content : screenAfter(then, device, engine, *context.listings, before))
        contents.push_back(std::move(content));
    return contents;
}

// The start and end of a one-finger stroke, each normalised by the screen
// size asked for just after it was read, so a turn between the two readings
// still puts each point where the agent meant.
std::pair<NormalizedPoint, NormalizedPoint> strokeEnds(const StrokeEndsArguments& ends, DeviceEngine& engine) {
    auto end = [&](std::optional<double> x, std::optional<double> y) {
        const Size screen = checkedScreenSize(engine);
        requireOnScreen({x, y}, screen, strokeEdgeReach);
        return normalized({*x, *y}, screen);
    };
    if (!ends.fromX || !ends.fromY) throw TolvaneError("Missing from_x/from_y");
    const auto start = end(ends.fromX, ends.fromY);
    if (!ends.toX || !ends.toY) throw TolvaneError("Missing to_x/to_y");
    return {start, end(ends.toX, ends.toY)};
}

std::string truncatedText(double value) { return std::to_string(static_cast<std::int64_t>(std::trunc(value))); }

// ---- Two fingers

struct FingerPaths {
    std::vector<Point> first, second;
    double duration = 0;  // the kind's own
    std::string answer;   // what was done, before " around (x, y)."
};

TolvaneError swipeNeeds() {
    return TolvaneError("swipe needs direction and distance", ToolErrorCode::invalidArguments, false);
}

FingerPaths rotation(const TwoFingerArguments& arguments, Point centre) {
    const auto& degrees = arguments.degrees;
    if (!degrees || *degrees == 0) throw TolvaneError("rotate needs degrees", ToolErrorCode::invalidArguments, false);
    const double radius = arguments.radius;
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
    paths.answer = "Turned two fingers " + truncatedText(*degrees) + "\u00B0";
    return paths;
}

FingerPaths twoFingerTap(Point centre) {
    const Point left{centre.x - fingerOffset, centre.y};
    const Point right{centre.x + fingerOffset, centre.y};
    return {{left, left}, {right, right}, 0.08, "Tapped with two fingers"};
}

FingerPaths twoFingerSwipe(const TwoFingerArguments& arguments, Point centre) {
    const auto& direction = arguments.direction;
    const auto& distance = arguments.distance;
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
                                            "a finger would go outside the screen, at (" + truncatedText(point.x) + ", " +
                                                truncatedText(point.y) + "): move (x, y) or make radius smaller.");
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

std::vector<MCPContent> swipe(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = SwipeArguments::read(json);
    const auto [device, engine] = callDevice(arguments.device, context);
    const auto [start, end] = strokeEnds(arguments.ends, *engine);
    const auto before = pictureBefore(arguments.then, device, *engine, *context.listings);
    const auto& milliseconds = arguments.durationMs;
    const double duration = milliseconds ? *milliseconds / 1000 : swipeDuration;
    const bool momentum = arguments.momentum;
    if (momentum) {
        engine->swipe({start, end}, duration, 0);
    } else {
        // Slowed to a stop before the finger lifts, so the content doesn't fling on.
        const auto path = settlingStroke(start, end, engine->screenSize());
        engine->swipe(path, std::max(settledSwipeDuration, duration), settledSwipeRest);
    }
    context.host->markAgentAction(device);
    return answerWithScreen(momentum ? "Swiped." : "Swiped (no momentum).", arguments.then, device, *engine, context,
                            before);
}

std::vector<MCPContent> scroll(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = ScrollArguments::read(json);
    const auto [device, engine] = callDevice(arguments.device, context);
    const auto point = pointOfTarget(arguments.target, device, *engine, *context.listings);
    const auto& direction = arguments.direction;
    const auto& distance = arguments.distance;
    const auto before = pictureBefore(arguments.then, device, *engine, *context.listings);
    if (!distance) {
        flickScroll(direction, point, engine);
        context.host->markAgentAction(device);
        return answerWithScreen("Scrolled " + direction + ".", arguments.then, device, *engine, context, before);
    }
    const int strokes = scrollStrokes(direction, *distance, point, engine, engine->screenSize());
    context.host->markAgentAction(device);
    const std::string inStrokes = strokes >= 2 ? " in " + std::to_string(strokes) + " strokes" : "";
    return answerWithScreen("Scrolled " + direction + " " + std::to_string(std::llround(*distance)) + " points" +
                                inStrokes + ", or to the end of the content where it ends sooner.",
                            arguments.then, device, *engine, context, before);
}

std::vector<MCPContent> drag(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = DragArguments::read(json);
    const auto [device, engine] = callDevice(arguments.device, context);
    const auto& ends = arguments.ends;
    const auto [start, end] = strokeEnds(ends, *engine);
    const auto& milliseconds = arguments.durationMs;
    engine->drag(start, end, arguments.holdSeconds, milliseconds ? *milliseconds / 1000 : dragDuration, dragRest);
    context.host->markAgentAction(device);
    auto coordinate = [](std::optional<double> value) { return std::to_string(wholeNumber(value).value_or(0)); };
    return {MCPContent::makeText("Dragged from (" + coordinate(ends.fromX) + ", " + coordinate(ends.fromY) + ") to (" +
                                 coordinate(ends.toX) + ", " + coordinate(ends.toY) + ").")};
}

std::vector<MCPContent> pinch(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = PinchArguments::read(json);
    const auto [device, engine] = callDevice(arguments.device, context);
    const auto& x = arguments.centre.x;
    const auto& y = arguments.centre.y;
    if (!x || !y) throw TolvaneError("Missing x/y");
    const Size screen = checkedScreenSize(*engine);
    requireOnScreen(arguments.centre, screen);
    // Fingers either side of a centre at the screen's edge would go off it:
    // the pinch is made where both stay on, and the answer says where.
    const auto asked = normalized({*x, *y}, screen);
    const auto centre = engine->pinchCentre(asked, arguments.scale);
    engine->pinch(centre, arguments.scale, pinchDuration);
    context.host->markAgentAction(device);
    const bool moved = std::fabs(centre.x - asked.x) * screen.width >= 0.5 ||
                       std::fabs(centre.y - asked.y) * screen.height >= 0.5;
    if (!moved) return {MCPContent::makeText("Pinched.")};
    return {MCPContent::makeText("Pinched around (" + truncatedText(centre.x * screen.width) + ", " +
                                 truncatedText(centre.y * screen.height) + "): moved in from (" + truncatedText(*x) +
                                 ", " + truncatedText(*y) + ") so that both fingers stay on the screen.")};
}

std::vector<MCPContent> twoFingerGesture(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = TwoFingerArguments::read(json);
    const auto [device, engine] = callDevice(arguments.device, context);
    const Size screen = checkedScreenSize(*engine);
    const Point centre{arguments.centre.x.value_or(screen.width / 2), arguments.centre.y.value_or(screen.height / 2)};
    const auto& kind = arguments.kind;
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
                       arguments.duration.value_or(paths.duration));
    context.host->markAgentAction(device);
    return answerWithScreen(paths.answer + " around (" + truncatedText(centre.x) + ", " + truncatedText(centre.y) + ").",
                            arguments.then, device, *engine, context);
}

std::vector<MCPContent> setSlider(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = SliderArguments::read(json);
    const auto [device, engine] = callDevice(arguments.device, context);
    if (device.isTV())
        throw TolvaneError::refusal(ToolErrorCode::unsupported,
                                    device.name + " is an Apple TV: it has no touchscreen to drag a slider on. "
                                                  "press_key up, down, left, right moves the focus (a selected "
                                                  "slider takes left and right).");
    const double wanted = arguments.value / 100;
    checkTargetArguments(arguments.target);
    const auto target = resolveTarget(arguments.target, device, *engine, *context.listings);
    const auto ref = arguments.target.ref.value_or("");

    auto slider = target.node;
    double position = readSlider(slider, ref, false);
    if (std::fabs(position - wanted) < sliderTolerance) {
        const auto value = slider->value.value_or("");
        return answerWithScreen(ref + " reads " + value + percentUnlessShown(value) + ": it was there already.",
                                arguments.then, device, *engine, context);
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
            return answerWithScreen(ref + " reads " + value + percentUnlessShown(value) + ".", arguments.then,
                                    device, *engine, context);
        }
    }
    return answerWithScreen("Dragged " + ref + "'s thumb: it reads " + slider->value.value_or("?") +
                                percentNote(slider->value) + ".",
                            arguments.then, device, *engine, context);
}

}  // namespace tolvane::TolvaneTools
