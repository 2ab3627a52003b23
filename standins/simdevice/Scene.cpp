/*
 * Turns the state of the interface into a flat list of items with positions, accessibility
 * attributes and touch data, and answers which of them a touch reaches. Layout starts at
 * layoutScene, which picks the size to lay out in, and goes on to layoutIn, which chooses one view
 * and appends its items. Items refer to their parents by index into scene.items, so the list only
 * grows during layout and an index, once taken, stays right. The order matters twice: later items
 * lie on top, and touchedItem takes everything after the alert's or keyboard's index as candidates
 * for its parts. The slider functions convert between a touch position and a value using the same
 * track geometry.
 */
#include "Scene.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "AssistiveTouchScene.h"
#include "ScreenRenderer.h"
#include "SystemLanguage.h"
#include "SystemPanels.h"
#include "screens/InterfaceTurns.h"

namespace tolvane::simdevice {

namespace {

// The fixed part of an element's appearance, looked up by role; the traits are only a default,
// which a definition can replace with its own.
struct RoleLook {
    SceneItem::Kind kind;
    const char* role;
    const char* subrole;
    int automationType;
    std::uint64_t traits;
};

// A role that matches none of the names, a misspelt one included, comes out as a button.
RoleLook roleLook(const std::string& role) {
    if (role == "staticText") return {SceneItem::Kind::staticText, "AXStaticText", "", 48, traitStaticText};
    if (role == "textField") return {SceneItem::Kind::textField, "AXTextField", "", 49, traitTextEntry};
    if (role == "switch") return {SceneItem::Kind::switchControl, "AXCheckBox", "AXSwitch", 40, traitToggle};
    if (role == "slider") return {SceneItem::Kind::slider, "AXSlider", "", 33, traitAdjustable};
    if (role == "list") return {SceneItem::Kind::list, "AXScrollArea", "", 32, 0};
    // A drawing surface takes the touches themselves, not taps.
    if (role == "canvas") return {SceneItem::Kind::canvas, "AXImage", "", 43, traitDirectInteraction};
    // Shown and read as a label over its value; two fingers act on it (VirtualDeviceTouch.cpp).
    if (role == "zoomable") return {SceneItem::Kind::staticText, "AXImage", "", 43, traitImage};
    return {SceneItem::Kind::button, "AXButton", "", 9, traitButton};
}

// A number held in the app's state wins over the expanded text. The text is parsed only if the
// state has no such entry or holds another type there, and text that isn't a number leaves 0.
// Either way the result is clamped, so a state value of 3.5 shows as 1.
double sliderFraction(const AppState& state, const ActionDefinition& action, const std::string& expanded) {
    double v = 0;
    if (auto found = state.find(action.state); found != state.end() && std::holds_alternative<double>(found->second))
        v = std::get<double>(found->second);
    else
        try {
            v = std::stod(expanded);
        } catch (...) {
        }
    return std::clamp(v, 0.0, 1.0);
}

// An element as most are made: what it is, where it hangs, how it reads.
SceneItem element(SceneItem::Kind kind, int parent, std::string key, const char* role, std::string label,
                  int automationType, std::uint64_t traits, Rect frame) {
    // The clip stays zero-sized here, which is the mark by which add knows to fill it in.
    SceneItem item;
    item.kind = kind;
    item.parent = parent;
    item.key = std::move(key);
    item.role = role;
    item.label = std::move(label);
    item.automationType = automationType;
    item.traits = traits;
    item.frame = frame;
    return item;
}

// An item without a clip gets its whole frame as one. The returned reference is good only until
// the next item is appended, as the vector may then move its storage.
SceneItem& add(Scene& scene, SceneItem item) {
    if (item.clip.size.width == 0 && item.clip.size.height == 0) item.clip = item.frame;
    scene.items.push_back(std::move(item));
    return scene.items.back();
}

// Columns are at least 130 points wide once there is more than one. At a width of 390 there are 3
// columns of 130, so icon 4 falls in column 1 of row 1: x is 130, y is 54 + 26 + 120 = 200, and
// its frame starts at 134 and is 122 wide.
void layoutHome(Scene& scene, const ScreensModel& model, const std::string& language) {
    const double width = scene.size.width;
    // The lower bound of 1 keeps a display narrower than 130 points from dividing by zero below.
    const int columns = std::max(1, static_cast<int>(width / 130));
    const double column = width / columns;
    for (std::size_t i = 0; i < model.icons.size(); ++i) {
        const auto& icon = model.icons[i];
        const double x = (i % columns) * column;
        const double y = statusBarHeight + 26 + (i / columns) * 120.0;
        auto item = element(SceneItem::Kind::icon, 0, "home/" + icon.bundleID, "AXButton",
                            systemText(icon.label, language), 44, traitButton, Rect(x + 4, y, column - 8, 104));
        // The identifier keeps the label as the model has it, so it stays the same whatever
        // language the visible label is in.
        item.identifier = icon.label;
        item.bundleID = icon.bundleID;
        item.colour = icon.color;
        add(scene, std::move(item));
    }
}

// An alert's title and message wrap to its width; two buttons stand side
// by side when both titles fit, else every button has a row of its own.
void layoutAlert(Scene& scene, const AlertState& alert) {
    const double width = 270, textWidth = width - 32, lineHeight = 22;
    const std::string name = alert.shell ? "shell-alert" : "alert";
    // Empty text counts as no lines without asking wrappedLines, so an alert without a message
    // leaves no gap for one.
    auto lines = [&](const std::string& text, bool bold) {
        return text.empty() ? 0.0 : static_cast<double>(wrappedLines(text, textWidth, alertTextSize, bold).size());
    };
    // A one-line title still takes 36 points; from two lines on (44) the text decides.
    const double titleHeight = std::max(36.0, lineHeight * lines(alert.title, true));
    const double messageHeight = lineHeight * lines(alert.message, false);
    // With a one-line title and a one-line message this is 18 + 36 + 22 + 18 = 94. Two short
    // buttons then make the box 138 high, while three make it 94 + 132 = 226.
    const double buttonsTop = 18 + titleHeight + messageHeight + 18;
    bool sideBySide = alert.buttons.size() == 2;
    for (const auto& title : alert.buttons)
        if (textWidthOf(title, alertTextSize, false) > width / 2 - 16) sideBySide = false;
    const double buttonsHeight = sideBySide ? 44 : 44.0 * alert.buttons.size();
    const double height = buttonsTop + buttonsHeight;
    const Rect box((scene.size.width - width) / 2, (scene.size.height - height) / 2, width, height);
    auto window = element(SceneItem::Kind::alert, -1, name, "AXWindow", "", 7, 0, box);
    window.subrole = "AXDialog";
    // Taken before the window is added, so it is the index the window is about to get; the title,
    // message and buttons use it as their parent.
    scene.alert = static_cast<int>(scene.items.size());
    add(scene, std::move(window));

    add(scene, element(SceneItem::Kind::alertTitle, scene.alert, name + "/title", "AXStaticText", alert.title, 48,
                       traitStaticText, Rect(box.origin.x + 16, box.origin.y + 18, textWidth, titleHeight)));
    if (!alert.message.empty())
        add(scene, element(SceneItem::Kind::alertMessage, scene.alert, name + "/message", "AXStaticText", alert.message,
                           48, traitStaticText,
                           Rect(box.origin.x + 16, box.origin.y + 18 + titleHeight, textWidth, messageHeight)));

    for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
        const double y = box.origin.y + buttonsTop;
        // Keyed by position rather than title, so two buttons with the same title still have
        // different keys.
        auto button = element(SceneItem::Kind::alertButton, scene.alert, name + "/button/" + std::to_string(i),
                              "AXButton", alert.buttons[i], 9, traitButton,
                              sideBySide ? Rect(box.origin.x + i * width / 2, y, width / 2, 44)
                                         : Rect(box.origin.x, y + i * 44.0, width, 44));
        button.alertButton = static_cast<int>(i);
        add(scene, std::move(button));
    }
    // Marks the window and everything after it, which is just the alert's own parts because they
    // are the last items at this point. The app's items before it keep their flag.
    for (auto i = static_cast<std::size_t>(scene.alert); i < scene.items.size(); ++i) scene.items[i].shell = alert.shell;
}

// Appends the items of one screen, all children of the application at index 0 except list rows,
// which belong to their list. An unknown screen name adds nothing.
void layoutApp(Scene& scene, const AppDefinition& app, const AppRun& run, const std::string& screenName) {
    auto found = app.screens.find(screenName);
    if (found == app.screens.end()) return;
    const auto& screen = found->second;
    const std::string prefix = "app/" + screenName + "/";
    if (!screen.back.empty()) {
        // The screen that back names has to exist in the app, since its title is read straight
        // from the lookup.
        const auto& backTitle = app.screens.find(screen.back)->second.title;
        auto back = element(SceneItem::Kind::back, 0, prefix + "back", "AXButton", backTitle.empty() ? "Back" : backTitle,
                            9, traitButton, Rect(8, statusBarHeight, 120, 44));
        back.identifier = "BackButton";
        add(scene, std::move(back));
    }
    if (!screen.title.empty()) {
        // The title keeps 136 points free on both sides, which clears the back button (it ends at
        // 128) and leaves the title centred; on a narrow display the width stops at 0.
        add(scene, element(SceneItem::Kind::title, 0, prefix + "title", "AXStaticText", screen.title, 48,
                           traitStaticText | traitHeader,
                           Rect(136, statusBarHeight, std::max(0.0, scene.size.width - 272), 44)));
    }
    const Rect visible(0, 0, scene.size.width, scene.size.height);
    for (std::size_t i = 0; i < screen.elements.size(); ++i) {
        const auto& definition = screen.elements[i];
        const auto look = roleLook(definition.role);
        auto item = element(look.kind, 0, prefix + definition.id, look.role, definition.label, look.automationType,
                            definition.traits.value_or(look.traits), definition.frame);
        item.subrole = look.subrole;
        item.identifier = definition.id;
        item.placeholder = definition.placeholder;
        // Leads from the item back to its definition, which isn't copied into the scene.
        item.element = static_cast<int>(i);
        // The plain value for every role; sliders and canvases replace it below with a text of
        // their own.
        const auto expanded = expandTemplate(definition.value, run.state);
        item.value = expanded;
        if (item.kind == SceneItem::Kind::slider) {
            item.fraction = sliderFraction(run.state, definition.action, expanded);
            // Rounded to the nearest whole percent, so 0.456 reads as 46%, while the drawn
            // fraction keeps its precision.
            item.value = fmt::format("{}%", static_cast<int>(std::lround(item.fraction * 100)));
        }
        // Only the exact text "1" counts as on; "true" or an empty value is off.
        if (item.kind == SceneItem::Kind::switchControl) item.on = expanded == "1";
        if (item.kind == SceneItem::Kind::textField) item.focused = run.focus == definition.id;
        if (item.kind == SceneItem::Kind::canvas) {
            const auto drawn = run.ink.find(definition.id);
            if (drawn != run.ink.end()) {
                for (const auto& stroke : drawn->second) {
                    auto& shown = item.ink.emplace_back();
                    // Strokes are stored relative to the canvas, so its origin is added to bring
                    // them into interface points.
                    for (const auto& p : stroke) shown.push_back({p.x + definition.frame.minX(), p.y + definition.frame.minY()});
                }
            }
            // What was drawn, for readers that can't see the ink.
            item.value = item.ink.size() == 1 ? "1 stroke" : fmt::format("{} strokes", item.ink.size());
        }
        if (item.kind != SceneItem::Kind::list) {
            add(scene, std::move(item));
            continue;
        }
        const Rect viewport = definition.frame.intersection(visible);
        // A list wholly off the screen gets a zero-sized clip at its own origin.
        item.clip = viewport.isNull() ? Rect(definition.frame.origin, Size{}) : viewport;
        const int parent = static_cast<int>(scene.items.size());
        const double offset = run.scroll.contains(definition.id) ? run.scroll.at(definition.id) : 0;
        // Appended directly, because add would take a zero-sized clip as unset and widen it to the
        // full frame. The clip is copied out, not referenced, since appending the rows can move
        // the items.
        const Rect clip = scene.items.emplace_back(std::move(item)).clip;
        for (int r = 0; r < definition.rows.count; ++r) {
            // For a list at y 98, 440 high, with rows of 44 and an offset of 100, row 2 spans 86
            // to 130 and is the first to show, cut to start at 98. Row 12 starts at 526 and is the
            // last before the bottom edge at 538.
            const Rect frame(definition.frame.origin.x, definition.frame.origin.y + r * definition.rows.height - offset,
                             definition.frame.size.width, definition.rows.height);
            // Rows above the clip are skipped, but the first one below it ends the loop, because
            // the rows that follow lie no higher. A long list therefore adds items only for the
            // rows in view.
            if (frame.maxY() <= clip.minY()) continue;
            if (frame.minY() >= clip.maxY()) break;
            auto label = definition.rows.label;
            // Only the first "{i}" is filled in, before the template is expanded. The number shown
            // counts from 1, while the row's key counts from 0.
            if (auto at = label.find("{i}"); at != std::string::npos) label.replace(at, 3, std::to_string(r + 1));
            auto cell = element(SceneItem::Kind::cell, parent, fmt::format("{}{}/{}", prefix, definition.id, r), "AXCell",
                                expandTemplate(label, run.state), 75, 0, frame);
            cell.clip = frame.intersection(clip);
            scene.items.push_back(std::move(cell));
        }
    }
}

}  // namespace

