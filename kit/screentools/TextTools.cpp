// The tools that find a text on the screen: tap_text taps the element (or the
// line of text read off the picture) that says it, scroll_to scrolls until it
// shows, and wait_for waits until it shows or goes.
#include "screentools/ScreenHandlers.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "clirecords/CLIWaitResult.h"
#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Clock.h"
#include "foundation/Json.h"
#include "foundation/Regex.h"
#include "foundation/TextDisplay.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "mcp/MCPCall.h"
#include "screentools/ElementTargets.h"
#include "screentools/PositionTexts.h"
#include "screentools/ScreenAfter.h"
#include "screentools/ScrollOperations.h"
#include "screentools/TextLookup.h"
#include "toolbase/AgentHost.h"
#include "toolbase/DrivenDevices.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolHelpers.h"
#include "toolbase/ToolListings.h"
#include "toolbase/ToolRows.h"

namespace tolvane::TolvaneTools {

namespace {

using Node = AccessibilityTree::Node;

// Goes into uniqueMatch as its hint. That function puts a colon and the list of candidates after
// it, so the text ends without punctuation.
const char* const tapTextHint =
    "Tap the one you mean with tap x/y (or its ref from list_elements), or call tap_text with more of its text";

// Seconds between two looks at the screen while waiting.
constexpr std::chrono::milliseconds waitPoll(400);

// What tap_text is given.
struct TapTextArguments {
    std::optional<std::string> device;
    // A call without text reads as an empty string here rather than being refused.
    std::string text;
    std::optional<std::string> type;    // only elements of this type
    // A ref of the last listing, such as e12. tapText turns it into that listing's node, and
    // lookUp then finds the same element again in its fresh reading.
    std::optional<std::string> within;  // only inside this ref's element
    std::optional<std::string> match;   // how the text matches, a MatchFilter mode
    ScreenAfterArgument then;
    static TapTextArguments read(const nlohmann::json& arguments) {
        // The braces fill the fields by position, so a field added or moved above has to be added
        // or moved here as well.
        return {deviceArgument(arguments),
                stringArgument("text", arguments).value_or(""),
                stringArgument("type", arguments),
                stringArgument("within", arguments),
                stringArgument("match", arguments),
                ScreenAfterArgument::read(arguments)};
    }
};

// What scroll_to is given.
struct ScrollToArguments {
    std::optional<std::string> device;
    TargetArguments target;  // the scroll view: a ref, else x/y
    std::string text;
    // "up" and "down" scroll along the screen's height; scrollTo measures any other value along
    // its width.
    std::string direction;
    // Caps the scrolls, not the looks: with 15, the screen is looked at up to 16 times, since a
    // look also follows the last scroll.
    std::int64_t maxScrolls = 15;
    ScreenAfterArgument then;
    static ScrollToArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments),
                TargetArguments::read(arguments),
                stringArgument("text", arguments).value_or(""),
                stringArgument("direction", arguments).value_or("down"),
                intArgument("max_scrolls", arguments).value_or(15),
                ScreenAfterArgument::read(arguments)};
    }
};

// What wait_for is given.
struct WaitForArguments {
    std::optional<std::string> device;
    std::string text;
    bool gone = false;  // wait until the text is gone rather than until it shows
    // Checked only after a look, so a timeout of 0 still looks at the screen once.
    double timeoutSeconds = 10;
    static WaitForArguments read(const nlohmann::json& arguments) {
        return {deviceArgument(arguments), stringArgument("text", arguments).value_or(""),
                boolArgument("gone", arguments).value_or(false),
                numberArgument("timeout_seconds", arguments).value_or(10)};
    }
};

// A label in an answer, written out: it is the app's text, and a line break
// or a direction control in it can't make the answer read otherwise.
std::string quoted(const std::string& text) { return "\"" + text::escapedForDisplay(text) + "\""; }

Size knownSize(DeviceEngine& engine) {
    const Size size = engine.screenSize();
    // Written as a negated comparison so that a NaN size is refused along with zero and negative
    // ones; tapLine divides by both sides.
    if (!(size.width > 0) || !(size.height > 0)) throw TolvaneError("Screen size unknown");
    return size;
}

void logTapText(const DeviceRecord& device, const std::string& trace) {
    Log::info("[" + device.logTag() + "] MCP tap_text: " + trace);
}

// Callers pass the result of screenAfter as an argument, so it is computed before this runs. The
// tap or the scrolls must therefore be finished by the time this is called.
std::vector<MCPContent> answered(std::string text, std::vector<MCPContent> after) {
    std::vector<MCPContent> contents{MCPContent::makeText(std::move(text))};
    for (auto& piece : after) contents.push_back(std::move(piece));
    return contents;
}

