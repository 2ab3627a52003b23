/*
 * Keeps a floating button and its menu over the virtual iPhone's screen. A lockdown write goes to
 * written, which starts or kills the daemon and hands the screen two callbacks, draw and tap. Both
 * work on the state that written changes, under one mutex, and both take their frames from the
 * same helpers, so a tap meets what was painted. After a change the screen is told through
 * overlayChanged, with the mutex released.
 */
#include "appledevice/AssistiveTouch.h"

#include <istream>
#include <utility>

#include <cairo.h>
#include <nlohmann/json.hpp>

#include "appledevice/DeviceProcesses.h"
#include "appledevice/DeviceScreen.h"
#include "appledevice/DeviceState.h"
#include "appledevice/ServiceControl.h"
#include "screens/Drawing.h"

namespace tolvane::appledevice {

namespace {

constexpr double assistiveButtonSide = 56;
constexpr double assistiveMenuSide = 280;
constexpr double assistiveEntryHeight = 50;

void assistiveColor(cairo_t* cr, std::uint32_t rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0);
}

bool assistiveInside(const Rect& frame, double x, double y) {
    return x >= frame.minX() && x < frame.maxX() && y >= frame.minY() && y < frame.maxY();
}

const ControlCommand assistiveTouchCommand{"assistive-touch", [](DeviceState& state, DeviceScreen&, std::istream&) {
                                               return "ok " + state.part<AssistiveTouch>().describeJson();
                                           }};

}  // namespace

void AssistiveTouch::written(const PropertyList& value) {
    // A value that is neither a number nor a boolean counts as off.
    bool on = false;
    if (const auto number = value.int64()) on = *number != 0;
    if (const bool* flag = value.boolean()) on = *flag;
    DeviceScreen* screen = device_.screen();
    bool overlay = false;
    {
        std::lock_guard lock(mutex_);
        // Writing the same setting again changes nothing: no second daemon starts and an open menu
        // stays open.
        if (on == on_) return;
        on_ = on;
        menu_ = Menu::closed;
        if (on) {
            daemon_ = device_.processes().startDaemon("assistivetouchd", "/usr/libexec/assistivetouchd");
        } else if (daemon_) {
            device_.processes().kill(*daemon_);
            daemon_.reset();
        }
        // exchange gives the old value, so overlay is true just at the first change. The callbacks
        // then stay installed, which is why draw and tap check on_ themselves.
        overlay = !std::exchange(overlaid_, true);
    }
    if (!screen) return;
    // draw and tap take mutex_, which isn't recursive, so the screen is called after the block
    // above has released it.
    if (overlay)
        screen->setOverlay({[this](cairo_t* cr) { draw(cr); }, [this](double x, double y) { return tap(x, y); }});
    else
        screen->overlayChanged();
}

std::string AssistiveTouch::describeJson() const {
    std::lock_guard lock(mutex_);
    const char* menu = menu_ == Menu::closed ? "closed" : menu_ == Menu::top ? "top" : "device";
    return nlohmann::json{{"on", on_}, {"menu", menu}, {"shakes", shakes_}}.dump();
}

Rect AssistiveTouch::buttonFrame() const {
    const DeviceScreen* screen = device_.screen();
    const double width = screen ? screen->width() : 390, height = screen ? screen->height() : 844;
    // A gap of 6 is left to the right edge: on a 390 by 844 screen the button starts at x 328, y
    // 379.8.
    return Rect(width - assistiveButtonSide - 6, height * 0.45, assistiveButtonSide, assistiveButtonSide);
}

Rect AssistiveTouch::menuFrame() const {
    const DeviceScreen* screen = device_.screen();
    const double width = screen ? screen->width() : 390, height = screen ? screen->height() : 844;
    return Rect((width - assistiveMenuSide) / 2, (height - assistiveMenuSide) / 2, assistiveMenuSide,
                assistiveMenuSide);
}

// The caller holds mutex_, as menu_ is read here. A closed menu has no entries.
std::vector<std::pair<std::string, Rect>> AssistiveTouch::entriesLocked() const {
    std::vector<std::string> names;
    if (menu_ == Menu::top) names = {"Notification Centre", "Device", "Control Centre", "Home"};
    if (menu_ == Menu::device) names = {"Lock Screen", "Rotate Screen", "Shake", "More"};
    const Rect menu = menuFrame();
    std::vector<std::pair<std::string, Rect>> entries;
    // On a 390 by 844 screen the menu starts at y 282, so the entries start at 306, 364, 422 and
    // 480, and the last ends at 530, inside the menu's lower edge at 562.
    double top = menu.minY() + 24;
    for (const auto& name : names) {
        entries.emplace_back(name, Rect(menu.minX() + 20, top, menu.width() - 40, assistiveEntryHeight));
        top += assistiveEntryHeight + 8;
    }
    return entries;
}

void AssistiveTouch::draw(cairo_t* cr) const {
    std::lock_guard lock(mutex_);
    if (!on_) return;
    if (menu_ == Menu::closed) {
        const Rect button = buttonFrame();
        assistiveColor(cr, 0x1C1C1E);
        screens::roundedRectPath(cr, button, 14);
        cairo_fill(cr);
        assistiveColor(cr, 0xE5E5EA);
        cairo_arc(cr, button.midX(), button.midY(), 18, 0, 2 * 3.141592653589793);
        cairo_fill(cr);
        return;
    }
    // A light panel with a grey edge: the entries read black on white.
    const Rect menu = menuFrame();
    assistiveColor(cr, 0xF2F2F7);
    screens::roundedRectPath(cr, menu, 20);
    // preserve keeps the path for the stroke below; a plain cairo_fill would clear it and the edge
    // would be missing.
    cairo_fill_preserve(cr);
    assistiveColor(cr, 0x8E8E93);
    cairo_set_line_width(cr, 3);
    cairo_stroke(cr);
    assistiveColor(cr, 0x000000);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 22);
    for (const auto& [name, frame] : entriesLocked()) {
        cairo_text_extents_t extents;
        cairo_text_extents(cr, name.c_str(), &extents);
        cairo_move_to(cr, frame.midX() - extents.x_advance / 2, frame.midY() + 9);
        cairo_show_text(cr, name.c_str());
    }
}

// True means the overlay took the tap; false leaves it to the caller, as when the setting is off
// or a tap misses the closed menu's button.
bool AssistiveTouch::tap(double x, double y) {
    {
        std::lock_guard lock(mutex_);
        if (!on_) return false;
        if (menu_ == Menu::closed) {
            if (!assistiveInside(buttonFrame(), x, y)) return false;
            menu_ = Menu::top;
        } else {
            std::string hit;
            for (const auto& [name, frame] : entriesLocked())
                if (assistiveInside(frame, x, y)) hit = name;
            if (hit == "Device") {
                menu_ = Menu::device;
            } else if (hit == "Shake") {
                ++shakes_;
                menu_ = Menu::closed;
            } else if (hit == "Home" || hit == "Notification Centre" || hit == "Control Centre" ||
                       hit == "Lock Screen" || hit == "Rotate Screen" || !assistiveInside(menuFrame(), x, y)) {
                menu_ = Menu::closed;
            } else if (hit.empty()) {
                // Inside the panel but between entries: the tap is taken, yet nothing changed, so
                // no redraw is asked for.
                return true;
            }
        }
    }
    if (DeviceScreen* screen = device_.screen()) screen->overlayChanged();
    return true;
}

}  // namespace tolvane::appledevice