namespace {

// Picks one view in a fixed order of precedence: locked, Lock Screen, system panel, home screen,
// app. Each of the earlier ones returns before the next is considered.
Scene layoutIn(const ScreensModel& model, Size size, const UiState& state) {
    Scene scene;
    scene.size = size;
    scene.locked = state.locked;
    scene.statusBar = &model.statusBar;
    scene.statusTime = state.statusTime;
    // A locked screen is the system shell's, like the home screen.
    const AppDefinition* app = nullptr;
    const AppRun* run = nullptr;
    const bool lockShown = state.lock.shown != LockView::Shown::none;
    // app and run are set together or not at all. An app in front that has no definition, isn't
    // running or has an empty screen stack leaves both null, and the home screen is laid out
    // instead.
    if (state.front && !state.locked && !lockShown && state.panel == SystemPanel::none) {
        auto definition = model.apps.find(*state.front);
        auto running = state.running.find(*state.front);
        if (definition != model.apps.end() && running != state.running.end() && !running->second.screens.empty()) {
            app = &definition->second;
            run = &running->second;
        }
    }
    // Has to be the first item: others name index 0 as their parent, and touchedItem stops short
    // of it.
    add(scene, element(SceneItem::Kind::application, -1, app ? "app" : "home", "AXApplication", app ? app->name : "",
                       2, 0, Rect(0, 0, scene.size.width, scene.size.height)));
    if (state.locked) return scene;
    if (lockShown) {
        layoutLockScreen(scene, state.lock);
        return scene;
    }
    if (state.panel != SystemPanel::none) {
        layoutSystemPanel(scene, state, model);
        return scene;
    }
    if (!app) {
        layoutHome(scene, model, state.language);
        return scene;
    }
    scene.home = false;
    // On a watch the keyboard sheet takes the place of the app's elements, so layoutApp isn't
    // called; the focused field's text is handed over instead.
    if (state.watch && !run->focus.empty()) {
        const auto& screen = app->screens.at(run->screens.back());
        for (const auto& definition : screen.elements)
            if (definition.id == run->focus)
                layoutWatchKeyboard(scene, state, expandTemplate(definition.value, run->state), definition.placeholder);
        if (state.alert) layoutAlert(scene, *state.alert);
        return scene;
    }
    // The app comes first, then the keyboard, then the alert. layoutAlert and touchedItem both
    // treat everything after the alert's index as part of it, so nothing may be appended behind it
    // here.
    layoutApp(scene, *app, *run, run->screens.back());
    if (!run->focus.empty() && !state.keyboardHidden) layoutKeyboard(scene, state);
    if (state.alert) layoutAlert(scene, *state.alert);
    return scene;
}

}  // namespace

