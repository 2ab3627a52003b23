/*
 * Lays out, hit-tests, taps and draws the floating button and its menu as items appended to the
 * scene. Each item carries in `typed` a word for what it does, and that word ties the functions
 * together: layout writes it, the hit test and the drawing tell the parts apart by it, and
 * tapAssistiveTouch turns it into a new menu state and an action for the caller. A tap changes
 * only the state, so the scene has to be laid out again before its items show the new menu.
 */
#include "AssistiveTouchScene.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ScreenRenderer.h"

namespace tolvane::simdevice {

namespace {

using Menu = AssistiveTouchState::Menu;

constexpr double buttonSide = 60;
constexpr double buttonMargin = 4;
constexpr double menuWidth = 300, entryHeight = 46;
// The button is a mid grey that stands out on light screens and on the
// home screen's dark blue alike. The menu is a light panel with a dark rim
// and dark labels, one entry a row, so that each label reads as a line of
// its own.
constexpr double buttonGrey = 0.45;
constexpr double panelGrey = 0.96;
constexpr double rimGrey = 0.25;

struct Entry {
    const char* label;
    const char* identifier;  // "" for none
    const char* does;        // "device", "more", "home", "lock", "shake", or "" (closes the menu)
};

// The tables are static, so the returned reference stays valid after the call. A closed menu gives
// the empty table.
const std::vector<Entry>& entries(Menu menu) {
    static const std::vector<Entry> top{{"Notification Center", "", ""}, {"Device", "AXAssistiveTouchIconTypeDevice", "device"},
                                        {"Control Center", "", ""},     {"Home", "", "home"},
                                        {"Siri", "", ""},               {"Custom", "", ""}};
    static const std::vector<Entry> device{{"Lock Screen", "", "lock"}, {"Rotate Screen", "", ""},
                                           {"Volume Up", "", ""},       {"Mute", "", ""},
                                           {"Volume Down", "", ""},     {"More", "", "more"}};
    static const std::vector<Entry> more{{"Shake", "AXAssistiveTouchIconTypeShake", "shake"}, {"Screenshot", "", ""},
                                         {"Gestures", "", ""}, {"SOS", "", ""}, {"Restart", "", ""},
                                         {"Multitasking", "", ""}};
    static const std::vector<Entry> none;
    switch (menu) {
        case Menu::top: return top;
        case Menu::device: return device;
        case Menu::more: return more;
        case Menu::closed: break;
    }
    return none;
}

const char* menuName(Menu menu) {
    switch (menu) {
        case Menu::top: return "top";
        case Menu::device: return "device";
        case Menu::more: return "more";
        case Menu::closed: break;
    }
    return "closed";
}

SceneItem assistiveItem(int parent, std::string key, const char* role, std::string label, int automationType,
                        std::uint64_t traits, Rect frame, std::string does) {
    auto item = sceneItem(SceneItem::Kind::assistiveTouch, parent, std::move(key), role, std::move(label),
                          automationType, traits, frame);
    item.typed = std::move(does);
    return item;
}

// Text whose left end is at `x`, centred vertically on `middle`.
void textAt(cairo_t* cr, const std::string& text, double x, double middle, double size) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    // cairo places text by its baseline. With an ascent of 16, a descent of 4 and a middle of 100
    // the baseline is 106, and the line spans 90 to 110.
    cairo_move_to(cr, x, middle + (font.ascent - font.descent) / 2);
    cairo_show_text(cr, text.c_str());
}

}  // namespace

void layoutAssistiveTouch(Scene& scene, const AssistiveTouchState& state) {
    if (!state.on || scene.locked) return;
    const Size size = scene.size;
    if (state.menu == Menu::closed) {
        // On a screen of 390 by 844 the button's origin is (326, 464): 390 - 60 - 4 across, and
        // 844 * 0.55 = 464.2, rounded, down.
        const Rect button(size.width - buttonSide - buttonMargin, std::round(size.height * 0.55), buttonSide,
                          buttonSide);
        scene.items.push_back(
            assistiveItem(-1, "assistivetouch/button", "AXButton", "AssistiveTouch", 9, traitButton, button, "open"));
        return;
    }
    const auto& shown = entries(state.menu);
    // A narrow screen shrinks the panel: 390 points leave it at 300, while 200 points give 192.
    // Six entries make it 276 high, so on 390 by 844 its origin is (45, 284).
    const double width = std::min(menuWidth, size.width - 2 * buttonMargin);
    const double height = double(shown.size()) * entryHeight;
    const Rect panel(std::round((size.width - width) / 2), std::round((size.height - height) / 2), width, height);
    // Taken before the panel is pushed, so it is the panel's own index. The entries name it as
    // their parent and follow it in the list, as the accessibility snapshot needs.
    const int root = static_cast<int>(scene.items.size());
    scene.items.push_back(assistiveItem(-1, std::string("assistivetouch/menu/") + menuName(state.menu), "AXGroup", "",
                                        1, 0, panel, "menu"));
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const Rect frame(panel.minX(), panel.minY() + double(i) * entryHeight, width, entryHeight);
        // The key holds the level as well as the label, for example "assistivetouch/device/More",
        // so entries of different levels get keys of their own and an entry keeps its key each
        // time its level is laid out.
        auto item = assistiveItem(root, std::string("assistivetouch/") + menuName(state.menu) + "/" + shown[i].label,
                                  "AXButton", shown[i].label, 9, traitButton, frame, shown[i].does);
        item.identifier = shown[i].identifier;
        scene.items.push_back(std::move(item));
    }
}