// A matching element of the tree, at its tap point in the tree's coordinates.
std::vector<MCPContent> tapElement(const Node& node, Point tapPoint, const AccessibilityTree& tree,
                                   const std::string& searched, const ScreenAfterArgument& then,
                                   const DeviceRecord& device, DeviceEngine& engine, const ToolContext& context) {
    const Size size = engine.screenSize();
    const auto turns = engine.orientationTurns();
    // From here on two kinds of coordinates are in play: tapPoint stays in the tree's own, while
    // touch is a fraction of the screen. The log gets touch as computed and the engine gets it
    // clamped.
    const NormalizedPoint touch = tree.touchPoint(tapPoint, turns, size);
    logTapText(device, elementTrace(node, tapPoint, tree, touch, turns, size));
    engine.settle();

    const std::string description =
        quoted(elementText(node, searched)) + " (" + node.type + ") at " + wholePointText(tapPoint);
    // Packs the match into the Target that accessibilityPress takes, so a text found here is acted
    // on as tap acts on its own target: a press first, a touch only if there was none.
    Target target;
    target.point = touch.clamped();
    target.description = description;
    target.node = node;
    target.tree = tree;
    // Kept in the tree's coordinates, unlike target.point above; swapping the two would put the
    // touch in the wrong place.
    target.treePoint = tapPoint;
    std::string text;
    // An empty result means that no press was made, and the touch below takes over. A press that
    // was made but not confirmed is only reported as such: touching as well could set the element
    // off twice.
    if (const auto pressed = accessibilityPress(target, device, engine)) {
        context.host->markAgentAction(device);
        text = pressedAnswer(description, pressed->note, pressed->unconfirmed);
    } else {
        engine.tap(target.point);
        context.host->markAgentAction(device);
        text = "Tapped " + description + ".";
    }
    return answered(std::move(text), screenAfter(then, device, engine, *context.listings));
}

// A line read off the picture, at the centre of its frame in screen points.
std::vector<MCPContent> tapLine(const UIElementInfo& line, const ScreenAfterArgument& then, const DeviceRecord& device,
                                DeviceEngine& engine, const ToolContext& context) {
    // Throws on an unknown size before anything is logged or sent.
    const Size size = knownSize(engine);
    const auto turns = engine.orientationTurns();
    const Point centre = line.center();
    // The line's centre is already in screen points, so dividing by the size is enough and no tree
    // conversion is needed: (195, 422) on a 390×844 screen gives (0.5, 0.5).
    const NormalizedPoint touch{centre.x / size.width, centre.y / size.height};
    logTapText(device, ocrTargetText(centre.x, centre.y, touch, turns, size));
    engine.settle();
    engine.tap(touch.clamped());
    context.host->markAgentAction(device);
    return answered("Tapped " + quoted(line.label) + " at " + wholePointText(centre) + ".",
                    screenAfter(then, device, engine, *context.listings));
}

// `"Row 30" (Cell) is on screen at (195, 420)`.
std::string sightingText(const Sighting& sighting) {
    // Both callers come here only with a label set, so the fallback to an empty one just keeps the
    // expression total.
    return quoted(sighting.label.value_or("")) + " (" + sighting.type + ") is on screen at " +
           wholePointText(sighting.point);
}

// Where scroll_to strokes: where the call said, else across the middle of
// the scrolling content the screen shows (beside the screen's middle on a
// turned screen whose list keeps to one side), starting in its middle too
// when it leaves the band a stroke starts in (a fifth of the screen from
// either end) uncovered.
PointArguments strokePlace(PointArguments given, const Sighting& sighting, Size screen, bool vertical) {
    // One given coordinate is enough to leave both as the call had them. With no scrolling
    // container known, the place also goes on unchanged, blanks included.
    if (given.x || given.y || !sighting.scrolling) return given;
    const Rect& part = *sighting.scrolling;
    const double along = vertical ? screen.height : screen.width;
    // On a screen 844 high the band runs from 168.8 to 675.2. A list from y 100 to 800 covers it,
    // so only x is set; one from 400 to 800 doesn't, so y becomes 600 too.
    const bool coversBand = vertical ? part.minY() <= 0.2 * along && part.maxY() >= 0.8 * along
                                     : part.minX() <= 0.2 * along && part.maxX() >= 0.8 * along;
    if (vertical || !coversBand) given.x = part.midX();
    // Sideways the roles swap: y is set in every case, so the stroke runs through the row that
    // scrolls, and x only when the band is uncovered.
    if (!vertical || !coversBand) given.y = part.midY();
    return given;
}

// Uses the monotonic clock, so a change of the device's or host's wall time can't stretch or cut a
// wait.
std::chrono::duration<double> since(Clock::Instant start) { return Clock::shared()->monotonic() - start; }

}  // namespace