// Keys are placed on a grid of ten units across; at a width of 390 a unit is 39. The rows are 54
// apart, and the frames are inset by 3 at each side, which leaves gaps of 6 between neighbours.
void layoutKeyboard(Scene& scene, const UiState& state) {
    const double width = scene.size.width, height = scene.size.height;
    const double top = height - 260;
    scene.keyboard = static_cast<int>(scene.items.size());
    add(scene, element(SceneItem::Kind::keyboard, 0, "keyboard", "AXGroup", "", 19, 0, Rect(0, top, width, 260)));

    const double unit = width / 10;
    auto key = [&](std::string typed, std::string label, std::string identifier, double x, int row, double w) {
        // The key's name prefers the identifier, so the layer key stays "key/more" while its label
        // changes between "numbers" and "letters".
        auto item = element(SceneItem::Kind::key, scene.keyboard, "key/" + (identifier.empty() ? label : identifier),
                            "AXButton", label, 20, traitKeyboardKey, Rect(x + 3, top + 8 + row * 54, w - 6, 42));
        item.identifier = std::move(identifier);
        item.typed = std::move(typed);
        return &add(scene, std::move(item));
    };
    auto row = [&](const std::string& characters, int r, double start) {
        for (std::size_t i = 0; i < characters.size(); ++i) {
            std::string c(1, characters[i]);
            // The cast to unsigned char is needed because toupper is undefined for negative char
            // values.
            if (state.shift) c = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(c[0]))));
            key(c, c, "", start + i * unit, r, unit);
        }
    };
    if (state.plane == KeyboardPlane::letters) {
        row("qwertyuiop", 0, 0);
        row("asdfghjkl", 1, unit / 2);
        // The pointer leads into scene.items and holds only until the next key is added, so the
        // selected look is applied before the row of letters follows.
        auto* shift = key("shift", "shift", "shift", 0, 2, unit * 1.5);
        if (state.shift) {
            shift->selected = true;
            shift->traits |= traitSelected;
        }
        row("zxcvbnm", 2, unit * 1.5);
    } else {
        // Both other planes, digits and symbols, get this layer here.
        row("1234567890", 0, 0);
        row("-/:;()$&@", 1, unit / 2);
        row(".,?!'", 2, unit * 1.5);
    }
    key("delete", "delete", "delete", width - unit * 1.5, 2, unit * 1.5);
    key("more", state.plane == KeyboardPlane::letters ? "numbers" : "letters", "more", 0, 3, unit * 1.25);
    key("next", "Next keyboard", "", unit * 1.25, 3, unit * 1.25);
    key(" ", "space", "", unit * 2.5, 3, unit * 5);
    key("return", "return", "", unit * 7.5, 3, unit * 2.5);
}