int assistiveTouchItemAt(const Scene& scene, Point point) {
    int menu = -1;
    for (int i = static_cast<int>(scene.items.size()) - 1; i >= 0; --i) {
        const auto& item = scene.items[i];
        if (item.kind != SceneItem::Kind::assistiveTouch) continue;
        if (item.typed == "menu") {
            // The panel is only remembered here, so that an entry under the point is preferred to
            // it. Its frame isn't checked: with the menu open, a touch anywhere on the screen
            // yields at least the panel's index. With only the button shown, a touch beside it
            // gives -1.
            menu = i;
            continue;
        }
        if (item.frame.contains(point)) return i;
    }
    // The open menu takes every other touch: it closes the menu.
    return menu;
}

AssistiveTouchAction tapAssistiveTouch(AssistiveTouchState& state, const SceneItem& item, Point) {
    // "open", "device" and "more" change the level and return early. The panel's own "menu" and
    // the empty word of entries without an effect match nothing below and only close the menu.
    const auto& does = item.typed;
    if (does == "open") {
        state.menu = Menu::top;
        return AssistiveTouchAction::none;
    }
    if (does == "device") {
        state.menu = Menu::device;
        return AssistiveTouchAction::none;
    }
    if (does == "more") {
        state.menu = Menu::more;
        return AssistiveTouchAction::none;
    }
    // Any other entry, and a touch outside the entries, closes the menu.
    state.menu = Menu::closed;
    if (does == "home") return AssistiveTouchAction::home;
    if (does == "lock") return AssistiveTouchAction::lock;
    if (does == "shake") return AssistiveTouchAction::shake;
    return AssistiveTouchAction::none;
}

void drawAssistiveTouch(cairo_t* cr, const Scene& scene) {
    for (const auto& item : scene.items) {
        if (item.kind != SceneItem::Kind::assistiveTouch) continue;
        const Rect& f = item.frame;
        if (item.typed == "open") {
            roundedRectPath(cr, f, 14);
            cairo_set_source_rgb(cr, buttonGrey, buttonGrey, buttonGrey);
            cairo_fill(cr);
            const Point c = f.center();
            // The discs are painted from the largest to the smallest, each over the one before,
            // with an opacity of 0.35, 0.6 and 0.95, so the button gets brighter towards its
            // centre. The reverse order would veil the inner discs.
            for (const double radius : {22.0, 16.0, 10.0}) {
                cairo_new_sub_path(cr);
                cairo_arc(cr, c.x, c.y, radius, 0, 2 * M_PI);
                cairo_set_source_rgba(cr, 1, 1, 1, radius > 20 ? 0.35 : radius > 12 ? 0.6 : 0.95);
                cairo_fill(cr);
            }
        } else if (item.typed == "menu") {
            roundedRectPath(cr, f, 16);
            cairo_set_source_rgb(cr, panelGrey, panelGrey, panelGrey);
            // The path is kept for the stroke that follows. The rim is centred on the panel's
            // edge, so 2 of its 4 points lie outside the frame.
            cairo_fill_preserve(cr);
            cairo_set_source_rgb(cr, rimGrey, rimGrey, rimGrey);
            cairo_set_line_width(cr, 4);
            cairo_stroke(cr);
        } else {
            // An entry: a round icon, then its label.
            cairo_new_sub_path(cr);
            // Drawing the previous entry's label left a current point at the end of its text.
            // Without the new sub-path, cairo would join that point to the circle with a line.
            cairo_arc(cr, f.minX() + 30, f.midY(), 11, 0, 2 * M_PI);
            cairo_set_source_rgb(cr, rimGrey, rimGrey, rimGrey);
            cairo_set_line_width(cr, 2);
            cairo_stroke(cr);
            textAt(cr, item.label, f.minX() + 56, f.midY(), 17);
        }
    }
}

}  // namespace tolvane::simdevice
