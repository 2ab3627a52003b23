// Touches at one place (tap, double_tap, long_press) and drawing along a
// path (draw). The place is an element of the agent's last listing or a
// point; nothing is sent before it has been checked, and each call logs one
// line that says where the touch went and why there.
#include "screentools/ScreenHandlers.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Clock.h"
#include "foundation/Json.h"
#include "foundation/SVGPath.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "screentools/DrawStrokes.h"
#include "screentools/ElementTargets.h"
#include "screentools/ScreenAfter.h"
#include "toolbase/AgentHost.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolRows.h"

namespace tolvane::TolvaneTools {

namespace {

// What tap, double_tap and long_press are given.
struct TouchArguments {
    std::optional<std::string> device;
    TargetArguments target;
    ScreenAfterArgument then;
    std::optional<double> hold;      // tap: seconds to hold
    std::int64_t count = 1;          // tap: 2 for a double tap
    std::optional<double> duration;  // long_press: seconds
    static TouchArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments),
                TargetArguments::read(arguments),
                ScreenAfterArgument::read(arguments),
                numberArgument("hold", arguments),
                intArgument("count", arguments).value_or(1),
                numberArgument("duration", arguments)};
    }
};

// What draw is given.
struct DrawArguments {
    std::optional<std::string> device;
    DrawPathArguments path;
    std::optional<double> speed;  // points a second
    static DrawArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments), DrawPathArguments::read(arguments), numberArgument("speed", arguments)};
    }
};

// A checked place to touch on a running device.
struct TouchPlace {
    DeviceRecord device;
    std::shared_ptr<DeviceEngine> engine;
    Target target;
    std::optional<std::string> started;  // the call started the device first
};

// The target arguments are checked before the device is even looked up, so
// a malformed call fails alike whether or not its device exists.
TouchPlace placeToTouch(const TouchArguments& arguments, const ToolContext& context) {
    checkTargetArguments(arguments.target);
    auto started = startedForTheCall(arguments.device, *context.host);
    auto resolved = deviceAndEngine(arguments.device, *context.host);
    TouchPlace touch{std::move(resolved.first), std::move(resolved.second), {}, std::move(started)};
    touch.target = resolveTarget(arguments.target, touch.device, *touch.engine, *context.listings);
    return touch;
}

// The action's own line, then the screen after it that `then` asks for.
std::vector<MCPContent> touchAnswer(const std::string& answer, const TouchArguments& arguments,
                                    const TouchPlace& touch, const ToolContext& context) {
    context.host->markAgentAction(touch.device);
    std::vector<MCPContent> contents{MCPContent::makeText(touch.started ? answer + " " + *touch.started : answer)};
    for (auto& content : screenAfter(arguments.then, touch.device, *touch.engine, *context.listings)) {
        contents.push_back(std::move(content));
    }
    return contents;
}

std::string touchLogPrefix(const DeviceRecord& device) { return "[" + device.logTag() + "] "; }

// Seconds between strokes: long enough that the device sees two touches.
constexpr double drawStrokePause = 0.06;
constexpr double drawShortestStroke = 0.05;
constexpr double drawLongest = 60;
constexpr double drawDefaultSpeed = 600;
constexpr double drawScreenTolerance = 0.5;

// A coordinate rounded to a whole number, halves away from zero; far-off
// values are written out in full rather than wrapped.
std::string drawRounded(double value) {
    if (!std::isfinite(value)) return "?";
    return fmt::format("{:.0f}", std::round(value) + 0.0);
}

std::string drawTruncated(double value) {
    if (!std::isfinite(value)) return "?";
    return fmt::format("{:.0f}", std::trunc(value) + 0.0);
}

// Refuses a path that leaves the screen, so that nothing is drawn at all
// rather than a stroke that the device cuts at its edge.
void requireDrawnOnScreen(const std::vector<std::vector<Point>>& strokes, Size screen) {
    for (const auto& stroke : strokes) {
        for (const auto& point : stroke) {
            if (point.x >= -drawScreenTolerance && point.y >= -drawScreenTolerance &&
                point.x <= screen.width + drawScreenTolerance && point.y <= screen.height + drawScreenTolerance) {
                continue;
            }
            throw TolvaneError("The path leaves the screen (" + drawTruncated(screen.width) + "×" +
                               drawTruncated(screen.height) + " points) at (" + drawRounded(point.x) + ", " +
                               drawRounded(point.y) + "): nothing was drawn.");
        }
    }
}

NormalizedPoint drawnPoint(Point point, Size screen) {
    return {std::clamp(point.x / screen.width, 0.0, 1.0), std::clamp(point.y / screen.height, 0.0, 1.0)};
}

}  // namespace

