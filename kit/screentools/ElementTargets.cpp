/*
 * Resolves what a call names, a ref from the last listing or a plain x/y, into a normalized point,
 * and can press an element through accessibility in place of a touch. checkTargetArguments tests
 * the arguments' shape without a device; resolveTarget then takes one of two routes. A ref is
 * looked up in the stored listing, matched against a fresh reading and put through a series of
 * refusals, while a point is only held against the screen size. accessibilityPress works on the
 * resolved target and returns nothing when a touch should follow.
 */
#include "screentools/ElementTargets.h"

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Json.h"
#include "foundation/Task.h"
#include "foundation/Regex.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "mcp/MCPCall.h"
#include "screentools/PositionTexts.h"
#include "toolbase/ToolArguments.h"
#include "toolbase/ToolDevices.h"
#include "toolbase/ToolListings.h"

namespace tolvane::TolvaneTools {

namespace {

using Node = AccessibilityTree::Node;

constexpr const char* nothingSent = "Nothing was sent: ";

// The text promises that nothing was sent, so this may only be called before any input goes to the
// device.
[[noreturn]] void refuse(const std::string& text, ToolErrorCode code) {
    throw TolvaneError(nothingSent + text, code, false);
}

// A coordinate in a message: cut toward zero; 0 for what isn't a number.
std::string wholeText(double value) {
    // The bound lies just under 2^63, about 9.22e18; casting a double beyond the range of long
    // long is undefined.
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) return "0";
    return std::to_string(static_cast<long long>(value));
}

std::string pointText(Point point) { return "(" + wholeText(point.x) + ", " + wholeText(point.y) + ")"; }

// Identifiers only count when both readings have one.
bool identifiersAgree(const Node& a, const Node& b) { return !a.identifier || !b.identifier || a.identifier == b.identifier; }

// The object id alone doesn't settle it: an id that now carries another label is not taken for the
// listed element.
bool sameElement(const Node& listed, const Node& fresh) {
    return listed.objectID == fresh.objectID && listed.label == fresh.label && identifiersAgree(listed, fresh);
}

// Leaves out object id and position, so two "Delete" buttons in different rows look alike.
bool looksAlike(const Node& listed, const Node& fresh) {
    return listed.type == fresh.type && listed.label == fresh.label && identifiersAgree(listed, fresh);
}

// Only the top left corner counts, compared exactly: growing in place is no move, but gaining or
// losing a frame is.
bool moved(const Node& listed, const Node& fresh) {
    if (listed.frame.has_value() != fresh.frame.has_value()) return true;
    if (!listed.frame) return false;
    return listed.frame->minX() != fresh.frame->minX() || listed.frame->minY() != fresh.frame->minY();
}

Size knownScreenSize(DeviceEngine& engine) {
    const Size size = engine.screenSize();
    // Written as "not greater than zero" so that NaN fails too. pointTarget divides by both sides
    // and relies on this.
    if (!(size.width > 0) || !(size.height > 0)) throw TolvaneError("Screen size unknown");
    return size;
}

// The element of the fresh reading that the listed node names, checked.
Node freshElement(const Node& listed, const AccessibilityTree& listing, const AccessibilityTree& fresh) {
    // The same generation means the listing is still the current reading, so there is nothing to
    // match.
    if (fresh.generation == listing.generation) return listed;
    const Node* found = nullptr;
    std::int64_t lookAlikes = 0;
    for (const auto& node : fresh.nodes) {
        // The first match is kept, but the loop runs on so that look-alikes are counted over the
        // whole tree. The match counts itself too when its type is unchanged.
        if (!found && sameElement(listed, node)) found = &node;
        if (looksAlike(listed, node)) ++lookAlikes;
    }
    if (!found) refuse(elementName(listed) + " is no longer on screen. Call list_elements again.", ToolErrorCode::elementGone);
    // Moving alone is accepted, as after a scroll, and so are look-alikes around an element that
    // stayed put. Together they leave open whether the id now belongs to a neighbour: a "Delete"
    // button that shifted while another "Delete" is in the tree gets refused.
    if (moved(listed, *found) && lookAlikes >= 2) {
        refuse(elementName(listed) + " moved, and " + std::to_string(lookAlikes) +
                   " elements look like it. Call list_elements again.",
               ToolErrorCode::ambiguous);
    }
    return *found;
}

// Where to touch the element, in the fresh reading's coordinates.
Point elementPoint(const Node& element, const Node& listed, bool fromFresh) {
    const auto tap = element.tapPoint();
    if (!tap) refuse(elementName(element) + " has no position on screen.", ToolErrorCode::offScreen);
    // A control whose activation point lies off its centre keeps it when the
    // element moved and the new reading left the point out.
    const auto listedPoint = listed.usableActivationPoint();
    // The listed point is shifted by as much as the frame moved. With a frame listed at (0, 100),
    // a point at (300, 120) and the frame now at (0, 40), the touch goes to (300, 60). A changed
    // size rules this out, since the old offset may no longer hit the control.
    if (fromFresh && !element.activationPoint && listedPoint && element.frame && listed.frame &&
        element.frame->width() == listed.frame->width() && element.frame->height() == listed.frame->height()) {
        return {listedPoint->x + element.frame->minX() - listed.frame->minX(),
                listedPoint->y + element.frame->minY() - listed.frame->minY()};
    }
    return *tap;
}

Target referenceTarget(const std::string& ref, const DeviceRecord& device, DeviceEngine& engine,
                       const Listings& listings) {
    const auto listing = listings.lastListing(device.udid.text());
    if (!listing) {
        refuse("no element list for " + device.name + " yet: call list_elements, then use its refs.",
               ToolErrorCode::noListing);
    }
    const auto listed = listing->node(ref);
    if (!listed) {
        refuse(ref + " isn't in the last list_elements for " + device.name + " (it had e1…e" +
                   std::to_string(listing->nodes.size()) + ").",
               ToolErrorCode::noListing);
    }

    AccessibilityTree fresh = engine.accessibilityTree(true);
    // Tested before any matching, as a stale reading could confirm the element at a place it has
    // already left. The message can offer x/y because pointTarget takes no reading.
    if (fresh.isLikelyStale) {
        refuse("the screen changed and the device is still describing it, so " + ref +
                   " may not be where it was. Call list_elements again, or tap by x/y.",
               ToolErrorCode::staleTree);
    }
    if (fresh.isCovered) {
        refuse(elementName(*listed) +
                   " isn't showing: something is drawn over the app's elements (its launch logo or a loading "
                   "screen?), and a tap would land on that. take_screenshot shows the screen; wait_for the "
                   "element's text, then list_elements again.",
               ToolErrorCode::screenCovered);
    }
    const Node element = freshElement(*listed, *listing, fresh);
    const Point treePoint = elementPoint(element, *listed, fresh.generation != listing->generation);

    const Size engineSize = knownScreenSize(engine);
    // The element's coordinates belong to the reading, so the reading's own screen size is
    // preferred, and the engine's stands in when it has none.
    const Size treeScreen = fresh.screenSize().value_or(engineSize);
    const std::string name = elementName(element);
    // The edges count as on screen, and the negated form refuses a NaN coordinate as well.
    if (!(treePoint.x >= 0 && treePoint.x <= treeScreen.width && treePoint.y >= 0 &&
          treePoint.y <= treeScreen.height)) {
        refuse(name + " is off screen at " + pointText(treePoint) + ". Scroll it into view first.",
               ToolErrorCode::offScreen);
    }
    const auto index = element.index;
    // The keyboard test runs only if the node at the element's index has the same object id. A
    // negative index is ruled out first, because the cast would turn it into a huge one.
    const bool stillThere = index >= 0 && static_cast<std::size_t>(index) < fresh.nodes.size() &&
                            fresh.nodes[static_cast<std::size_t>(index)].objectID == element.objectID;
    if (stillThere && fresh.keyboardCovers(element, treePoint, treeScreen)) {
        refuse("the on-screen keyboard covers " + name + " at " + pointText(treePoint) +
                   ": a tap there would type a key. Scroll it above the keyboard, or hide_keyboard, then call "
                   "list_elements again.",
               ToolErrorCode::keyboardCovered);
    }

    // Two positions are kept from here on: the normalized point for touching, and treePoint, in
    // the reading's coordinates, for messages and accessibilityPress.
    const NormalizedPoint point = fresh.touchPoint(treePoint, engine.orientationTurns(), engineSize);
    std::string trace = elementTrace(element, treePoint, fresh, point, engine.orientationTurns(), engineSize);

    // A recorded flow names the element rather than the ref, which means
    // nothing in a later run.
    if (auto call = MCPCall::current()) {
        // Set only after the refusals above, so a refused ref names no element.
        call->named.set(MCPCall::Element{element.type, element.label, element.identifier, treePoint.x, treePoint.y});
    }

    Target target;
    target.point = point;
    target.description = name + " at " + pointText(treePoint);
    target.node = element;
    target.trace = std::move(trace);
    // Moved only now, since the trace above still needed the tree. The element is a copy and not a
    // pointer into the nodes, so it outlives the move.
    target.tree = std::move(fresh);
    target.treePoint = treePoint;
    return target;
}

// Sets no node, tree or treePoint, which accessibilityPress checks for: a plain point is never
// pressed that way.
Target pointTarget(const PointArguments& arguments, const DeviceRecord& device, DeviceEngine& engine,
                   const Listings& listings) {
    const auto x = arguments.x;
    const auto y = arguments.y;
    if (!x || !y) throw TolvaneError("Missing x/y");
    const Size size = knownScreenSize(engine);
    requireOnScreen(arguments, size);
    Target target;
    // Shares of the screen: x 201 on a 402-point width gives 0.5.
    target.point = {*x / size.width, *y / size.height};
    target.description = "(" + std::to_string(wholeNumber(x).value_or(0)) + ", " +
                         std::to_string(wholeNumber(y).value_or(0)) + ")";
    target.trace = pointTrace(*x, *y, target.point, engine.orientationTurns(), size,
                              listings.lastListing(device.udid.text()));
    return target;
}

}  // namespace