// Bad arguments are refused before the screen is read. Then exactly one match is tapped, through
// tapElement or tapLine depending on where lookUp found it; several matches, or none, end in a
// refusal and send nothing.
std::vector<MCPContent> tapText(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = TapTextArguments::read(json);
    // The pair has to outlive the references below, which point into it.
    const auto resolved = deviceAndEngine(arguments.device, *context.host);
    const DeviceRecord& device = resolved.first;
    DeviceEngine& engine = *resolved.second;

    const std::string& text = arguments.text;
    const auto& type = arguments.type;
    const auto& within = arguments.within;
    AccessibilityTree::MatchFilter filter;
    filter.type = type;
    if (const auto& match = arguments.match) {
        // A name that is no known mode leaves the filter's default in place instead of failing the
        // call.
        filter.mode = fromRawValue<AccessibilityTree::MatchFilter::Mode>(*match).value_or(filter.mode);
    }

    if (within) {
        // Refs mean something only against a listing, and listings are kept per device, hence the
        // look-up by udid. Without one there is nothing to resolve the ref with.
        const auto listing = context.listings->lastListing(device.udid.text());
        if (!listing) {
            throw TolvaneError::refusal(ToolErrorCode::noListing, "no element list for " + shownName(device) +
                                                                      " yet: call list_elements, then use its refs.");
        }
        filter.within = listing->node(*within);
        if (!filter.within) {
            throw TolvaneError::refusal(ToolErrorCode::noListing,
                                        *within + " isn't in the last list_elements for " + shownName(device) + ".");
        }
    }
    if (filter.mode == AccessibilityTree::MatchFilter::Mode::regex) {
        try {
            // Built only to see whether it compiles, then dropped. lookUp does the matching on
            // another thread, so a bad pattern is caught here and reported as an argument error.
            text::Regex(text, text::Regex::Options{.caseInsensitive = true});
        } catch (const std::exception&) {
            throw TolvaneError("text isn't a valid regular expression", ToolErrorCode::invalidArguments, false);
        }
    }

    const Lookup lookup = lookUp(text, engine, filter);
    // lookUp fills either treeMatches or textMatches, never both, so the lines further down matter
    // only when this block is skipped.
    if (lookup.tree && !lookup.treeMatches.empty()) {
        const auto& matches = lookup.treeMatches;
        if (matches.size() == 1) {
            // A lone match without a tap point isn't tapped: it falls through to the refusal
            // below, listed with a default point.
            if (const auto point = matches.front().tapPoint())
                return tapElement(matches.front(), *point, *lookup.tree, text, arguments.then, device, engine, context);
        }
        std::vector<MatchCandidate> candidates;
        for (const auto& node : matches)
            candidates.push_back({node.type, elementText(node, text), node.tapPoint().value_or(Point{})});
        throw uniqueMatch(text, candidates, tapTextHint);
    }

    const auto& lines = lookup.textMatches;
    if (lines.size() == 1) return tapLine(lines.front(), arguments.then, device, engine, context);
    if (lines.size() > 1) {
        std::vector<MatchCandidate> candidates;
        for (const auto& line : lines) candidates.push_back({"Text", line.label, line.center()});
        throw uniqueMatch(text, candidates, tapTextHint);
    }
    // With both given, the refusal reads: couldn't find "Save" of type Button inside e12 on
    // screen.
    std::string qualifiers;
    if (type) qualifiers += " of type " + *type;
    if (within) qualifiers += " inside " + *within;
    throw TolvaneError::refusal(ToolErrorCode::notFound, "couldn't find " + quoted(text) + qualifiers +
                                                             " on screen. Call list_elements to see what is there.");
}