// Pixels become points through the scale: 1170 by 2532 at scale 3 is 390 by 844. The turns affect
// only a display without a window; a window's own size is used as it is.
Scene layoutScene(const ScreensModel& model, const DisplayDefinition& display, const UiState& state) {
    const Size points{display.width / display.scale, display.height / display.scale};
    if (!display.window)
        return layoutIn(model, interfaceSize(points, state.turns), state);
    // Laid out in the window, then placed where it floats.
    const Rect window = *display.window;
    Scene scene = layoutIn(model, window.size, state);
    for (auto& item : scene.items) {
        // Frame and clip move together, since touches are tested against the clip and would
        // otherwise miss what the frame shows.
        for (Rect* r : {&item.frame, &item.clip}) {
            r->origin.x += window.origin.x;
            r->origin.y += window.origin.y;
        }
    }
    // Replaced only after layout, which needed the window's size to place things; from here the
    // size is the whole display's.
    scene.size = points;
    scene.window = window;
    return scene;
}

// For a frame at x 20 and 228 wide the track is 200, so a touch at 84 gives (84 - 20 - 14) / 200 =
// 0.25. A frame too narrow for any track acts as two halves, 0 on the left and 1 on the right.
double sliderFractionAt(const Rect& frame, double x) {
    const double track = frame.width() - 2 * sliderThumbRadius;
    if (!(track > 0)) return x < frame.midX() ? 0.0 : 1.0;
    return std::clamp((x - frame.minX() - sliderThumbRadius) / track, 0.0, 1.0);
}