std::string elementName(const Node& node) {
    // Indexes start at 0 and refs at 1, so index 11 is shown as e12.
    std::string name = "e" + std::to_string(node.index + 1) + " " + node.type;
    if (node.label) name += " \"" + *node.label + "\"";
    return name;
}

PointArguments PointArguments::read(const nlohmann::json& arguments) {
    return {numberArgument("x", arguments), numberArgument("y", arguments)};
}

TargetArguments TargetArguments::read(const nlohmann::json& arguments) {
    return {stringArgument("ref", arguments), PointArguments::read(arguments)};
}

// The refusal names the coordinates as the agent gave them and the screen
// cut down to hundredths of a point: a point it refuses always lies past
// the size it names, and one just inside (402 on a 402-point screen)
// never reads as the refused one (402.5).
void requireOnScreen(const PointArguments& point, Size screen, double reach) {
    // A missing coordinate passes, and NaN doesn't. A reach of 10 on a 402-point width accepts -10
    // to 412.
    auto within = [&](const std::optional<double>& value, double length) {
        return !value || (*value >= -reach && *value <= length + reach);
    };
    if (within(point.x, screen.width) && within(point.y, screen.height)) return;
    auto given = [](double value) { return formatDouble(value); };
    auto length = [](double value) {
        return std::isfinite(value) && std::fabs(value) < 1e12 ? formatDouble(std::floor(value * 100) / 100)
                                                                : wholeText(value);
    };
    // Getting here means a given coordinate failed, so when one is missing the other is there to
    // dereference.
    std::string where;
    if (point.x && point.y)
        where = "(" + given(*point.x) + ", " + given(*point.y) + ")";
    else
        where = point.x ? "x " + given(*point.x) : "y " + given(*point.y);
    refuse(where + " is outside the screen (" + length(screen.width) + "×" + length(screen.height) + " points).",
           ToolErrorCode::offScreen);
}

