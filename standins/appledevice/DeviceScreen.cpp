/*
 * Runs the virtual device's screen: it turns touches, buttons, keys and remote presses into
 * changes of one interface state, and draws or describes that state on request. One mutex guards
 * everything, and the methods ending in Locked expect the caller to hold it. A lift goes from
 * touch to a panel swipe, a list drag or tap, and a tap on the scene goes on through
 * tapSceneLocked, activateLocked and performLocked. What alters the picture ends in changedLocked,
 * which marks the laid-out scene stale and wakes waiters; layoutLocked lays it out again when next
 * needed. App openings are queued under the lock and handed to the launch hook by reportOpened
 * once it is released.
 */
#include "appledevice/DeviceScreen.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

#include "appledevice/ServiceControl.h"
#include "screens/Drawing.h"
#include "screens/InterfaceTurns.h"
#include "screens/SceneInteraction.h"
#include "simdevice/HidKeys.h"
#include "simdevice/Scene.h"
#include "simdevice/SceneOutcomes.h"
#include "simdevice/ScreenRenderer.h"
#include "simdevice/TVFocus.h"
#include "simdevice/VirtualDeviceKeys.h"

namespace tolvane::appledevice {

namespace {

// The alert has a fixed size in points. buttonFrames and drawLocked both work from these numbers,
// so the places that take taps stay under the buttons drawn.
constexpr double alertWidth = 270;
constexpr double alertHeight = 150;
constexpr double alertButtonHeight = 44;
// A swipe that starts this close to the top or bottom edge (points) is an
// edge swipe, and one that travels this far (points) works a panel.
constexpr double edgeReach = 8;
constexpr double panelTravel = 40;
// Control Center opens from the top edge's right quarter.
constexpr double controlCenterFrom = 0.75;
// The element type of a switch.
constexpr int switchElementType = 40;
// Control Center's toggles as a phone starts with them.
constexpr const char* screenControls[] = {"Airplane Mode", "Wi-Fi", "Bluetooth", "Orientation Lock", "Focus"};
// Only a device with a TV focus reads this page as remote buttons; see button.
constexpr std::uint32_t genericDesktopPage = 0x01;

// The key an Apple TV remote's button (Generic Desktop page) stands for.
std::optional<simdevice::RemoteKey> remoteButtonKey(std::uint32_t usage) {
    switch (usage) {
        case 0x89: return simdevice::RemoteKey::select;
        case 0x86: return simdevice::RemoteKey::back;
        case 0x8A: return simdevice::RemoteKey::right;
        case 0x8B: return simdevice::RemoteKey::left;
        case 0x8C: return simdevice::RemoteKey::up;
        case 0x8D: return simdevice::RemoteKey::down;
        default: return std::nullopt;
    }
}

// Takes the colour as 0xRRGGBB: 0x007AFF becomes red 0, green 122/255 and blue 1.
void setColor(cairo_t* cr, std::uint32_t rgb, double alpha = 1) {
    cairo_set_source_rgba(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0,
                          alpha);
}

// Text centred in a box `width` wide from x, on the baseline y (points).
void centredText(cairo_t* cr, const std::string& text, double x, double y, double width, double size,
                 bool bold) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    // Centres by the advance width: text 100 wide in a 270 box starts 85 in. Text wider than the
    // box sticks out equally on both sides.
    cairo_move_to(cr, x + (width - extents.x_advance) / 2, y);
    cairo_show_text(cr, text.c_str());
}

// The words of a text in lines that fit `width` at the font size set.
std::vector<std::string> wrapped(cairo_t* cr, const std::string& text, double width) {
    // Fills each line greedily and measures with the font now set on cr, so callers select face
    // and size first. An empty text gives no lines.
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto space = text.find(' ', at);
        const auto word = text.substr(at, space == std::string::npos ? std::string::npos : space - at);
        at = space == std::string::npos ? text.size() : space + 1;
        const auto candidate = line.empty() ? word : line + " " + word;
        cairo_text_extents_t extents;
        cairo_text_extents(cr, candidate.c_str(), &extents);
        // A word too wide for a whole line is not split: with `line` empty it is taken as it is
        // and runs over the width.
        if (extents.x_advance > width && !line.empty()) {
            lines.push_back(line);
            line = word;
        } else {
            line = candidate;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Gives [[x, y], [width, height]]. The inner pairs start with numbers, not strings, so
// nlohmann::json builds arrays here rather than an object.
nlohmann::json framed(const Rect& frame) {
    return {{frame.origin.x, frame.origin.y}, {frame.size.width, frame.size.height}};
}

// An element of the screen's description: its key (stable while it
// shows), id, role, element type, label, value and frame (points).
nlohmann::json describedElement(const simdevice::SceneItem& item, const Rect& frame) {
    return {{"key", item.key},
            {"id", item.identifier},
            {"role", item.role},
            {"type", item.automationType},
            {"label", item.label},
            {"value", item.value},
            {"frame", framed(frame)}};
}

// Cairo hands the PNG over in pieces; `closure` must be the byte vector they are appended to, in
// order.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// The interface's state with what is derived from it, all guarded by the screen's mutex. `scene`
// is a cache laid out from the model, `display` and `state`, so code that changes what it shows
// has to set `stale` through changedLocked.
struct DeviceScreen::Ui {
    simdevice::UiState state;
    simdevice::DisplayDefinition display;
    // Mutable, because const readers such as describeJson and png lay the scene out when it is
    // stale.
    mutable simdevice::Scene scene;
    mutable bool stale = true;
    // The modifier keys held down now, by usage.
    std::set<std::uint32_t> modifiers;
    // Where the finger went down, in points of the upright panel. Empty when no finger is down,
    // and after a turn or the side button has cancelled the gesture.
    std::optional<Point> touchStart;
    // The focused field's selection and typing, and what taps on the app's
    // elements do.
    screens::SceneInteraction interaction{&simdevice::hid::accented};
    // Command-V asks "Allow Paste?" first.
    bool pasteAsks = false;
    // Control Center's toggles that stand for a setting of the device.
    struct ControlLink {
        // `get` is read when a panel opens and `set` is called when the toggle is tapped, both
        // with the screen's mutex held, so neither may wait for a thread that needs this screen.
        std::function<bool()> get;
        std::function<void(bool)> set;
    };
    std::map<std::string, ControlLink> controlLinks;
    // An Apple TV's focus, which the remote moves; none on other devices.
    std::optional<simdevice::TVFocus> focus;
};

DeviceScreen::DeviceScreen(const std::filesystem::path& home, const std::string& productType)
    : model_(screens::loadScreens(home, productType)), ui_(std::make_unique<Ui>()) {
    if (!model_.displays.empty()) {
        const auto& display = model_.displays.front();
        // The model's size is in pixels and everything here works in points: 1170 by 2532 at scale
        // 3 becomes 390 by 844. A scale of 0 or less counts as 1, which also keeps the division
        // defined.
        const double scale = display.scale > 0 ? display.scale : 1;
        scale_ = scale;
        width_ = display.width / scale;
        height_ = display.height / scale;
        ui_->display = display;
        ui_->display.scale = scale;
    } else {
        // Without a display in the model the layout still gets a size that isn't zero.
        ui_->display.width = 1;
        ui_->display.height = 1;
    }
    // "clock" gives a fixed time, so the picture doesn't change as minutes pass.
    ui_->state.statusTime = model_.statusBar.time == "clock" ? "9:41" : model_.statusBar.time;
    for (const char* name : screenControls) ui_->state.controls.emplace_back(name, false);
    // Whether `focus` is set is how the other methods tell a TV from the rest.
    if (screens::isTVProduct(productType)) ui_->focus.emplace();
}

// Stands after Ui's definition, because destroying a unique_ptr needs the complete type.
DeviceScreen::~DeviceScreen() = default;

void DeviceScreen::showAlert(Alert alert) {
    std::lock_guard lock(mutex_);
    // Asking again under the title already showing keeps the first alert with its own buttons and
    // callback. A different title replaces the alert, and the replaced one's callback isn't
    // called.
    if (alert_ && alert_->title == alert.title) return;
    alert_ = std::move(alert);
    changedLocked();
}

std::optional<std::string> DeviceScreen::alertTitle() const {
    std::lock_guard lock(mutex_);
    if (!alert_) return std::nullopt;
    return alert_->title;
}

std::vector<std::pair<std::string, Rect>> DeviceScreen::buttonFrames(const Alert& alert) const {
    std::vector<std::pair<std::string, Rect>> frames;
    // Leaves before the width is divided by the number of buttons.
    if (alert.buttons.empty()) return frames;
    // On a 390 by 844 screen the alert starts at 60, 347. Two buttons are then 135 wide each, at x
    // 60 and 195, and both start at y 453.
    const double left = (width_ - alertWidth) / 2;
    const double top = (height_ - alertHeight) / 2;
    const double each = alertWidth / double(alert.buttons.size());
    for (std::size_t i = 0; i < alert.buttons.size(); ++i)
        frames.emplace_back(
            alert.buttons[i],
            Rect{left + each * double(i), top + alertHeight - alertButtonHeight, each, alertButtonHeight});
    return frames;
}

std::vector<std::pair<std::string, Rect>> DeviceScreen::alertButtons() const {
    std::lock_guard lock(mutex_);
    if (!alert_) return {};
    return buttonFrames(*alert_);
}

// Offers the tap to the overlay, then to the alert, then to the scene, the reverse of the order
// drawLocked paints them in. The point is in points of the upright panel.
bool DeviceScreen::tap(double x, double y) {
    Overlay overlay;
    {
        std::lock_guard lock(mutex_);
        overlay = overlay_;
    }
    // Called on a copy with the mutex released, so the overlay's handler may use the screen's own
    // methods.
    if (overlay.tap && overlay.tap(x, y)) return true;
    std::string hit;
    {
        std::unique_lock lock(mutex_);
        if (!alert_) {
            const bool acted = tapSceneLocked(x, y);
            // reportOpened takes the mutex itself, so it has to be free by then.
            lock.unlock();
            reportOpened();
            return acted;
        }
        // Frames include their left and top edges but not the right and bottom ones, so a tap on
        // the border of two buttons hits just the right one. While an alert shows, a tap beside
        // its buttons does nothing and doesn't reach the scene below.
        for (const auto& [label, frame] : buttonFrames(*alert_))
            if (x >= frame.origin.x && x < frame.origin.x + frame.size.width && y >= frame.origin.y &&
                y < frame.origin.y + frame.size.height)
                hit = label;
    }
    if (hit.empty()) return false;
    // Outside the block, since answer locks again and then runs the alert's callback.
    answer(hit);
    return true;
}

void DeviceScreen::touch(double x, double y, bool down) {
    std::optional<Point> start;
    {
        std::lock_guard lock(mutex_);
        if (down) {
            // A finger that went down with no lift after it (its
            // connection went mid-gesture) doesn't start this one.
            ++touchesDown_;
            ui_->touchStart = Point{x, y};
            return;
        }
        // Taking the start out ends the gesture. A lift without one, because a turn or the side
        // button cleared it, does nothing.
        start = std::exchange(ui_->touchStart, std::nullopt);
        if (!start) return;
        // Farther than this it is a drag, and it never becomes a tap, even when neither a panel
        // nor a list took it.
        if (std::hypot(x - start->x, y - start->y) > screens::dragDistance) {
            const Point from = shownPointLocked(*start), to = shownPointLocked({x, y});
            if (panelSwipeLocked(from, to) || dragListLocked(from, to)) changedLocked();
            return;
        }
    }
    // The tap lands where the finger went down, not where it lifted. The lock is already released,
    // as tap takes it.
    tap(start->x, start->y);
}

// Scrolls the list under the drag's start, with both points in the turned interface's coordinates.
// Gives true only when the offset really changed. Lists don't move while the device is locked, or
// while an alert or a panel shows.
bool DeviceScreen::dragListLocked(Point start, Point end) {
    auto& state = ui_->state;
    if (state.locked || alert_ || state.panel != simdevice::SystemPanel::none || !state.front) return false;
    const auto run = state.running.find(*state.front);
    if (run == state.running.end() || run->second.screens.empty()) return false;
    // The lists' clips and the scroll limit below come from the scene, so it must match the state
    // first.
    layoutLocked();
    const auto& screen = model_.apps.at(*state.front).screens.at(run->second.screens.back());
    for (const auto& item : ui_->scene.items) {
        if (item.kind != simdevice::SceneItem::Kind::list || !item.clip.contains(start)) continue;
        for (const auto& definition : screen.elements) {
            if (definition.id != item.identifier) continue;
            // A list not scrolled before gets its entry here, at 0.
            double& offset = run->second.scroll[definition.id];
            const double moved =
                screens::draggedScroll(offset, screens::dragStart(start, end), end, simdevice::mostScroll(item, definition));
            // An offset that comes back the same isn't a change, so touch doesn't wake the waiters
            // for it.
            if (moved == offset) return false;
            offset = moved;
            return true;
        }
    }
    return false;
}

// Turns a point of the upright panel into one of the interface as it is turned now. It goes
// through fractions because the two can differ in width and height: 195, 422 on a 390 by 844 panel
// goes in as 0.5, 0.5, and the turned fraction is scaled by the interface's own size.
Point DeviceScreen::shownPointLocked(Point panel) const {
    const int turns = ui_->state.turns;
    if (turns % 4 == 0) return panel;
    const Size shown = screens::interfaceSize({width_, height_}, turns);
    const Point f = screens::interfaceFraction({panel.x / width_, panel.y / height_}, turns);
    return {f.x * shown.width, f.y * shown.height};
}

// The way back from shownPointLocked, for frames: describeJson reports elements in the upright
// panel's points, the same ones tap takes.
Rect DeviceScreen::panelFrameLocked(const Rect& shown) const {
    const int turns = ui_->state.turns;
    return turns % 4 == 0 ? shown : screens::panelRect(shown, {width_, height_}, turns);
}

bool DeviceScreen::panelSwipeLocked(Point start, Point end) {
    using Panel = simdevice::SystemPanel;
    auto& state = ui_->state;
    if (state.locked || alert_) return false;
    // The swipe's top and bottom are those of what the screen shows,
    // whichever sides of the panel they are.
    const Size shown = screens::interfaceSize({width_, height_}, state.turns);
    // y grows downwards, so a swipe up makes this negative.
    const double down = end.y - start.y;
    // Checked first, so a swipe from the top edge on the home screen doesn't open Spotlight. With
    // an interface 390 wide Control Center starts at x 292.5: a swipe from 300, 5 to 300, 60 opens
    // it, and one from 200, 5 opens Notification Center.
    if (start.y <= edgeReach && down > panelTravel) {
        openPanelLocked(start.x >= shown.width * controlCenterFrom ? Panel::controlCenter
                                                                   : Panel::notificationCenter);
        return true;
    }
    // With no panel showing the swipe must start in the last 8 points, from y 836 on a height of
    // 844. While a panel shows it may start anywhere.
    if (-down > panelTravel && (start.y >= shown.height - edgeReach || state.panel != Panel::none)) {
        // Up from the bottom edge: home; while a panel shows, it goes away
        // (Control Center and Notification Center over what they covered).
        if (state.panel == Panel::controlCenter || state.panel == Panel::notificationCenter) {
            closePanelLocked();
            return true;
        }
        closePanelLocked();
        // Editing ends while the app is still in front, as it does wherever an app leaves the
        // front in this code.
        endEditingLocked();
        state.front.reset();
        state.alert.reset();
        return true;
    }
    // On the bare home screen a swipe down from anywhere below the top edge opens Spotlight.
    if (state.panel == Panel::none && !state.front && !state.alert && down > panelTravel) {
        openPanelLocked(Panel::spotlight);
        return true;
    }
    return false;
}

void DeviceScreen::openPanelLocked(simdevice::SystemPanel panel) {
    // Control Center shows the linked switches as the device has them now.
    for (auto& [name, on] : ui_->state.controls)
        if (auto link = ui_->controlLinks.find(name); link != ui_->controlLinks.end()) on = link->second.get();
    endEditingLocked();
    ui_->state.alert.reset();
    ui_->state.panel = panel;
    // Spotlight opens with an empty query, and the on-screen keyboard comes back even if it had
    // been toggled away.
    ui_->state.spotlightQuery.clear();
    ui_->state.keyboardHidden = false;
}

// Leaves the front app and its alert alone; callers that go home reset those themselves.
void DeviceScreen::closePanelLocked() {
    ui_->state.panel = simdevice::SystemPanel::none;
    ui_->state.spotlightQuery.clear();
    ui_->interaction.endEditing();
}

// Buttons act when they are let go, on the remote's page and the consumer page alike; a press
// changes nothing.
void DeviceScreen::button(std::uint32_t usagePage, std::uint32_t usage, bool down) {
    if (ui_->focus && usagePage == genericDesktopPage) {
        // Before the lock below, because remote takes the mutex itself.
        if (const auto pressed = remoteButtonKey(usage); pressed && !down) remote(*pressed);
        return;
    }
    if (usagePage != screens::consumerPage || down) return;
    std::lock_guard lock(mutex_);
    auto& state = ui_->state;
    if (usage == screens::sideButtonUsage) {
        state.locked = !state.locked;
        // A finger held while the screen locks or wakes doesn't count as a tap when it lifts.
        ui_->touchStart.reset();
    } else if (usage == screens::homeButtonUsage) {
        using Panel = simdevice::SystemPanel;
        // On a locked device the home button only wakes it; what was in front stays there.
        if (state.locked) {
            state.locked = false;
        } else if (state.panel == Panel::controlCenter || state.panel == Panel::notificationCenter) {
            // These two close over what they covered.
            closePanelLocked();
        } else {
            // Already at home with nothing open, so no change is counted.
            if (!state.front && !state.alert && state.panel == Panel::none) return;
            closePanelLocked();
            endEditingLocked();
            state.front.reset();
            state.alert.reset();
        }
    } else if (usage == screens::keyboardToggleUsage) {
        if (state.locked) return;
        state.keyboardHidden = !state.keyboardHidden;
    } else {
        return;
    }
    changedLocked();
}

void DeviceScreen::key(std::uint32_t usage, bool down) {
    // A TV takes the keyboard's arrows, Return and Escape as its remote's.
    if (ui_->focus)
        if (const auto pressed = simdevice::remoteKey(usage)) {
            // The press is swallowed and the release acts, as with the remote's own buttons.
            // remote locks for itself, so this comes before the lock.
            if (!down) remote(*pressed);
            return;
        }
    std::lock_guard lock(mutex_);
    // Followed even while the device is locked or an alert shows; otherwise a Shift let go during
    // an alert would still count as held afterwards.
    if (simdevice::hid::isModifier(usage)) {
        if (down)
            ui_->modifiers.insert(usage);
        else
            ui_->modifiers.erase(usage);
        return;
    }
    if (!down || ui_->state.locked || alert_) return;
    std::string* field = focusedTextLocked();
    if (!field) return;
    // These actions run with the mutex held, so the copy sink and paste source must not wait for a
    // thread that needs this screen. `field` points into the state and is good only for this one
    // key.
    screens::SceneInteraction::KeyActions actions;
    actions.copy = [this](const std::string& text) {
        if (copySink_) copySink_(text);
    };
    actions.enter = [this] { endEditingLocked(); };
    actions.paste = [this, field] {
        if (!pasteSource_) return false;
        // Nothing is typed yet: the alert's answer leads to pasteAllowed, which fetches the text
        // then. False is right here, as the field hasn't changed and askToPasteLocked counts its
        // own change.
        if (ui_->pasteAsks) {
            askToPasteLocked();
            return false;
        }
        const auto pasted = pasteSource_();
        if (!pasted) return false;
        ui_->interaction.type(*field, *pasted);
        return true;
    };
    if (ui_->interaction.keyInto(*field, simdevice::hid::keyPress(usage, ui_->modifiers), actions))
        changedLocked();
}

void DeviceScreen::setCopySink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(mutex_);
    copySink_ = std::move(sink);
}

void DeviceScreen::setInterfaceTurns(int turns) {
    std::lock_guard lock(mutex_);
    // Brings any count into 0 to 3: % keeps the sign in C++, so -1 becomes 3 by way of the added
    // 4, and 5 becomes 1.
    turns = ((turns % 4) + 4) % 4;
    if (turns == ui_->state.turns) return;
    ui_->state.turns = turns;
    // A finger down before the turn lands elsewhere after it.
    ui_->touchStart.reset();
    changedLocked();
}

void DeviceScreen::setPasteSource(std::function<std::optional<std::string>()> source) {
    std::lock_guard lock(mutex_);
    pasteSource_ = std::move(source);
}

void DeviceScreen::linkControl(const std::string& name, std::function<bool()> get, std::function<void(bool)> set) {
    std::lock_guard lock(mutex_);
    // Linking the same name again replaces the earlier pair. Nothing is read now; the toggle takes
    // the device's value when a panel next opens.
    ui_->controlLinks[name] = {std::move(get), std::move(set)};
}

void DeviceScreen::setPasteAsks(bool asks) {
    std::lock_guard lock(mutex_);
    ui_->pasteAsks = asks;
}

void DeviceScreen::askToPasteLocked() {
    const auto& state = ui_->state;
    // Spotlight can have the focus with no app in front; then there is no app to name and nothing
    // is asked.
    if (!state.front) return;
    // Copied into the callback, because the answer comes later, when another app may be in front.
    // answer calls it without the mutex, so pasteAllowed can lock.
    const std::string app = *state.front;
    const std::string name = model_.apps.at(app).name;
    // Drawn as iOS breaks it, the app's name, the question and where the
    // text comes from each on a line.
    alert_ = Alert{"\u201C" + name + "\u201D\nwould like to paste from\n\u201CTolvane\u201D",
                   "Do you want to allow this?",
                   {"Don\u2019t Allow Paste", "Allow Paste"},
                   [this, app](const std::string& label) {
                       if (label == "Allow Paste") pasteAllowed(app);
                   }};
    changedLocked();
}

void DeviceScreen::pasteAllowed(const std::string& app) {
    std::lock_guard lock(mutex_);
    // The permission is for the app that asked; if it has left the front, nothing is pasted.
    if (ui_->state.front != app || !pasteSource_) return;
    // Looked up afresh, since the focus may have moved or gone while the question showed.
    std::string* field = focusedTextLocked();
    const auto pasted = pasteSource_();
    if (!field || !pasted) return;
    ui_->interaction.type(*field, *pasted);
    changedLocked();
}

// The paste question on or off, for tests: paste-asks on|off.
const ControlCommand pasteAsksCommand{"paste-asks", [](DeviceState&, DeviceScreen& screen, std::istream& arguments) {
    std::string asks;
    arguments >> asks;
    // A missing word leaves `asks` empty and gets the same error.
    if (asks != "on" && asks != "off") return std::string("error paste-asks takes on or off");
    screen.setPasteAsks(asks == "on");
    return std::string("ok");
}};

// The fingers that have gone down so far: touches.
const ControlCommand touchesCommand{"touches", [](DeviceState&, DeviceScreen& screen, std::istream&) {
    return "ok " + std::to_string(screen.touchesDown());
}};

void DeviceScreen::remote(simdevice::RemoteKey pressed) {
    {
        std::lock_guard lock(mutex_);
        auto& state = ui_->state;
        if (state.locked || alert_) return;
        // The focus moves over the scene's items, so the scene must be current before any key is
        // followed.
        layoutLocked();
        switch (pressed) {
            case simdevice::RemoteKey::select: {
                const int at = simdevice::TVFocus::focusedItem(ui_->scene);
                // With nothing focused there is no change to count, and no opening to report
                // either.
                if (at < 0) return;
                // A remote has no touch point, so the middle of the focused item stands in for
                // one.
                activateLocked(at, ui_->scene.items[static_cast<std::size_t>(at)].frame.midX());
                break;
            }
            case simdevice::RemoteKey::back: {
                // Menu closes an alert, goes back a screen, or goes home.
                simdevice::AppRun* run = simdevice::frontRunIn(state);
                // Each press undoes one layer only: the app's alert, then the top screen while
                // another lies below it, then the app itself.
                if (state.alert) {
                    state.alert.reset();
                } else if (run && run->screens.size() > 1) {
                    run->screens.pop_back();
                    endEditingLocked();
                } else if (state.front) {
                    endEditingLocked();
                    state.front.reset();
                } else {
                    return;
                }
                break;
            }
            default:
                // A move that finds nowhere to go leaves the count alone.
                if (!ui_->focus->move(ui_->scene, pressed)) return;
                break;
        }
        changedLocked();
    }
    // After the block, as select may have opened an app and the launch hook must run without the
    // lock.
    reportOpened();
}

bool DeviceScreen::hasApp(const std::string& bundleID) const {
    std::lock_guard lock(mutex_);
    return model_.apps.contains(bundleID);
}

std::vector<screens::HomeIcon> DeviceScreen::homeIcons() const {
    std::lock_guard lock(mutex_);
    return model_.icons;
}

// An app that already runs comes back as it was left. The launch hook is told either way, because
// openLocked queues each opening. An unknown app gives false and changes nothing.
bool DeviceScreen::launch(const std::string& bundleID) {
    {
        std::lock_guard lock(mutex_);
        if (!model_.apps.contains(bundleID)) return false;
        openLocked(bundleID);
        changedLocked();
    }
    reportOpened();
    return true;
}

bool DeviceScreen::openURL(const std::string& bundleID, const std::string& url) {
    {
        std::lock_guard lock(mutex_);
        const auto app = model_.apps.find(bundleID);
        if (app == model_.apps.end()) return false;
        openLocked(bundleID);
        auto& run = ui_->state.running[bundleID];
        // The app's definition may name a variable that receives the URL, whether or not a screen
        // is listed for it.
        if (!app->second.urlState.empty()) run.state[app->second.urlState] = url;
        if (const auto screen = app->second.urlScreens.find(url); screen != app->second.urlScreens.end()) {
            endEditingLocked();
            // Rebuilt with the start screen at the bottom, so going back from the linked screen
            // leads there. A URL for the start screen itself gives just that one entry, not two.
            run.screens = {app->second.start};
            if (screen->second != app->second.start) run.screens.push_back(screen->second);
        }
        changedLocked();
    }
    reportOpened();
    return true;
}

void DeviceScreen::appEnded(const std::string& bundleID) {
    std::lock_guard lock(mutex_);
    auto& state = ui_->state;
    if (!state.running.contains(bundleID)) return;
    if (state.front == bundleID) {
        endEditingLocked();
        state.front.reset();
        state.alert.reset();
    }
    // With its run gone, the app's next opening begins at its start screen with its first values.
    state.running.erase(bundleID);
    changedLocked();
}

void DeviceScreen::setLaunchHook(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(mutex_);
    launchHook_ = std::move(hook);
}

// Takes a value that comes from the device, so the linked `set` isn't called and the setting
// doesn't echo back. Setting the value it already has counts as no change.
void DeviceScreen::setControl(const std::string& name, bool on) {
    std::lock_guard lock(mutex_);
    for (auto& [control, state] : ui_->state.controls)
        if (control == name && state != on) {
            state = on;
            changedLocked();
        }
}

// Callers must have released the mutex. The queue is swapped out under the lock, so an opening is
// reported once even with two threads here, and the hook runs without the lock and may call back.
// With no hook set the queue is emptied all the same.
void DeviceScreen::reportOpened() {
    std::vector<std::string> opened;
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(mutex_);
        opened.swap(opened_);
        hook = launchHook_;
    }
    if (hook)
        for (const auto& bundleID : opened) hook(bundleID);
}

std::optional<std::string> DeviceScreen::frontApp() const {
    std::lock_guard lock(mutex_);
    return ui_->state.front;
}

bool DeviceScreen::asleep() const {
    std::lock_guard lock(mutex_);
    return ui_->state.locked;
}

// Call before reading `scene`. It does the work only after a change, so several readers in a row
// share one layout.
void DeviceScreen::layoutLocked() const {
    if (!ui_->stale) return;
    ui_->scene = simdevice::layoutScene(model_, ui_->display, ui_->state);
    // A new layout has no focus marked yet, so the TV's focus is put on it each time.
    if (ui_->focus) ui_->focus->apply(ui_->scene);
    // Points into model_, so the scene must not outlive this screen.
    ui_->scene.statusBar = &model_.statusBar;
    ui_->scene.statusTime = ui_->state.statusTime;
    ui_->stale = false;
}

// Finds the text that typing goes to, or null. The pointer leads into the state itself, so use it
// only while the lock is held and the runs stay as they are.
std::string* DeviceScreen::focusedTextLocked() {
    auto& state = ui_->state;
    // Spotlight's search field has the focus while it shows.
    if (state.panel == simdevice::SystemPanel::spotlight) return &state.spotlightQuery;
    if (state.panel != simdevice::SystemPanel::none || !state.front) return nullptr;
    auto run = state.running.find(*state.front);
    if (run == state.running.end() || run->second.focus.empty() || run->second.screens.empty()) return nullptr;
    const auto& screen = model_.apps.at(*state.front).screens.at(run->second.screens.back());
    for (const auto& element : screen.elements) {
        if (element.id != run->second.focus) continue;
        // The element holds no text of its own: its action names the variable in the app's run
        // that does. A variable missing or of another type than text gives null.
        auto value = run->second.state.find(element.action.state);
        if (value == run->second.state.end()) return nullptr;
        return std::get_if<std::string>(&value->second);
    }
    return nullptr;
}

void DeviceScreen::endEditingLocked() {
    simdevice::endEditingIn(ui_->state, ui_->interaction);
}

void DeviceScreen::openLocked(const std::string& bundleID) {
    auto& state = ui_->state;
    // Callers check that the model has the app, since at() throws for an unknown one. A running
    // app keeps its screens and values.
    if (!state.running.contains(bundleID)) {
        const auto& app = model_.apps.at(bundleID);
        simdevice::AppRun run;
        run.screens = {app.start};
        run.state = app.state;
        state.running[bundleID] = std::move(run);
    }
    state.front = bundleID;
    // Only queued here; whoever called must run reportOpened after releasing the lock.
    opened_.push_back(bundleID);
    // Removed before it goes to the front, so the list has no doubles: with A, B, C recent,
    // opening C gives C, A, B.
    std::erase(state.recent, bundleID);
    state.recent.insert(state.recent.begin(), bundleID);
}

// The point comes in panel points and is turned before the scene is searched. A tap that touches
// an item counts as a change, even if the item then does nothing.
bool DeviceScreen::tapSceneLocked(double x, double y) {
    if (ui_->state.locked) return false;
    layoutLocked();
    const Point at = shownPointLocked({x, y});
    const int index = simdevice::touchedItem(ui_->scene, at);
    if (index < 0) return false;
    activateLocked(index, at.x);
    changedLocked();
    return true;
}

void DeviceScreen::activateLocked(int index, double x) {
    using Kind = simdevice::SceneItem::Kind;
    // A copy, so the item stays whole whatever its action does to the state and scene.
    const simdevice::SceneItem item = ui_->scene.items[static_cast<std::size_t>(index)];
    auto& state = ui_->state;
    simdevice::AppRun* run = simdevice::frontRunIn(state);
    switch (item.kind) {
        case Kind::icon:
            // An icon whose app the model doesn't define can be tapped but opens nothing.
            if (!model_.apps.contains(item.bundleID)) return;
            closePanelLocked();  // a Spotlight result opens its app
            openLocked(item.bundleID);
            return;
        case Kind::back:
            simdevice::goBackIn(state, ui_->interaction);
            return;
        case Kind::alertButton:
            simdevice::answerAppAlert(state, item.alertButton);
            return;
        case Kind::panelToggle:
            for (auto& [name, on] : state.controls) {
                if (name != item.typed) continue;
                // The toggle flips first and a linked setting is then given the new value;
                // unlinked toggles only change on the screen.
                on = !on;
                if (auto link = ui_->controlLinks.find(name); link != ui_->controlLinks.end()) link->second.set(on);
            }
            return;
        case Kind::panel:
        case Kind::panelText:
        case Kind::panelButton:
            // A tap beside the toggles, or Spotlight's Cancel, closes the panel.
            closePanelLocked();
            return;
        case Kind::key: {
            std::string* field = focusedTextLocked();
            if (!item.enabled || !field) return;
            simdevice::followKeyboardKey(ui_->interaction.onScreenKey(*field, item.typed), state,
                                         [this] { endEditingLocked(); });
            return;
        }
        default:
            break;
    }
    // What is left must be an element of the front app's top screen; other items carry a negative
    // index.
    if (item.element < 0 || !run || run->screens.empty()) return;
    const auto& screen = model_.apps.at(*state.front).screens.at(run->screens.back());
    for (const auto& definition : screen.elements) {
        if (definition.id != item.identifier) continue;
        // x matters to sliders, which read it as a position along the frame. A frame without width
        // gives 0.
        const double fraction = item.frame.width() > 0 ? simdevice::sliderFractionAt(item.frame, x) : 0;
        performLocked(definition.action, definition, fraction);
        return;
    }
}

void DeviceScreen::performLocked(const screens::ActionDefinition& action, const screens::ElementDefinition& definition,
                                 double fraction) {
    auto& state = ui_->state;
    if (!state.front) return;
    auto& run = state.running.at(*state.front);
    // The action works on the run's own variables and focus. What reaches beyond them comes back
    // as `effect`, which followEffect then applies to the state, opening another app through the
    // callback if need be.
    const auto effect = ui_->interaction.perform(action, definition, run.state, run.focus, fraction);
    simdevice::followEffect(effect, state, run, ui_->interaction, [this](const std::string& bundleID) {
        // Only queues the opening; tap and remote report it once the lock is released.
        if (model_.apps.contains(bundleID)) openLocked(bundleID);
    });
}

bool DeviceScreen::press(const std::string& label) {
    {
        std::lock_guard lock(mutex_);
        if (!alert_) return false;
        // The label must match a button exactly, or the alert stays.
        if (std::find(alert_->buttons.begin(), alert_->buttons.end(), label) == alert_->buttons.end())
            return false;
    }
    answer(label);
    return true;
}

void DeviceScreen::answer(const std::string& label) {
    std::function<void(const std::string&)> answered;
    {
        std::lock_guard lock(mutex_);
        // If two answers race, the second finds no alert, so the callback runs once.
        if (!alert_) return;
        // Taken out and the alert cleared before the call, which is made without the lock. So the
        // callback may show the next alert, even one with the same title.
        answered = std::move(alert_->answered);
        alert_.reset();
        changedLocked();
    }
    if (answered) answered(label);
}

std::string DeviceScreen::describeJson() const {
    std::lock_guard lock(mutex_);
    nlohmann::json out;
    const auto& state = ui_->state;
    // The first case that holds decides, from the top layer down: the device's alert, the locked
    // screen, a panel, home, then the app. Under an alert, nothing of what lies below is
    // described.
    if (alert_) {
        auto buttons = nlohmann::json::array();
        for (const auto& [label, frame] : buttonFrames(*alert_))
            buttons.push_back({{"label", label}, {"frame", framed(frame)}});
        std::string title = alert_->title;
        // Breaks in the title are for drawing only; a reader gets it on one line.
        std::replace(title.begin(), title.end(), '\n', ' ');
        out["alert"] = {{"title", title}, {"message", alert_->message}, {"buttons", buttons}};
    } else if (state.locked) {
        out["screen"] = "asleep";
    } else if (state.panel != simdevice::SystemPanel::none) {
        layoutLocked();
        auto elements = nlohmann::json::array();
        for (const auto& item : ui_->scene.items) {
            // Only the panel's own items count, not those of the app or home screen it covers.
            if (!item.shell) continue;
            if (item.kind == simdevice::SceneItem::Kind::panel) {
                out["panel"] = item.label;
                continue;
            }
            auto element = describedElement(item, panelFrameLocked(item.frame));
            // Control Center's toggles read as switches, on ("1") or off ("0").
            if (item.kind == simdevice::SceneItem::Kind::panelToggle) element["type"] = switchElementType;
            elements.push_back(std::move(element));
        }
        out["screen"] = "panel";
        out["elements"] = elements;
    } else if (!state.front) {
        auto icons = nlohmann::json::array();
        // Labels of all the model's icons; "iconFrames" below holds just those laid out in the
        // scene.
        for (const auto& icon : model_.icons) icons.push_back(icon.label);
        out["screen"] = "home";
        out["icons"] = icons;
        layoutLocked();
        auto frames = nlohmann::json::array();
        for (const auto& item : ui_->scene.items) {
            if (item.kind != simdevice::SceneItem::Kind::icon) continue;
            frames.push_back({{"bundle", item.bundleID},
                              {"label", item.identifier},
                              {"frame", framed(panelFrameLocked(item.frame))}});
            if (item.focused) frames.back()["focused"] = true;
        }
        out["iconFrames"] = frames;
    } else {
        layoutLocked();
        const auto& run = state.running.at(*state.front);
        const auto& app = model_.apps.at(*state.front);
        auto elements = nlohmann::json::array();
        for (const auto& item : ui_->scene.items) {
            // Keyboard keys and alert parts aren't elements of the app's screen; they are listed
            // apart further down.
            if (item.element < 0) continue;
            elements.push_back(describedElement(item, panelFrameLocked(item.frame)));
            if (item.focused) elements.back()["focused"] = true;
        }
        out["screen"] = "app";
        out["app"] = *state.front;
        out["name"] = app.name;
        out["title"] = run.screens.empty() ? "" : app.screens.at(run.screens.back()).title;
        out["focused"] = run.focus.empty() ? nlohmann::json(nullptr) : nlohmann::json(run.focus);
        out["keyboard"] = ui_->scene.keyboard >= 0;
        // The on-screen keyboard's keys, while it shows.
        auto keys = nlohmann::json::array();
        for (const auto& item : ui_->scene.items)
            if (item.kind == simdevice::SceneItem::Kind::key)
                keys.push_back(describedElement(item, panelFrameLocked(item.frame)));
        if (!keys.empty()) out["keys"] = keys;
        out["elements"] = elements;
        if (state.alert) {
            auto& appAlert = out["appAlert"] = {{"title", state.alert->title}, {"buttons", state.alert->buttons}};
            // Where the alert and its buttons stand, as a reader taps them.
            auto buttonFrames = nlohmann::json::array();
            for (const auto& item : ui_->scene.items) {
                if (item.kind == simdevice::SceneItem::Kind::alert)
                    appAlert["frame"] = framed(panelFrameLocked(item.frame));
                if (item.kind == simdevice::SceneItem::Kind::alertButton)
                    buttonFrames.push_back(framed(panelFrameLocked(item.frame)));
            }
            appAlert["buttonFrames"] = buttonFrames;
        }
    }
    out["size"] = {width_, height_};
    if (ui_->focus && !alert_ && !state.locked) {
        // The scene is current here, because each case above other than the alert and the locked
        // screen has laid it out.
        const int at = simdevice::TVFocus::focusedItem(ui_->scene);
        out["tvFocus"] = at < 0 ? nlohmann::json(nullptr) : nlohmann::json(ui_->scene.items[static_cast<std::size_t>(at)].label);
    }
    // Added last, so an entry overwrites a key of the same name from above. With exceptions off,
    // text that isn't JSON doesn't throw here.
    for (const auto& [key, json] : shown_) out[key] = nlohmann::json::parse(json, nullptr, false);
    return out.dump();
}

void DeviceScreen::setShown(const std::string& key, const std::string& json) {
    std::lock_guard lock(mutex_);
    const auto found = shown_.find(key);
    // No change when there is nothing to remove or the text is the same, so repeated reports don't
    // wake the waiters. An empty text removes the key.
    if (json.empty() ? found == shown_.end() : found != shown_.end() && found->second == json) return;
    if (json.empty())
        shown_.erase(found);
    else
        shown_[key] = json;
    // Only the description changes, not the picture.
    ++generation_;
    changed_.notify_all();
}

// Belongs after the change and under the same lock, so a waiter that sees the new count also sees
// the new state.
void DeviceScreen::changedLocked() {
    ui_->stale = true;
    ++generation_;
    changed_.notify_all();
}

std::uint64_t DeviceScreen::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

std::uint64_t DeviceScreen::waitForChange(std::uint64_t seen, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Returns at once if the count is already past `seen`. After a timeout the result isn't above
    // `seen`, which tells the caller that nothing changed.
    changed_.wait_for(lock, timeout, [&] { return generation_ > seen; });
    return generation_;
}

std::vector<std::uint8_t> DeviceScreen::png() const {
    std::lock_guard lock(mutex_);
    cairo_surface_t* surface = drawLocked();
    std::vector<std::uint8_t> bytes;
    cairo_surface_write_to_png_stream(surface, appendBytes, &bytes);
    cairo_surface_destroy(surface);
    return bytes;
}

std::optional<std::vector<std::uint8_t>> DeviceScreen::iconPng(const std::string& bundleID) const {
    std::lock_guard lock(mutex_);
    const auto icon = std::find_if(model_.icons.begin(), model_.icons.end(),
                                   [&](const screens::HomeIcon& candidate) { return candidate.bundleID == bundleID; });
    if (icon == model_.icons.end()) return std::nullopt;
    const int side = std::max(1, int(std::lround(simdevice::iconSide * scale_)));
    // With an alpha channel, unlike drawLocked's surface, so pixels the icon doesn't cover stay
    // transparent.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
    // Cairo needs the flush before its pixels are written directly and mark_dirty afterwards, or
    // it may go on with what it had cached.
    cairo_surface_flush(surface);
    simdevice::drawIcon(icon->label, icon->color,
                        simdevice::PixelTarget{cairo_image_surface_get_data(surface), side, side,
                                               static_cast<std::size_t>(cairo_image_surface_get_stride(surface))},
                        scale_);
    cairo_surface_mark_dirty(surface);
    std::vector<std::uint8_t> bytes;
    cairo_surface_write_to_png_stream(surface, appendBytes, &bytes);
    cairo_surface_destroy(surface);
    return bytes;
}

ScreenPicture DeviceScreen::picture() const {
    std::lock_guard lock(mutex_);
    cairo_surface_t* surface = drawLocked();
    cairo_surface_flush(surface);
    ScreenPicture picture;
    picture.width = cairo_image_surface_get_width(surface);
    picture.height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const auto* data = cairo_image_surface_get_data(surface);
    picture.pixels.resize(std::size_t(picture.width) * std::size_t(picture.height) * 4);
    // Cairo's rows may be padded to `stride` bytes, so each row is copied alone and the result is
    // packed at width times 4 bytes.
    for (int row = 0; row < picture.height; ++row)
        std::copy_n(data + std::size_t(row) * std::size_t(stride), std::size_t(picture.width) * 4,
                    picture.pixels.data() + std::size_t(row) * std::size_t(picture.width) * 4);
    cairo_surface_destroy(surface);
    return picture;
}

// Gives a new surface that the caller must destroy. It paints the scene, the alert over it and the
// overlay last.
cairo_surface_t* DeviceScreen::drawLocked() const {
    // Back from points to pixels: 390 at scale 3 is 1170. Rounding and the minimum of 1 keep the
    // surface from being empty.
    const int pixelsWide = std::max(1, int(std::lround(width_ * scale_)));
    const int pixelsHigh = std::max(1, int(std::lround(height_ * scale_)));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, pixelsWide, pixelsHigh);
    // The home screen or the app in front, as the simulator device draws it:
    // laid out in the turned interface, drawn turned onto the upright panel.
    layoutLocked();
    cairo_surface_flush(surface);
    simdevice::drawScene(ui_->scene,
                         simdevice::PixelTarget{cairo_image_surface_get_data(surface), pixelsWide, pixelsHigh,
                                                static_cast<std::size_t>(cairo_image_surface_get_stride(surface))},
                         scale_, ui_->state.turns);
    cairo_surface_mark_dirty(surface);
    cairo_t* cr = cairo_create(surface);
    // From here on drawing is in points of the upright panel. The alert and overlay aren't turned
    // with the scene, which is why tap tests them without shownPointLocked.
    cairo_scale(cr, scale_, scale_);