std::vector<MCPContent> tap(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = TouchArguments::read(json);
    const TouchPlace touch = placeToTouch(arguments, context);
    const auto& hold = arguments.hold;
    const auto count = arguments.count;
    if (hold && count >= 2) throw TolvaneError("Give count or hold, not both", ToolErrorCode::invalidArguments, false);

    std::string line = touchLogPrefix(touch.device) + "MCP tap";
    if (count >= 2) line += " ×" + std::to_string(count);
    if (hold) line += " hold " + formatDouble(*hold, true) + "s";
    Log::info(line + ": " + touch.target.trace);

    DeviceEngine& engine = *touch.engine;
    engine.settle();
    const std::string& description = touch.target.description;
    std::string answer;
    if (hold) {
        engine.longPress(touch.target.point, *hold);
        answer = "Long pressed " + description + ".";
    } else if (count >= 2) {
        engine.doubleTap(touch.target.point);
        answer = "Double tapped " + description + ".";
    } else if (auto pressed = accessibilityPress(touch.target, touch.device, engine)) {
        answer = pressedAnswer(description, pressed->note, pressed->unconfirmed);
    } else {
        engine.tap(touch.target.point);
        answer = "Tapped " + description + ".";
    }
    return touchAnswer(answer, arguments, touch, context);
}

// Unlike tap, these always touch: a double tap or a hold through
// accessibility would be a different gesture.
std::vector<MCPContent> doubleTap(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = TouchArguments::read(json);
    const TouchPlace touch = placeToTouch(arguments, context);
    Log::info(touchLogPrefix(touch.device) + "MCP double_tap: " + touch.target.trace);
    touch.engine->settle();
    touch.engine->doubleTap(touch.target.point);
    return touchAnswer("Double tapped " + touch.target.description + ".", arguments, touch, context);
}

std::vector<MCPContent> longPress(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = TouchArguments::read(json);
    const TouchPlace touch = placeToTouch(arguments, context);
    Log::info(touchLogPrefix(touch.device) + "MCP long_press: " + touch.target.trace);
    touch.engine->settle();
    touch.engine->longPress(touch.target.point, arguments.duration.value_or(1));
    return touchAnswer("Long pressed " + touch.target.description + ".", arguments, touch, context);
}

std::vector<MCPContent> draw(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = DrawArguments::read(json);
    // The path is checked first: a bad one is reported even without a device.
    const auto strokes = drawStrokes(arguments.path);
    const auto [device, engine] = deviceAndEngine(arguments.device, *context.host);
    if (device.isTV()) {
        throw TolvaneError("Nothing was sent: " + device.name +
                               " is an Apple TV: it has no touchscreen to draw on. press_key up, down, left, right "
                               "moves the focus (a selected slider takes left and right).",
                           ToolErrorCode::unsupported, false);
    }
    const Size screen = engine->screenSize();
    if (!(screen.width > 0) || !(screen.height > 0)) throw TolvaneError("Screen size unknown");
    requireDrawnOnScreen(strokes, screen);

    const double speed = arguments.speed.value_or(drawDefaultSpeed);
    double length = 0;
    for (const auto& stroke : strokes) length += SVGPath::length(stroke);
    const double estimate = static_cast<double>(strokes.size()) * drawStrokePause + length / speed;
    if (!(estimate <= drawLongest)) {
        throw TolvaneError("Drawing that takes " + drawTruncated(std::ceil(estimate)) + " s at " +
                           drawTruncated(speed) + " points a second, more than " + drawTruncated(drawLongest) +
                           " s: raise speed, or draw it in several calls.");
    }

    const auto started = Clock::shared()->monotonic();
    for (std::size_t i = 0; i < strokes.size(); ++i) {
        this_task::checkCancellation();
        if (i > 0) this_task::sleep(std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::duration<double>(drawStrokePause)));
        std::vector<NormalizedPoint> points;
        points.reserve(strokes[i].size());
        for (const auto& point : strokes[i]) points.push_back(drawnPoint(point, screen));
        engine->swipe(points, std::max(drawShortestStroke, SVGPath::length(strokes[i]) / speed), 0);
        context.host->markAgentAction(device);
    }
    const double seconds = std::chrono::duration<double>(Clock::shared()->monotonic() - started).count();
    const std::string count =
        strokes.size() == 1 ? std::string("1 stroke") : std::to_string(strokes.size()) + " strokes";
    return {MCPContent::makeText(fmt::format("Drew {}, {} points long, in {:.1f} s.", count, drawRounded(length),
                                             seconds))};
}

}  // namespace tolvane::TolvaneTools