void checkTargetArguments(const TargetArguments& arguments) {
    // A ref wins over x and y given with it, in the same order as resolveTarget.
    if (const auto& ref = arguments.ref) {
        // Built once per thread. Only the shape is tested: E12 passes and e1234567 doesn't, while
        // referenceTarget finds out whether the listing has the ref.
        thread_local const text::Regex pattern("^[eE][0-9]{1,6}$");
        if (!pattern.search(*ref)) {
            throw TolvaneError("ref must look like e12 (from list_elements)", ToolErrorCode::invalidArguments, false);
        }
        return;
    }
    if (!arguments.point.x || !arguments.point.y) {
        throw TolvaneError("Give ref (from list_elements) or both x and y", ToolErrorCode::invalidArguments, false);
    }
}

Target resolveTarget(const TargetArguments& arguments, const DeviceRecord& device, DeviceEngine& engine,
                     const Listings& listings) {
    if (const auto& ref = arguments.ref) return referenceTarget(*ref, device, engine, listings);
    return pointTarget(arguments.point, device, engine, listings);
}

// Nothing means that the caller may go on to touch. An outcome means a press happened or may have
// happened, and a touch on top of it could act twice.
std::optional<PressOutcome> accessibilityPress(const Target& target, const DeviceRecord& device, DeviceEngine& engine) {
    // Only a real iPhone or iPad: its touches are wide enough to miss.
    if (device.isSimulator() || device.isAndroid() || device.isTV() || device.isWatch()) return std::nullopt;
    if (!target.node || !target.treePoint || !target.tree) return std::nullopt;
    const auto reason = target.tree->pressReason(*target.node, *target.treePoint);
    if (!reason) return std::nullopt;

    AccessibilityPress outcome = AccessibilityPress::notPressed;
    try {
        outcome = engine.press(*target.node, *target.tree);
    } catch (const CancellationError&) {
        // Passed on, because counting a cancellation as a failed press would let a touch follow in
        // a cancelled call.
        throw;
    } catch (...) {
        // Other failures count as no press, which leaves the touch as the way forward.
        outcome = AccessibilityPress::notPressed;
    }
    const std::string tag = "[" + device.logTag() + "] ";
    if (outcome == AccessibilityPress::notPressed) {
        Log::info(tag + "the accessibility press didn't happen: touching instead");
        return std::nullopt;
    }
    const bool unconfirmed = outcome == AccessibilityPress::unconfirmed;
    const std::string touches = "Tolvane's touches on a real iPhone or iPad are about 5 screens wide and ";
    std::string why;
    std::string note;
    // A covering element is named in the note; without one the reason is taken to be size. The log
    // line gets only element types, while a label goes into the note alone.
    if (const Node* by = reason->coveredBy()) {
        why = " over a bigger " + by->type;
        note = touches + "would go to the " + by->type + (by->label ? " \"" + *by->label + "\"" : "") + " behind it";
    } else {
        why = " smaller than 44 pt";
        note = touches + "can miss a control this small";
    }
    Log::info(tag + (unconfirmed ? "unconfirmed" : "pressed") + " through accessibility: " + target.node->type + why);
    return PressOutcome{std::move(note), unconfirmed};
}

// The unconfirmed text asks for a look at the screen first, since a second press could undo one
// that worked, as on a switch.
std::string pressedAnswer(const std::string& target, const std::string& note, bool unconfirmed) {
    if (!unconfirmed) return "Pressed " + target + " through accessibility, not a touch: " + note + ".";
    return "Pressed " + target + " through accessibility, not a touch (" + note +
           "), but the device didn't confirm it in time. No touch followed, since the press may still have worked: "
           "check the screen before tapping again.";
}

}  // namespace tolvane::TolvaneTools