// Each round looks first and scrolls last, so a text already showing costs no scroll. The loop
// ends only by returning the sighting or by throwing.
std::vector<MCPContent> scrollTo(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = ScrollToArguments::read(json);
    const auto resolved = deviceAndEngine(arguments.device, *context.host);
    const DeviceRecord& device = resolved.first;
    const auto& engine = resolved.second;
    // Resolved once, before any scrolling. strokePlace works on a copy, so the blanks it fills are
    // worked out afresh from each look.
    const auto point = pointOfTarget(arguments.target, device, *engine, *context.listings);

    const std::string& text = arguments.text;
    const std::string& direction = arguments.direction;
    const std::int64_t limit = arguments.maxScrolls;

    std::int64_t scrolls = 0;
    // Empty until the first scroll, so the first look can't be taken for the end of the content.
    std::optional<std::vector<std::string>> previous;
    for (;;) {
        const Sighting sighting = firstMatch(text, *engine);
        if (sighting.label) {
            std::string answer = sightingText(sighting);
            if (scrolls == 0) {
                answer += " (no scrolling needed).";
            } else {
                answer += " after " + std::to_string(scrolls) + " scroll" + (scrolls == 1 ? "" : "s") + ".";
            }
            return answered(std::move(answer), screenAfter(arguments.then, device, *engine, *context.listings));
        }
        // The same texts before and after a scroll: the content ended.
        if (previous && *previous == sighting.screen) {
            throw TolvaneError("Reached the end of the content scrolling " + direction +
                               " (the last scroll moved nothing), and no " + quoted(text) + " on " + shownName(device) +
                               ". Try the other direction, or list_elements.");
        }
        // Stands after the look and the end check, so what the last allowed scroll brought up is
        // still examined. A limit of 0 makes this a single look.
        if (scrolls >= limit) {
            throw TolvaneError("Scrolled " + direction + " " + std::to_string(scrolls) + " times without finding " +
                               quoted(text) + " on " + shownName(device) + ". Raise max_scrolls, or try the other direction.");
        }
        // About half a screen a scroll, less what the finger travels before
        // the content follows it.
        const Size size = engine->screenSize();
        const bool vertical = direction == "up" || direction == "down";
        const double length = vertical ? size.height : size.width;
        // With a height of 844 and a slop of 10, the distance is 506.4 − 10 = 496.4 points.
        scrollStrokes(direction, 0.6 * length - engine->scrollSlop(), strokePlace(point, sighting, size, vertical),
                      engine, size);
        context.host->markAgentAction(device);
        ++scrolls;
        // Holds the texts from before the scroll just made; the next look is compared with them.
        previous = sighting.screen;
    }
}

std::vector<MCPContent> waitFor(const nlohmann::json& json, const ToolContext& context) {
    const auto arguments = WaitForArguments::read(json);
    const auto resolved = deviceAndEngine(arguments.device, *context.host);
    const DeviceRecord& device = resolved.first;
    DeviceEngine& engine = *resolved.second;

    const std::string& text = arguments.text;
    const bool gone = arguments.gone;
    const double timeout = arguments.timeoutSeconds;
    // Taken once the device is resolved, so the time spent on that doesn't count against the
    // timeout.
    const auto start = Clock::shared()->monotonic();

    for (;;) {
        const Sighting sighting = firstMatch(text, engine);
        // Measured after the look, so the reported time includes how long reading the screen took.
        const double elapsed = since(start).count();
        const std::string elapsedText = formatFixed(elapsed, 1);
        const auto waitedMs = static_cast<std::int64_t>(std::llround(elapsed * 1000));

        std::optional<std::pair<std::string, CLIWaitResult>> reached;
        // Absence needs a complete reading: while the device is still describing the screen, a
        // missing text proves nothing and the wait goes on. A text that shows needs no such check.
        if (gone && !sighting.label && sighting.isComplete) {
            reached.emplace(quoted(text) + " is gone from " + shownName(device) + "'s screen (after " + elapsedText + " s).",
                            CLIWaitResult{text, true, waitedMs});
        } else if (!gone && sighting.label) {
            // The record carries the label that was found, which can be longer than the text asked
            // for; the gone record above can only repeat the text.
            reached.emplace(sightingText(sighting) + " (after " + elapsedText + " s).",
                            CLIWaitResult{*sighting.label, false, waitedMs});
        }
        if (reached) {
            if (const auto call = MCPCall::current(); call && call->wantsData) {
                try {
                    call->structured.set(reached->second.encoded());
                } catch (const nlohmann::json::exception&) {
                    // A text that isn't UTF-8 can't be written as JSON: no record then.
                }
            }
            return {MCPContent::makeText(std::move(reached->first))};
        }

        // The time is read anew, but the pause isn't shortened to fit, so a wait can overrun. With
        // a timeout of 1 s and instant looks, they fall at 0, 0.4, 0.8 and 1.2 s, and the last one
        // ends it.
        if (timeout > since(start).count()) {
            // A device that went won't show the text: the wait ends saying so.
            if (auto refusal = wentAwayRefusal()) throw *refusal;
            Clock::shared()->sleep(waitPoll);
            continue;
        }
        std::string state = "is not";
        // When waiting for gone, no label here means that the last reading was incomplete, so the
        // message says only that the text may still be there.
        if (gone) state = sighting.label ? "is still" : "may still be (the device was still describing the screen)";
        throw TolvaneError("After " + elapsedText + " s, " + quoted(text) + " " + state + " on " + shownName(device) +
                           "'s screen. Take a screenshot to see why, or wait longer.");
    }
}

}  // namespace tolvane::TolvaneTools
