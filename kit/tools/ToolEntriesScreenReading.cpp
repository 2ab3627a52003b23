/*
 * Sets up the tools that report what a device shows: the app in front, the elements on the screen
 * and the views behind them. Each row gets its description and schema first, then its handler
 * bound to the context, then its facts, with the tool name linking the three steps. The two
 * listings hand out separate refs, e1, e2 and so on for elements and v1, v2 and so on for views,
 * and a follow-up call builds on an earlier answer through a ref, a screen hash or an offset.
 */
#include "toolbase/ToolRows.h"

#include "screentools/ScreenHandlers.h"
#include "toolbase/ToolHandlers.h"
#include "toolbase/ToolSchemas.h"
#include "typingtools/TypingHandlers.h"

namespace tolvane::TolvaneTools {

using namespace Schemas;

// Reading what is on the screen.
std::vector<ToolRow> screenReadingRows(const ToolContext& context) {
    // No row names a required argument, so each tool can be called bare. The argument view means
    // two things: in list_elements it is all or controls, in view_hierarchy a ref such as v12 or
    // V12, while a bare 12 doesn't match. since takes exactly eight lowercase hex digits. The
    // default of refresh depends on the other arguments, yes for a full listing and no with view=
    // or filter=, so the handler has to tell a missing refresh from refresh=false.
    std::vector<ToolRow> rows{
        describe(makeRow("get_foreground_app", DeviceSelector::optional),
                 "The app in front on the device: its name, bundle id and process id (from the screen's "
                 "accessibility tree). On an iPhone or iPad with no app in front it says so (\"app: none\"): "
                 "SpringBoard (com.apple.springboard) shows the Home Screen, the Lock Screen, Control Center, "
                 "Notification Center and iOS's own alerts."),
        describe(
            makeRow("list_elements", DeviceSelector::optional),
            "The screen's UI elements from the device's accessibility tree: type, label, value, identifier, state "
            "and frame (x,y,width,height in points; on controls), indented by hierarchy, each with a ref (e1, e2…) "
            "that tap, double_tap, long_press, fill, scroll and scroll_to accept. The header has a screen hash: "
            "since=<hash> answers \"unchanged\" in one line while the screen is the same. view=controls lists only "
            "what can be acted on. The keyboard's letter keys are one line. Waits briefly for the tree to show the "
            "last action; OCR when there's no tree (source=ocr asks for it).",
            {{"source", oneOf({"auto", "accessibility", "ocr"},
                              "auto (default): the accessibility tree, OCR if it isn't available.")},
             {"view", oneOf({"all", "controls"},
                            "all (default): every element; controls: buttons, fields, switches, cells, scroll "
                            "areas… one per line.")},
             {"since", matching("^[0-9a-f]{8}$",
                                "A screen hash from an earlier answer: \"unchanged\" when the screen still matches "
                                "it.")},
             {"offset", integer(0, 100000,
                                "Skip this many rows: the next page of a listing cut at max_elements (it says the "
                                "next offset).")},
             {"include_offscreen",
              boolean("Also list elements outside the screen, and those under the on-screen keyboard.")},
             {"include_keyboard",
              boolean("List every key of the on-screen keyboard (its letter keys are one line otherwise).")},
             {"max_elements",
              integer(1, 5000, "Default 400, for either reader; the answer says how many were omitted.")}}),
        describe(
            makeRow("view_hierarchy", DeviceSelector::optional),
            "The app in front's views, as Tolvane's 3D view inspector reads them: each view's class, text, frame "
            "and state, indented by hierarchy, each with a ref (v1, v2…); view=v12 gives one view's properties and "
            "the Auto Layout constraints that place it. Real UIKit and SwiftUI views need a development build on an "
            "iPhone, iPad or simulator (build_and_run, or Run in Xcode); other apps (Apple's, App Store builds, the "
            "Home Screen) give only their accessibility elements, and Android only each view's class, bounds, text "
            "and id. The answer says which, and why. Reading takes 5–30 s and pauses the app; a call with view= or "
            "filter= reuses your last read. For what to tap, list_elements is faster.",
            {{"view", matching("^[vV][0-9]{1,6}$",
                               "A view's ref from the last view_hierarchy (e.g. v12): its properties and the "
                               "constraints that place it.")},
             {"filter", text("Only the views whose class, text, identifier or address contains this (e.g. UILabel, "
                             "Sign In, 0x10a3).")},
             {"refresh", boolean("Read the screen again (default: yes for a full listing or open_in_3d, no with "
                                 "view= or filter=).")},
             {"max_views", integer(1, 5000, "Default 300; the answer says how many were left out.")},
             {"open_in_3d", boolean("Also show it to the user in Tolvane's 3D view inspector window (reads the "
                                    "screen again, with each view's picture: a few seconds more).")}}),
    };
    // With three tools the handlers are set one at a time instead of through a list of pairs.
    // bound joins the context to the function, and the result goes straight into the row, so a
    // fourth tool needs its own line here.
    rowNamed(rows, "get_foreground_app").handler = bound(context, getForegroundApp);
    rowNamed(rows, "list_elements").handler = bound(context, listElements);
    rowNamed(rows, "view_hierarchy").handler = bound(context, viewHierarchy);
    // Asking for the app in front counts as reading the screen, since the answer comes from the
    // screen's accessibility tree.
    rowNamed(rows, "get_foreground_app").facts = {.readsScreen = true, .inFlows = leftOutOfFlows};
    // The short form refers to this tool's own view argument, so it picks between all and
    // controls. The members stand in the order their struct declares them, which C++ insists on,
    // so a new one can't simply be added at the end.
    rowNamed(rows, "list_elements").facts = {.readsScreen = true, .inFlows = leftOutOfFlows, .shortForm = "view"};
    // Only the flow setting differs from the defaults here. A call with view= or filter= answers
    // from the last read instead of reading the app again.
    rowNamed(rows, "view_hierarchy").facts = {.inFlows = leftOutOfFlows};
    return rows;
}

}  // namespace tolvane::TolvaneTools