    if (alert_) {
        cairo_set_source_rgba(cr, 0, 0, 0, 0.4);
        cairo_paint(cr);
        const Rect box((width_ - alertWidth) / 2, (height_ - alertHeight) / 2, alertWidth, alertHeight);
        setColor(cr, 0xF2F2F7);
        screens::roundedRectPath(cr, box, 14);
        cairo_fill(cr);
        setColor(cr, 0x000000);
        // A long title takes more lines, and the message moves down.
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, 17);
        double line = box.origin.y + 30;
        // A line break in the title starts a line of its own.
        std::size_t from = 0;
        // "a\nb" has size 3: the first round takes 0 to 1, the second 2 to 3, and `from` is then 4
        // and ends the loop. An empty line gives no text from wrapped and so takes no height.
        while (from <= alert_->title.size()) {
            const auto end = std::min(alert_->title.find('\n', from), alert_->title.size());
            // Leaves 12 points free on each side, and the message below 16.
            for (const auto& text : wrapped(cr, alert_->title.substr(from, end - from), box.size.width - 24)) {
                centredText(cr, text, box.origin.x, line, box.size.width, 17, true);
                line += 21;
            }
            from = end + 1;
        }
        cairo_set_font_size(cr, 13);
        line += 1;
        for (const auto& text : wrapped(cr, alert_->message, box.size.width - 32)) {
            centredText(cr, text, box.origin.x, line, box.size.width, 13, false);
            line += 17;
        }
        setColor(cr, 0xC6C6C8);
        cairo_set_line_width(cr, 0.5);
        const double buttonsTop = box.origin.y + box.size.height - alertButtonHeight;
        cairo_move_to(cr, box.origin.x, buttonsTop);
        cairo_line_to(cr, box.origin.x + box.size.width, buttonsTop);
        cairo_stroke(cr);
        const auto buttons = buttonFrames(*alert_);
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            const auto& [label, frame] = buttons[i];
            // Lines go between buttons only, so a single button has none.
            if (i > 0) {
                setColor(cr, 0xC6C6C8);
                cairo_move_to(cr, frame.origin.x, frame.origin.y);
                cairo_line_to(cr, frame.origin.x, frame.origin.y + frame.size.height);
                cairo_stroke(cr);
            }
            setColor(cr, 0x007AFF);
            // The last button is bold, "Allow Paste" in the paste question.
            centredText(cr, label, frame.origin.x, frame.origin.y + 28, frame.size.width, 17,
                        i + 1 == buttons.size());
        }
    }

    // Called with the mutex held, unlike the overlay's tap, so it must draw without calling
    // methods that lock this screen.
    if (overlay_.draw) overlay_.draw(cr);

    cairo_destroy(cr);
    return surface;
}

void DeviceScreen::setOverlay(Overlay overlay) {
    std::lock_guard lock(mutex_);
    overlay_ = std::move(overlay);
    changedLocked();
}

// For an overlay whose own content changed: this screen can't see that, so the overlay says so and
// waiters fetch a new picture. Not to be called from its draw, which runs under the lock.
void DeviceScreen::overlayChanged() {
    std::lock_guard lock(mutex_);
    changedLocked();
}

}  // namespace tolvane::appledevice