// The inverse of sliderFractionAt while there is a track: 0.25 in that same frame gives 20 + 14 +
// 50 = 84. In a frame narrower than the thumb the centre stays in the middle for every value.
double sliderThumbX(const Rect& frame, double fraction) {
    const double track = std::max(0.0, frame.width() - 2 * sliderThumbRadius);
    return frame.minX() + std::min(sliderThumbRadius, frame.width() / 2) + fraction * track;
}

// Measured against the clip, so a list that is partly off the screen can still bring its last row
// into view. 20 rows of 44 seen through 440 points scroll by 440; rows that all fit give 0.
double mostScroll(const SceneItem& list, const screens::ElementDefinition& definition) {
    return std::max(0.0, definition.rows.count * definition.rows.height - list.clip.height());
}

int touchedItem(const Scene& scene, Point point) {
    // Tests the clip, so a part that is cut away can't be touched.
    auto inside = [&](int i) { return scene.items[i].clip.contains(point); };
    // Asked before the alert and the keyboard, so AssistiveTouch keeps reacting while either
    // shows.
    if (const int assistive = assistiveTouchItemAt(scene, point); assistive >= 0) return assistive;
    if (scene.alert >= 0) {
        for (int i = scene.alert + 1; i < static_cast<int>(scene.items.size()); ++i)
            if (scene.items[i].kind == SceneItem::Kind::alertButton && inside(i)) return i;
        return -1;
    }
    // A touch between two keys ends here with -1 and doesn't fall through to the app behind the
    // keyboard.
    if (scene.keyboard >= 0 && inside(scene.keyboard)) {
        for (int i = scene.keyboard + 1; i < static_cast<int>(scene.items.size()); ++i)
            if (scene.items[i].kind == SceneItem::Kind::key && inside(i)) return i;
        return -1;
    }
    // Goes backwards so that the item drawn last wins, and leaves out the application at 0.
    // Passive kinds are passed over, which lets a touch on a cell reach the list under it.
    for (int i = static_cast<int>(scene.items.size()) - 1; i > 0; --i) {
        const auto kind = scene.items[i].kind;
        if (kind == SceneItem::Kind::cell || kind == SceneItem::Kind::title || kind == SceneItem::Kind::staticText ||
            kind == SceneItem::Kind::lockText || kind == SceneItem::Kind::passcodeDots ||
            kind == SceneItem::Kind::panel || kind == SceneItem::Kind::panelText)
            continue;
        if (inside(i)) return i;
    }
    return -1;
}

SceneItem sceneItem(SceneItem::Kind kind, int parent, std::string key, const char* role, std::string label,
                    int automationType, std::uint64_t traits, Rect frame) {
    auto item = element(kind, parent, std::move(key), role, std::move(label), automationType, traits, frame);
    item.clip = frame;
    return item;
}

}  // namespace tolvane::simdevice
