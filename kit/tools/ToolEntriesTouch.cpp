/*
 * Builds the rows for taps, swipes, scrolls, drags, drawing, pinches and sliders. touchRows works
 * on one local vector in steps: it describes the rows, adds the shared then argument, binds the
 * handlers and sets the facts. The tool name is the only link between the steps, so a new tool
 * needs its row, its pair in bindHandlers and, where the defaults don't fit, its facts, all
 * spelled alike. A call's arguments are checked against the schema written here before the handler
 * gets them, so widening a range here lets new values through to that handler.
 */
#include "toolbase/ToolRows.h"

#include "screentools/ScreenHandlers.h"
#include "toolbase/ToolHandlers.h"
#include "toolbase/ToolSchemas.h"

namespace tolvane::TolvaneTools {

using namespace Schemas;

// Touches and gestures.
std::vector<ToolRow> touchRows(const ToolContext& context) {
    // One wording for the four rows that act on a single element: tap, double_tap, long_press and
    // set_slider. Where a ref means something else, the container in tap_text or the scroll view
    // in scroll and scroll_to, the row builds its own elementReference, so that the agent reads
    // there what the ref is for.
    const auto ref = elementReference("An element's ref from the last list_elements (e.g. e12), instead of x/y.");
    // Shared by scroll, scroll_to and two_finger_gesture; a word added here is offered by all
    // three, and their handlers have to know it. The same word doesn't mean the same finger
    // movement: scroll's down reveals the content below, for which a finger moves up, while
    // two_finger_gesture's down moves the fingers down.
    const auto directions = std::vector<std::string>{"up", "down", "left", "right"};
    // Rules that tie arguments together are told only in the prose: view_box and frame need each
    // other, degrees belongs to kind=rotate. tap, double_tap and long_press give describe no
    // closing list of names, since their target is either ref or the pair x and y. Where there is
    // such a list, its names are properties of the same row. The distances in swipe's text work
    // out like this: a 200-point swipe flings a list about 480 points, but with momentum=false
    // moves it about 188, the 200 less the 12 or so that pass before scrolling starts.
    std::vector<ToolRow> rows{
        describe(makeRow("tap", DeviceSelector::optional),
                 "Tap an element by its ref from list_elements (ref=e12), or at (x, y) in screen points. count=2 "
                 "double taps; hold=seconds touches and holds (a long press).",
                 {{"ref", ref},
                  {"x", pointX("The tap point, instead of ref")},
                  {"y", pointY("The tap point")},
                  {"count", integer(1, 2, "2 double taps. Default 1.")},
                  {"hold", number(0.1, 60, "Seconds to touch and hold (a long press) instead of a tap.")}}),
        describe(makeRow("tap_text", DeviceSelector::optional),
                 "Find an element by its text (label, value, identifier or placeholder; from the accessibility tree, "
                 "else text read off the screen) and tap it. When several elements match equally well (an app's "
                 "Delete button and the keyboard's delete key), nothing is tapped: the answer lists them with their "
                 "positions; narrow it with type, within or match.",
                 {{"text", text("The text to find: an element's label, value, identifier or placeholder.")},
                  {"type", text("Only elements of this type, as list_elements names them (Button, Cell, Switch…).")},
                  {"within", elementReference("Only inside this element (its ref from list_elements: a sheet, a "
                                              "cell, a toolbar).")},
                  {"match", oneOf({"best", "exact", "contains", "regex"},
                                  "best (default): whole texts before partial ones; exact: whole text only; "
                                  "contains: any text that has it; regex: text is a regular expression "
                                  "(case-insensitive).")}},
                 {"text"}),
        describe(makeRow("double_tap", DeviceSelector::optional),
                 "Double tap an element (ref=e12) or at (x, y) in points (as tap count=2).",
                 {{"ref", ref}, {"x", pointX("The point, instead of ref")}, {"y", pointY("The point")}}),
        describe(makeRow("long_press", DeviceSelector::optional),
                 "Touch and hold an element (ref=e12) or at (x, y) in points for `duration` seconds (default 1; as "
                 "tap hold).",
                 {{"ref", ref},
                  {"x", pointX("The point, instead of ref")},
                  {"y", pointY("The point")},
                  {"duration", number(0, 60, "Seconds to hold. Default 1.")}}),
        describe(makeRow("swipe", DeviceSelector::optional),
                 "Drag from (from_x, from_y) to (to_x, to_y) in points over duration_ms (default 300). A quick swipe "
                 "flings: a scroll view keeps moving after the finger lifts (at the default speed a 200-point swipe "
                 "moves a list about 480 points). momentum=false slows the finger to a stop before it lifts, so the "
                 "content stops with it, having moved the drag's length less the ~12 points iOS takes before it "
                 "scrolls. To scroll an exact amount, use scroll with distance.",
                 {{"from_x", pointX("Where the finger starts")},
                  {"from_y", pointY("Where the finger starts")},
                  {"to_x", pointX("Where it lifts")},
                  {"to_y", pointY("Where it lifts")},
                  {"duration_ms", number(0, 60000, "How long the move takes, in milliseconds. Default 300.")},
                  {"momentum", boolean("Default true. false: no fling; takes at least 600 ms.")}},
                 {"from_x", "from_y", "to_x", "to_y"}),
        describe(makeRow("scroll", DeviceSelector::optional),
                 "Scroll the content in a direction (up = reveal content above, down = reveal content below). "
                 "distance moves it that many points and stops (less where the content ends). Without distance it's "
                 "one quick flick: the content keeps going after the finger lifts, usually more than half a screen. "
                 "x/y pick the scroll view (default: the middle of the screen).",
                 {{"direction", oneOf(directions, "up reveals the content above, down the content below; left and "
                                                  "right likewise.")},
                  {"distance", number(1, 10000,
                                      "Points the content moves. The finger slows to a stop before lifting, so "
                                      "nothing flings; a long way takes several strokes.")},
                  {"x", pointX("A point in the scroll view (default: the screen's middle)")},
                  {"y", pointY("A point in the scroll view")},
                  {"ref", elementReference("The scroll view to scroll (a scrollable row's ref from list_elements), "
                                           "instead of x/y.")}},
                 {"direction"}),
        describe(makeRow("scroll_to", DeviceSelector::optional),
                 "Scroll until an element with this text (label, value or identifier; else text read off the screen) "
                 "is on screen, and say where it is. Each scroll moves the content about half a screen and stops it "
                 "there (no fling), so the element stays where it says and a tap right after lands on it. Stops at "
                 "the end of the content. direction: down (default), up, left, right; x/y pick the scroll view.",
                 {{"text", text("The text to bring on screen: an element's label, value or identifier.")},
                  {"direction", oneOf(directions, "Which way to scroll: down (default) reveals what's below.")},
                  {"max_scrolls", integer(1, 50, "Default 15 (about half a screen each).")},
                  {"x", pointX("A point in the scroll view (default: the screen's middle)")},
                  {"y", pointY("A point in the scroll view")},
                  {"ref", elementReference("The scroll view to scroll in (a scrollable row's ref from "
                                           "list_elements), instead of x/y.")}},
                 {"text"}),
        describe(makeRow("drag", DeviceSelector::optional),
                 "Press and hold at (from_x, from_y), move to (to_x, to_y) and let go: drag and drop, reordering a "
                 "list by its handle, moving a Home Screen icon, a slider's thumb (hold_seconds=0). For scrolling "
                 "use scroll or swipe.",
                 {{"from_x", pointX("Where the finger presses")},
                  {"from_y", pointY("Where the finger presses")},
                  {"to_x", pointX("Where it lets go")},
                  {"to_y", pointY("Where it lets go")},
                  {"hold_seconds", number(0, 10, "How long to hold before moving (default 0.6, a long press).")},
                  {"duration_ms", number(0, 60000, "How long the move takes (default 800).")}},
                 {"from_x", "from_y", "to_x", "to_y"}),
        describe(makeRow("draw", DeviceSelector::optional),
                 "Draw with one finger along an SVG path (a <path>'s d: M L H V C S Q T A Z, absolute or relative), "
                 "for drawing apps, signature pads and pattern locks. Each subpath is one stroke: the finger touches "
                 "down at its M, follows its lines and curves at an even speed and lifts at its end. Coordinates are "
                 "screen points; or give view_box (the path's own coordinate box, as SVG's viewBox: min_x, min_y, "
                 "width, height) and frame (the screen rectangle to draw it in: x, y, width, height), and the path is "
                 "scaled to fit the frame, keeping its proportions, centred. Pick the app's brush and color first; "
                 "take_screenshot to see the result.",
                 {{"path", text("SVG path data, e.g. \"M 100 300 C 100 200 300 200 300 300 Z M 150 260 h 100\" "
                                "(two strokes).")},
                  {"view_box", described(rectangle(), "The path's coordinate box [min_x, min_y, width, height], as "
                                                      "SVG's viewBox. Needs frame.")},
                  {"frame", described(rectangle(), "Where on screen the view_box goes [x, y, width, height], in "
                                                   "points. Needs view_box.")},
                  {"speed", number(50, 5000, "How fast the finger moves, in points a second (default 600).")}},
                 {"path"}),
        describe(makeRow("pinch", DeviceSelector::optional),
                 "Two-finger pinch centered at (x, y): scale > 1 zooms in, < 1 zooms out.",
                 {{"x", pointX("The pinch's centre")},
                  {"y", pointY("The pinch's centre")},
                  {"scale", number(0.01, 100, "How far the fingers spread: 2 doubles the distance between them (zoom "
                                              "in), 0.5 halves it (zoom out).")}},
                 {"x", "y", "scale"}),
        describe(makeRow("two_finger_gesture", DeviceSelector::optional),
                 "Two fingers around (x, y) in points (default: the screen's middle): kind=rotate turns them by "
                 "degrees (positive: clockwise), as a map rotates; tap touches with both (zooms a map out); swipe "
                 "moves both distance points towards direction. radius: each finger's distance from (x, y), default "
                 "60.",
                 {{"kind", oneOf({"rotate", "tap", "swipe"}, "rotate turns both fingers, tap touches with both, swipe "
                                                            "moves both.")},
                  {"x", pointX("The fingers' centre (default: the screen's middle)")},
                  {"y", pointY("The fingers' centre")},
                  {"radius", number(10, 500, "Each finger's distance from (x, y), in points. Default 60.")},
                  {"degrees", number(-360, 360, "kind=rotate: how far to turn, in degrees; positive is clockwise.")},
                  {"direction", oneOf(directions, "kind=swipe: which way both fingers move.")},
                  {"distance", number(10, 2000, "kind=swipe: how far both fingers move, in points.")},
                  {"duration", number(0.05, 10, "Seconds the gesture takes (default: the kind's own).")}},
                 {"kind"}),
        describe(makeRow("set_slider", DeviceSelector::optional),
                 "Drag a slider's thumb (its ref from list_elements) to value percent of its range (0 its start, 100 "
                 "its end) and say where it stopped. Its value must read as a percentage or a number in 0…1.",
                 {{"ref", ref},
                  {"value", number(0, 100, "Where the thumb goes, in percent of the slider's range: 0 its start, 100 "
                                           "its end.")}},
                 {"ref", "value"}),
    };
    // Adding then in one place spares nine rows from spelling it out. The loop has to take each
    // row by reference; with a copy, the rows in the vector would stay as they were.
    for (auto& row : rows) {
        // These three offer no then, so an agent looks at their result with a further call, as
        // draw's description says of take_screenshot. The test names the exceptions, so a new row
        // gets then unless it's added here.
        if (row.name == "drag" || row.name == "draw" || row.name == "pinch") continue;
        // screenAfter gets true for tap and false for the other rows. Assigning through the
        // brackets adds the key or replaces one already there, so a then written into a describe
        // call above would be lost. The agent instructions build on this argument: then=changes
        // brings what changed on screen in the same answer as the tap.
        row.properties["then"] = screenAfter(row.name == "tap");
    }
    // Rows and handlers are matched by name, not by position. All twelve functions have the
    // ContextHandler signature, so a mixed-up pair such as "drag" with draw would compile and send
    // every drag to the wrong handler. Each row above has its pair; a row left out gets no handler
    // from this call.
    bindHandlers(rows, context, {{"tap", tap},
                 {"tap_text", tapText},
                 {"double_tap", doubleTap},
                 {"long_press", longPress},
                 {"swipe", swipe},
                 {"scroll", scroll},
                 {"scroll_to", scrollTo},
                 {"drag", drag},
                 {"draw", draw},
                 {"pinch", pinch},
                 {"two_finger_gesture", twoFingerGesture},
                 {"set_slider", setSlider}});
    // replaysAtPoint is set, here and in the typing rows, on exactly the tools that take both ref
    // and x/y: tap, double_tap, long_press, scroll, scroll_to and fill. set_slider takes only a
    // ref and pinch only a point, and neither has it. When a tool gains or loses one of the two
    // ways to name its target, this flag has to be looked at again.
    for (const auto* touch : {"tap", "double_tap", "long_press"}) rowNamed(rows, touch).facts = {.replaysAtPoint = true};
    // Designated initializers must come in the order the members are declared: readsScreen, then
    // replaysAtPoint, then shortForm. Another order doesn't compile; a member left out gets its
    // default.
    rowNamed(rows, "tap_text").facts = {.readsScreen = true, .shortForm = "text"};
    // direction is the only name in scroll's closing list. The same holds for the other short
    // forms, in tap_text, scroll_to and press_key: each is the single name its row lists there.
    rowNamed(rows, "scroll").facts = {.replaysAtPoint = true, .shortForm = "direction"};
    // scroll_to has all three facts: it looks for text on the screen, it can be pointed at a
    // scroll view by ref or x/y, and text alone is enough to call it. By its description such a
    // call scrolls down at most 15 times, about seven and a half screens.
    rowNamed(rows, "scroll_to").facts = {.readsScreen = true, .replaysAtPoint = true, .shortForm = "text"};
    // set_slider has to answer where the thumb stopped. It lists two names, ref and value, and has
    // no short form.
    rowNamed(rows, "set_slider").facts = {.readsScreen = true};
    // swipe, drag, draw, pinch and two_finger_gesture leave with the facts their rows were made
    // with, as no line above sets any.
    return rows;
}

}  // namespace tolvane::TolvaneTools
