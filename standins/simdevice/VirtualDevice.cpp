// The device's core: one lock guards the state; every change lays the
// screens out again, redraws and publishes them at once, and hands the
// events (and the hooks that may call back in) to the device's own queue.
#include "VirtualDevice.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <numbers>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "AssistiveTouchScene.h"
#include "FramebufferMemory.h"
#include "GazePinch.h"
#include "HidKeys.h"
#include "VirtualDeviceKeys.h"
#include "screens/InterfaceTurns.h"
#include "LockScreen.h"
#include "Scene.h"
#include "ScreenRenderer.h"
#include "screens/SceneInteraction.h"
#include "screens/Screens.h"
#include "SystemPanels.h"
#include "TVFocus.h"
#include "foundation/Clock.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"
#include "xcrun/SystemLog.h"
#include "foundation/DispatchQueue.h"
#include "logging/Log.h"

namespace tolvane::simdevice {

namespace {

struct Touch {
    bool active = false;
    Point start, last;
    std::string item;   // the touched item's key, empty for none
    int edge = 0;
    bool dragging = false;
    double startScroll = 0;
    bool inking = false;  // on a canvas: every move draws
    Clock::Instant downAt{};
    Clock::Instant movedAt{};  // when it last moved on the screen
    // Where the content starts to follow a drag: the point on the way out
    // from the start where the finger had moved dragDistance (a headset's
    // pinch: the start), so that a list moves by what the finger travels
    // beyond that and doesn't jump when the drag begins.
    Point dragFrom;
};

// How long a swipe up from the bottom edge rests before it lets go to open
// the App Switcher rather than go home.
constexpr auto switcherRest = std::chrono::milliseconds(350);
// How far a finger travels for a panel's swipes, in points.
constexpr double panelSwipe = 40;

// Two fingers on a zoomable element: where they went down, where they were
// last, and the element's scale and turn when they did.
struct Fingers {
    bool active = false;
    std::string element;  // the element's id
    Point first, second, lastFirst, lastSecond;
    double scale = 1, rotation = 0;
    double turned = 0;  // radians, summed step by step so whole turns add up
};

struct Screen {
    DisplayDefinition definition;
    std::unique_ptr<FramebufferMemory> memory;
    Scene scene;
    bool active = true;  // a foldable shows on one panel; the other is off (black)
    bool drawnOff = false;  // its front picture is the black of a panel that is off
};

constexpr double innerOnAngle = 95;   // opening past it turns the inner display on
constexpr double closedAngle = 5;     // below it the hinge is closed and the cover display shows

constexpr std::chrono::seconds controlCenterHold{1};  // a TV's home button held this long opens Control Center
constexpr std::uint32_t watchSideButton = 0x95;
constexpr std::uint32_t keyboardToggleUsage = 0xB8;  // shows or hides the on-screen keyboard
// A phone's and tablet's other buttons, on the consumer page.
constexpr std::uint32_t volumeUpUsage = 0xE9;
constexpr std::uint32_t volumeDownUsage = 0xEA;
constexpr std::uint32_t muteUsage = 0xE2;
constexpr std::uint32_t siriUsage = 0xCF;
constexpr std::uint32_t playPauseUsage = 0xCD;
// A phone's volume moves in sixteen steps; its indicator shows a moment.
constexpr int volumeSteps = 16;
constexpr auto indicatorShows = std::chrono::seconds(2);
constexpr double crownPointsPerUnit = 1.0 / 3;  // list points a crown's scroll unit moves


std::string clockText() {
    std::time_t now = std::chrono::system_clock::to_time_t(Clock::shared()->now());
    std::tm local{};
    localtime_r(&now, &local);
    return fmt::format("{}:{:02}", local.tm_hour, local.tm_min);
}

// Device orientation codes of the workspace port to quarter turns.
std::optional<int> turnsForCode(int code) {
    switch (code) {
        case 1: return 0;
        case 2: return 2;
        case 3: return 3;
        case 4: return 1;
        default: return std::nullopt;
    }
}

// Touches show in the system log, as backboardd logs them.
std::function<void()> touchLogLine(const std::filesystem::path& runtime, Point point) {
    return [runtime, point] {
        standin::appendSystemLog(runtime, {"/usr/libexec/backboardd", static_cast<long>(::getpid()), "Default",
                                           "com.apple.backboard", "touch",
                                           fmt::format("Touch down at ({:.0f}, {:.0f})", point.x, point.y)});
    };
}

}  // namespace

struct VirtualDevice::Impl {
    DeviceOptions options;
    mutable std::mutex lock;
    ScreensModel model;
    UiState ui;
    std::vector<Screen> screens;
    std::map<std::string, std::int32_t, std::less<>> pids;
    std::int32_t shellPid = 0;
    std::set<std::uint32_t> modifiers;
    // The focused field's selection and typing, and what taps on the app's
    // elements do.
    screens::SceneInteraction interaction{&hid::accented};
    Touch touch;
    Fingers fingers;
    double hingeAngle = 180;
    std::optional<StatusBarOverride> statusOverride;
    StatusBarDefinition shownStatusBar;  // the screens' own with the override over it
    bool darkMode = false;
    bool tv = false, watch = false;
    bool headset = false;  // its pinches drag content from where they begin
    TVFocus tvFocus;
    std::optional<Clock::Instant> homeDownAt;  // a TV's home button, while it is held
    DeviceLock deviceLock;                     // a phone's or tablet's Lock Screen and passcode
    std::optional<bool> publishedLock;         // what runtime/lockstate.json last said
    // What the volume, ringer, Siri and play/pause buttons changed: the
    // indicator over the screen (volume or ringer) and until when it shows.
    std::string indicator;
    Clock::Instant indicatorUntil{};
    bool ringerSilent = false;
    bool siriShown = false;
    bool nowPlaying = false;
    AssistiveTouchState assistiveTouch;
    std::optional<std::string> simulatedLocation;  // none: the apps show their own "location" text
    // Control Center's toggles that no app keeps (Wi-Fi and Bluetooth are
    // the Settings app's).
    std::map<std::string, bool, std::less<>> toggles;

    std::mutex listenersLock;
    std::map<std::uint64_t, std::function<void(const DeviceEvent&)>> listeners;
    std::uint64_t nextListener = 1;
    std::function<void(const std::string&)> launchHook;
    std::function<void(const std::string&)> terminateHook;  // none: closing an app ends nothing more
    std::function<bool(const std::string&)> pastePermission;

    // A headset's looks and pinches, and where the user looks (interface points).
    PinchFollower pinch;
    std::optional<Point> gazePoint;
    // The "Allow Paste?" alert: the app it asks for, and the last text an
    // app of the device copied (which names where a paste comes from).
    std::string pasteAsker;
    struct Copied {
        std::string bundleID, text;
    };
    std::optional<Copied> copied;

    DispatchWorkItem clockTick;
    // Declared last: destroyed first, so nothing it runs outlives the rest.
    DispatchQueue queue{"tolvane.simdevice"};

    // The button indicator goes when its moment is over.
    void expireIndicator() {
        std::vector<DeviceEvent> events;
        {
            std::lock_guard guard(lock);
            if (indicator.empty() || Clock::shared()->monotonic() < indicatorUntil) return;
            indicator.clear();
            events = redraw();
        }
        deliver(std::move(events));
    }

    // The status bar's clock is redrawn when its minute changes.
    void tickClock() {
        std::vector<DeviceEvent> events;
        {
            std::lock_guard guard(lock);
            if (shownStatusBar.time != "clock" || ui.locked || clockText() == ui.statusTime) return;
            events = redraw();
        }
        deliver(std::move(events));
    }

    // ---- Under the lock

    // The display a message targets: 0 the one in use; a display that is
    // off takes nothing.
    const Screen* screenFor(std::uint64_t target) const {
        for (const auto& s : screens)
            if (s.active && (target == 0 || s.definition.id == target)) return &s;
        return nullptr;
    }

    const Screen& activeScreen() const {
        for (const auto& s : screens)
            if (s.active) return s;
        return screens.front();
    }

    bool foldable() const { return screens.size() == 2; }
    bool innerOn() const { return foldable() && screens[1].active; }

    AppRun* frontRun() {
        if (!ui.front) return nullptr;
        auto run = ui.running.find(*ui.front);
        return run == ui.running.end() ? nullptr : &run->second;
    }

    const ElementDefinition* elementDefinition(const std::string& id) {
        auto* run = frontRun();
        if (!run || run->screens.empty()) return nullptr;
        const auto& app = model.apps.at(*ui.front);
        const auto& screen = app.screens.at(run->screens.back());
        for (const auto& e : screen.elements)
            if (e.id == id) return &e;
        return nullptr;
    }

    // The text of the field that has the focus.
    std::string* focusedText() {
        if (ui.panel == SystemPanel::spotlight) return &ui.spotlightQuery;
        if (ui.panel != SystemPanel::none) return nullptr;
        auto* run = frontRun();
        if (!run || run->focus.empty()) return nullptr;
        const auto* definition = elementDefinition(run->focus);
        if (!definition) return nullptr;
        auto value = run->state.find(definition->action.state);
        if (value == run->state.end()) return nullptr;
        return std::get_if<std::string>(&value->second);
    }

    // Framebuffers for the model's displays, reusing those whose size
    // stays; gives the surfaces events of the new ones.
    std::vector<DeviceEvent> makeScreens() {
        std::vector<DeviceEvent> events;
        const bool wasFoldable = foldable();
        const bool innerWasOn = innerOn();
        std::vector<Screen> made;
        for (const auto& definition : model.displays) {
            Screen screen{definition, nullptr, {}, true, false};
            for (auto& old : screens)
                if (old.definition.id == definition.id && old.memory && old.memory->width() == definition.width &&
                    old.memory->height() == definition.height) {
                    screen.memory = std::move(old.memory);
                    screen.drawnOff = old.drawnOff;
                }
            if (!screen.memory) {
                screen.memory = std::make_unique<FramebufferMemory>(definition.width, definition.height, definition.id);
                if (!screens.empty()) events.push_back({DeviceEvent::Kind::surfaces, definition.id});
            }
            made.push_back(std::move(screen));
        }
        screens = std::move(made);
        // A foldable starts open, on its inner display, and keeps its panel.
        if (foldable()) {
            const bool inner = wasFoldable ? innerWasOn : true;
            screens[0].active = !inner;
            screens[1].active = inner;
        }
        return events;
    }

    void startApp(const std::string& bundleID) {
        const auto& app = model.apps.at(bundleID);
        AppRun run;
        run.screens = {app.start};
        run.state = app.state;
        showLocation(bundleID, run.state);
        ui.running[bundleID] = std::move(run);
    }

    // An app whose state has a "location" text shows the simulated location
    // there, or its own text while nothing is simulated.
    void showLocation(const std::string& bundleID, AppState& state) const {
        auto shown = state.find(locationStateKey);
        if (shown == state.end() || !std::holds_alternative<std::string>(shown->second)) return;
        const auto& own = model.apps.at(bundleID).state;
        auto initial = own.find(locationStateKey);
        if (simulatedLocation)
            shown->second = *simulatedLocation;
        else if (initial != own.end())
            shown->second = initial->second;
    }

    // The app in front answers a shake with an alert, unless one shows
    // already; the home screen and a locked screen take no notice. Gives
    // whether anything changed.
    bool shaken() {
        if (!ui.front || ui.locked || ui.alert || tv || watch) return false;
        ui.alert = AlertState{"Shaken", {"OK"}, {}, false};
        return true;
    }

    void goHome() {
        interaction.endEditing();
        ui.front.reset();
        ui.alert.reset();
        closePanel();
        for (auto& [id, run] : ui.running) run.focus.clear();
    }

    // Lays every display out again, draws it and publishes it; gives the
    // events to send.
    std::vector<DeviceEvent> redraw() {
        std::vector<DeviceEvent> events;
        ui.lock = hasLockScreen() ? deviceLock.view() : LockView{};
        publishLockState();
        shownStatusBar = model.statusBar;
        if (statusOverride) {
            shownStatusBar.time = statusOverride->time.value_or(shownStatusBar.time);
            shownStatusBar.carrier = statusOverride->carrier.value_or(shownStatusBar.carrier);
            shownStatusBar.battery = std::clamp(statusOverride->batteryLevel.value_or(shownStatusBar.battery), 0, 100);
            shownStatusBar.wifiBars = std::clamp(statusOverride->wifiBars.value_or(shownStatusBar.wifiBars), 0, 3);
            shownStatusBar.cellularBars =
                std::clamp(statusOverride->cellularBars.value_or(shownStatusBar.cellularBars), 0, 4);
            shownStatusBar.charging = statusOverride->charging.value_or(shownStatusBar.charging);
        }
        ui.statusTime = shownStatusBar.time == "clock" ? clockText() : shownStatusBar.time;
        ui.controls = controlsNow();
        std::erase_if(ui.recent, [&](const std::string& id) { return !ui.running.contains(id); });
        UiState off = ui;
        off.locked = true;
        for (auto& s : screens) {
            s.scene = layoutScene(model, s.definition, s.active ? ui : off);
            if (s.active && !tv && !watch) layoutAssistiveTouch(s.scene, assistiveTouch);
            if (tv) tvFocus.apply(s.scene);
            s.scene.statusBar = &shownStatusBar;
            if (s.active) {
                s.scene.indicator = indicator;
                s.scene.siri = siriShown;
            }
            s.scene.dark = darkMode;
            if (s.active) s.scene.gaze = gazePoint;
            // A panel that is off stays black: nothing new to draw.
            if (!s.active && s.drawnOff) continue;
            s.drawnOff = !s.active;
            auto& memory = *s.memory;
            drawScene(s.scene, PixelTarget{memory.backSlot(), memory.width(), memory.height(), memory.bytesPerRow()},
                      s.definition.scale, ui.turns);
            memory.publish(static_cast<std::uint32_t>(ui.turns));
            events.push_back({DeviceEvent::Kind::frame, s.definition.id});
        }
        return events;
    }

    // A slider set from the touch follows the finger along it.
    void setFromTouch(const std::string& itemKey, Point point) {
        auto* run = frontRun();
        if (!run) return;
        for (const auto& item : activeScreen().scene.items) {
            if (item.key != itemKey || item.element < 0) continue;
            const auto* definition = elementDefinition(item.identifier);
            if (!definition || definition->action.from != "touchX" || item.frame.width() <= 0) return;
            run->state[definition->action.state] = sliderFractionAt(item.frame, point.x);
        }
    }

    void type(const std::string& text) {
        if (auto* field = focusedText()) interaction.type(*field, text);
    }

    void backspace() {
        if (auto* field = focusedText()) interaction.backspace(*field);
    }

    void endEditing() {
        interaction.endEditing();
        if (auto* run = frontRun()) run->focus.clear();
        ui.shift = false;
        ui.plane = KeyboardPlane::letters;
    }

    // What a finished tap on an item does. Work that must run outside the
    // lock is added to `later`.
    void activate(const SceneItem& item, Point point, std::vector<std::function<void()>>& later) {
        using Kind = SceneItem::Kind;
        auto* run = frontRun();
        switch (item.kind) {
            case Kind::icon: {
                auto hook = launchHook;
                auto bundleID = item.bundleID;
                later.push_back([hook, bundleID] { hook(bundleID); });
                return;
            }
            case Kind::back:
                if (run && run->screens.size() > 1) run->screens.pop_back();
                endEditing();
                return;
            case Kind::alertButton:
                if (ui.alert && ui.alert->shell) answerPasteAlert(item.alertButton == 1);
                if (ui.alert && run && ui.alert->confirmButton >= 0 && item.alertButton == ui.alert->confirmButton)
                    run->state[ui.alert->confirmState] = false;
                ui.alert.reset();
                return;
            case Kind::passcodeKey:
                deviceLock.enter(item.typed);
                return;
            case Kind::panelToggle:
                flipToggle(item.typed);
                return;
            case Kind::appCard:
                bringForward(item.bundleID);
                return;
            case Kind::panelButton:
                goHome();  // Spotlight's Cancel
                return;
            case Kind::lockButton:
                deviceLock.deleteOrCancel();
                return;
            case Kind::assistiveTouch:
                switch (tapAssistiveTouch(assistiveTouch, item, point)) {
                    case AssistiveTouchAction::home: goHome(); break;
                    case AssistiveTouchAction::lock: ui.locked = true; break;
                    case AssistiveTouchAction::shake: shaken(); break;
                    case AssistiveTouchAction::none: break;
                }
                return;
            case Kind::key: {
                auto* field = focusedText();
                if (!item.enabled || !field) return;
                switch (interaction.onScreenKey(*field, item.typed)) {
                    case SceneInteraction::KeyboardKey::typed:
                        ui.shift = false;
                        break;
                    case SceneInteraction::KeyboardKey::shift:
                        // Off the letters (only a watch's keyboard), shift
                        // switches between the digits and the symbols.
                        if (ui.plane == KeyboardPlane::digits)
                            ui.plane = KeyboardPlane::symbols;
                        else if (ui.plane == KeyboardPlane::symbols)
                            ui.plane = KeyboardPlane::digits;
                        else
                            ui.shift = !ui.shift;
                        break;
                    case SceneInteraction::KeyboardKey::layer:
                        ui.plane = ui.plane == KeyboardPlane::letters ? KeyboardPlane::digits : KeyboardPlane::letters;
                        ui.shift = false;
                        break;
                    case SceneInteraction::KeyboardKey::enter:
                        if (ui.panel == SystemPanel::spotlight)
                            openTopHit(later);
                        else
                            endEditing();
                        break;
                    case SceneInteraction::KeyboardKey::deleted:
                    case SceneInteraction::KeyboardKey::none:
                        break;
                }
                return;
            }
            default:
                break;
        }
        if (item.element < 0 || !run) return;
        const auto* definition = elementDefinition(item.identifier);
        if (!definition) return;
        perform(definition->action, *definition, item, point, later);
    }

    // What an element's tap or hold action does.
    void perform(const ActionDefinition& action, const ElementDefinition& definition, const SceneItem& item,
                 Point point, std::vector<std::function<void()>>& later) {
        auto* run = frontRun();
        if (!run) return;
        const double fraction = item.frame.width() > 0 ? sliderFractionAt(item.frame, point.x) : 0;
        const auto effect = interaction.perform(action, definition, run->state, run->focus, fraction);
        switch (effect.kind) {
            case ActionEffect::Kind::focused:
                ui.shift = false;
                ui.plane = KeyboardPlane::letters;
                break;
            case ActionEffect::Kind::navigate:
                endEditing();
                run->screens.push_back(effect.target);
                break;
            case ActionEffect::Kind::launch: {
                auto hook = launchHook;
                later.push_back([hook, bundleID = effect.target] { hook(bundleID); });
                break;
            }
            case ActionEffect::Kind::alert:
                ui.alert = AlertState{effect.title, effect.buttons, {}, false};
                ui.alert->confirmButton = effect.confirmButton;
                ui.alert->confirmState = effect.confirmState;
                break;
            case ActionEffect::Kind::none:
                break;
        }
    }

    const SceneItem* itemWithKey(const std::string& key) const {
        for (const auto& item : activeScreen().scene.items)
            if (item.key == key) return &item;
        return nullptr;
    }

    // A touch that moved far enough drags: a list scrolls with it, a slider
    // follows it. On a canvas every move draws. Gives whether anything changed.
    bool drag(Point point) {
        if (!touch.dragging) {
            const double moved = std::hypot(point.x - touch.start.x, point.y - touch.start.y);
            if (moved > dragDistance) {
                touch.dragging = true;
                // A headset's pinch moves the content with the hand from the start.
                touch.dragFrom = headset ? touch.start : dragStart(touch.start, point);
            }
        }
        if (point.x != touch.last.x || point.y != touch.last.y) touch.movedAt = Clock::shared()->monotonic();
        touch.last = point;
        if (touch.inking) return ink(point, false);
        if (!touch.dragging || touch.edge != 0) return false;
        const auto* item = itemWithKey(touch.item);
        auto* run = frontRun();
        if (!item || !run) return false;
        if (item->kind == SceneItem::Kind::slider) {
            setFromTouch(touch.item, point);
            return true;
        }
        if (item->kind != SceneItem::Kind::list) return false;
        const auto* definition = elementDefinition(item->identifier);
        if (!definition) return false;
        run->scroll[definition->id] =
            draggedScroll(touch.startScroll, touch.dragFrom, point, mostScroll(*item, *definition));
        return true;
    }

    // Adds the point to the canvas under the touch: to its last stroke, or
    // as the first point of a new one.
    bool ink(Point point, bool newStroke) {
        const auto* item = itemWithKey(touch.item);
        auto* run = frontRun();
        if (!item || !run) return false;
        auto& strokes = run->ink[item->identifier];
        if (newStroke || strokes.empty()) strokes.emplace_back();
        strokes.back().push_back({point.x - item->frame.minX(), point.y - item->frame.minY()});
        return true;
    }

    // Two fingers that go down on a zoomable element zoom it by how far
    // apart they move and turn it by how the line between them turns; two
    // fingers do nothing else. Gives whether anything changed.
    bool twoFingers(int eventType, Point first, Point second) {
        auto* run = frontRun();
        if (eventType == 0) {
            touch.active = false;
            fingers = Fingers{};
            if (!run) return false;
            const Point middle{(first.x + second.x) / 2, (first.y + second.y) / 2};
            for (const auto& item : activeScreen().scene.items) {
                if (item.element < 0 || !item.clip.contains(middle)) continue;
                const auto* definition = elementDefinition(item.identifier);
                if (!definition || definition->action.type != ActionDefinition::Type::zoom) continue;
                auto number = [&](const std::string& state) {
                    const auto* value = std::get_if<double>(&run->state[state]);
                    return value ? *value : 0.0;
                };
                fingers = {true, definition->id, first, second, first, second, number(definition->action.state),
                           number(definition->action.rotation), 0};
            }
            return false;
        }
        if (!fingers.active || !run) return false;
        if (eventType == 2) fingers.active = false;
        const auto* definition = elementDefinition(fingers.element);
        if (!definition) return false;
        auto angle = [](Point a, Point b) { return std::atan2(b.y - a.y, b.x - a.x); };
        double step = angle(first, second) - angle(fingers.lastFirst, fingers.lastSecond);
        if (step > std::numbers::pi) step -= 2 * std::numbers::pi;
        if (step <= -std::numbers::pi) step += 2 * std::numbers::pi;
        fingers.turned += step;
        fingers.lastFirst = first;
        fingers.lastSecond = second;
        const double apart = std::hypot(fingers.second.x - fingers.first.x, fingers.second.y - fingers.first.y);
        const double now = std::hypot(second.x - first.x, second.y - first.y);
        const double scale = fingers.scale * (apart > 0 ? now / apart : 1);
        // Read out in hundredths and whole degrees, as a person would; adding
        // 0.0 turns a rounded -0 into 0.
        run->state[definition->action.state] = std::round(scale * 100) / 100 + 0.0;
        run->state[definition->action.rotation] = std::round(fingers.rotation + fingers.turned * 180 / std::numbers::pi) + 0.0;
        return true;
    }

    // A watch's crown moves the first list of the screen in front, within
    // its ends. Gives whether it moved.
    bool scrollFrontList(double points) {
        auto* run = frontRun();
        if (!run) return false;
        for (const auto& item : activeScreen().scene.items) {
            if (item.kind != SceneItem::Kind::list) continue;
            const auto* definition = elementDefinition(item.identifier);
            if (!definition) return false;
            auto& offset = run->scroll[definition->id];
            const double moved = std::clamp(offset + points, 0.0, mostScroll(item, *definition));
            if (moved == offset) return false;
            offset = moved;
            return true;
        }
        return false;
    }

    // ---- The Lock Screen, under the lock.

    bool hasLockScreen() const { return !tv && !watch; }
    bool lockShown() const { return hasLockScreen() && deviceLock.view().shown != LockView::Shown::none; }

    // Home, or a swipe up from the bottom edge: the Lock Screen's first.
    void homeGesture() {
        // Control Center and Notification Center close over what they
        // covered; the App Switcher and Spotlight leave for the Home Screen.
        if (ui.panel == SystemPanel::controlCenter || ui.panel == SystemPanel::notificationCenter) return closePanel();
        if (!hasLockScreen() || !deviceLock.home()) goHome();
    }

    // ---- The system panels (SystemPanels.h), under the lock.

    void openPanel(SystemPanel panel) {
        endEditing();
        ui.alert.reset();
        ui.panel = panel;
        ui.spotlightQuery.clear();
        ui.keyboardHidden = false;
    }

    void closePanel() {
        if (ui.panel == SystemPanel::spotlight) {
            ui.shift = false;
            ui.plane = KeyboardPlane::letters;
        }
        ui.panel = SystemPanel::none;
        ui.spotlightQuery.clear();
    }

    // The Settings app's bool state: its running copy's, else the one it starts with.
    bool settingsSwitch(const std::string& state) {
        const AppState* values = nullptr;
        if (auto run = ui.running.find(settingsAppBundleID); run != ui.running.end()) values = &run->second.state;
        else if (auto app = model.apps.find(settingsAppBundleID); app != model.apps.end()) values = &app->second.state;
        if (!values) return false;
        const auto value = values->find(state);
        return value != values->end() && std::holds_alternative<bool>(value->second) && std::get<bool>(value->second);
    }

    void setSettingsSwitch(const std::string& state, bool on) {
        if (auto run = ui.running.find(settingsAppBundleID); run != ui.running.end()) run->second.state[state] = on;
        if (auto app = model.apps.find(settingsAppBundleID); app != model.apps.end()) app->second.state[state] = on;
    }

    static std::optional<std::string> settingsStateOf(std::string_view toggle) {
        if (toggle == "Wi-Fi") return "wifi";
        if (toggle == "Bluetooth") return "bluetooth";
        return std::nullopt;
    }

    std::vector<std::pair<std::string, bool>> controlsNow() {
        std::vector<std::pair<std::string, bool>> controls;
        for (const char* name : controlCenterToggles) {
            const auto state = settingsStateOf(name);
            controls.emplace_back(name, state ? settingsSwitch(*state) : toggles[name]);
        }
        return controls;
    }

    void flipToggle(const std::string& name) {
        if (const auto state = settingsStateOf(name))
            setSettingsSwitch(*state, !settingsSwitch(*state));
        else
            toggles[name] = !toggles[name];
    }

    // Spotlight's Return opens the first app found.
    void openTopHit(std::vector<std::function<void()>>& later) {
        const auto matches = spotlightMatches(model, ui.spotlightQuery, ui.language);
        if (matches.empty()) return;
        auto hook = launchHook;
        later.push_back([hook, bundleID = matches.front()->bundleID] { hook(bundleID); });
    }

    // What a swipe that ended does to the panels: opens one, closes an app
    // in the App Switcher, or nothing (false).
    bool panelSwipeEnded(Point end, const Size& size, std::vector<std::function<void()>>& later) {
        if (lockShown()) return false;
        const double down = end.y - touch.start.y;
        if (touch.edge == 1 && down > panelSwipe) {
            openPanel(touch.start.x >= size.width * 0.75 ? SystemPanel::controlCenter
                                                         : SystemPanel::notificationCenter);
            return true;
        }
        if (touch.edge != 0) return false;
        if (ui.panel == SystemPanel::none && !ui.front && !ui.alert && down > panelSwipe) {
            openPanel(SystemPanel::spotlight);
            return true;
        }
        const auto* card = itemWithKey(touch.item);
        if (ui.panel == SystemPanel::appSwitcher && card && card->kind == SceneItem::Kind::appCard &&
            -down > panelSwipe) {
            closeApp(card->bundleID, later);
            return true;
        }
        return false;
    }

    // An app closed in the App Switcher ends as a terminated one does.
    void closeApp(const std::string& bundleID, std::vector<std::function<void()>>& later) {
        ui.running.erase(bundleID);
        pids.erase(bundleID);
        if (ui.front == bundleID) ui.front.reset();
        std::erase(ui.recent, bundleID);
        if (auto hook = terminateHook) later.push_back([hook, bundleID] { hook(bundleID); });
    }

    // The volume, ringer, Siri and play/pause buttons of a phone or tablet;
    // false for any other button. The volume is the one settings.json keeps
    // (0 to 100, 50 when it has none); the rest is published in
    // runtime/buttons.json, {"ringerSilent", "siri", "nowPlaying"}.
    bool mediaButton(std::uint32_t usage) {
        if (usage == volumeUpUsage || usage == volumeDownUsage) {
            const auto settingsPath = options.dataPath.parent_path() / "settings.json";
            auto settings = nlohmann::json::object();
            if (std::ifstream in(settingsPath); in) {
                auto read = nlohmann::json::parse(in, nullptr, false);
                if (read.is_object()) settings = std::move(read);
            }
            const auto& stored = settings["volume"];
            const int volume = stored.is_number() ? std::clamp(stored.get<int>(), 0, 100) : 50;
            const int step = static_cast<int>(std::lround(volume * volumeSteps / 100.0)) +
                             (usage == volumeUpUsage ? 1 : -1);
            const int changed = static_cast<int>(std::lround(std::clamp(step, 0, volumeSteps) * 100.0 / volumeSteps));
            settings["volume"] = changed;
            try {
                writeFileReplacing(settingsPath, settings.dump(2) + "\n", 0600);
            } catch (const std::system_error& failed) {
                Log::error(fmt::format("virtual device: couldn't keep the volume ({})", failed.what()));
            }
            showIndicator(fmt::format("Volume {}%", changed));
        } else if (usage == muteUsage) {
            ringerSilent = !ringerSilent;
            showIndicator(ringerSilent ? "Silent Mode On" : "Silent Mode Off");
        } else if (usage == siriUsage) {
            siriShown = true;
        } else if (usage == playPauseUsage) {
            nowPlaying = !nowPlaying;
        } else {
            return false;
        }
        publishButtons();
        return true;
    }

    void showIndicator(std::string text) {
        indicator = std::move(text);
        indicatorUntil = Clock::shared()->monotonic() + indicatorShows;
    }

    void publishButtons() {
        if (options.runtimePath.empty()) return;
        const nlohmann::json state{{"ringerSilent", ringerSilent}, {"siri", siriShown}, {"nowPlaying", nowPlaying}};
        try {
            writeFileReplacing(options.runtimePath / "buttons.json", state.dump() + "\n", 0600);
        } catch (const std::system_error& failed) {
            Log::error(fmt::format("virtual device: couldn't note the buttons ({})", failed.what()));
        }
    }

    // Whether a passcode locks the device, for the stand-in's SpringBoard
    // lock state: runtime/lockstate.json, {"locked": true|false}, replaced
    // whole when it changes.
    void publishLockState() {
        const bool locked = hasLockScreen() && deviceLock.isLocked();
        if (publishedLock == locked || options.runtimePath.empty()) return;
        try {
            writeFileReplacing(options.runtimePath / "lockstate.json",
                               locked ? "{\"locked\": true}\n" : "{\"locked\": false}\n", 0600);
        } catch (const std::system_error& failed) {
            Log::error(fmt::format("virtual device: couldn't note the lock state ({})", failed.what()));
            return;
        }
        publishedLock = locked;
    }

    // Keys while the Lock Screen shows: the keypad takes characters,
    // Backspace and Return, and nothing reaches the app behind it. False
    // when the Lock Screen doesn't show. Takes the lock itself.
    bool lockKeyTaken(std::uint32_t usageCode, bool down) {
        std::vector<DeviceEvent> events;
        {
            std::lock_guard guard(lock);
            if (ui.locked || !lockShown()) return false;
            if (!down || modifiers.contains(hid::usageLeftCommand) || modifiers.contains(hid::usageRightCommand))
                return true;
            const bool shift = modifiers.contains(hid::usageLeftShift) || modifiers.contains(hid::usageRightShift);
            if (usageCode == hid::usageReturn)
                deviceLock.submit();
            else if (usageCode == hid::usageBackspace)
                deviceLock.deleteOrCancel();
            else if (auto c = hid::typedCharacter(usageCode, shift))
                deviceLock.enter(std::string(1, *c));
            else
                return true;
            events = redraw();
        }
        deliver(std::move(events));
        return true;
    }

    // ---- A TV's remote, under the lock; each gives whether anything changed.

    void powerOff() {
        ui.locked = true;
        tvFocus.closeControlCenter();
        tvFocus.reset();
    }

    void wakeHome() {
        ui.locked = false;
        goHome();
        tvFocus.closeControlCenter();
        tvFocus.reset();
    }

    bool remotePress(RemoteKey key, std::vector<std::function<void()>>& later) {
        const Scene& scene = activeScreen().scene;
        switch (key) {
            case RemoteKey::select: {
                const int at = TVFocus::focusedItem(scene);
                if (at < 0) return false;
                const SceneItem item = scene.items[at];
                if (item.key == powerOffKey)
                    powerOff();
                else
                    activate(item, item.frame.center(), later);
                return true;
            }
            case RemoteKey::back:
                if (tvFocus.controlCenterOpen()) {
                    tvFocus.closeControlCenter();
                } else if (ui.alert) {
                    ui.alert.reset();
                } else if (auto* run = frontRun(); run && run->screens.size() > 1) {
                    run->screens.pop_back();
                    endEditing();
                } else if (ui.front) {
                    goHome();
                } else {
                    return false;
                }
                return true;
            default:
                return tvFocus.move(scene, key);
        }
    }

    // The home button: held long enough it opens Control Center; a short
    // press closes it, or else goes home.
    bool tvHomeButton(bool down) {
        if (down) {
            homeDownAt = Clock::shared()->monotonic();
            return false;
        }
        if (!homeDownAt) return false;
        const auto held = Clock::shared()->monotonic() - *homeDownAt;
        homeDownAt.reset();
        if (held >= controlCenterHold) {
            tvFocus.openControlCenter();
        } else if (tvFocus.controlCenterOpen()) {
            tvFocus.closeControlCenter();
        } else if (ui.front || ui.alert) {
            goHome();
        } else {
            return false;
        }
        return true;
    }

    // Brings an app of the screens to the front, started when it isn't running.
    // The app is in front, running, with nothing over it.
    bool showsAlone(const std::string& bundleID) const {
        return ui.front == bundleID && !ui.alert && ui.running.contains(bundleID);
    }

    // An app with one empty screen, named as its home-screen icon (or by
    // its bundle identifier when it has none).
    AppDefinition blankApp(const std::string& bundleID) const {
        AppDefinition app;
        app.name = bundleID;
        for (const auto& icon : model.icons)
            if (icon.bundleID == bundleID) app.name = icon.label;
        app.start = "main";
        app.screens["main"] = ScreenDefinition{};
        return app;
    }

    void bringForward(const std::string& bundleID) {
        if (!ui.running.contains(bundleID)) startApp(bundleID);
        ui.front = bundleID;
        ui.alert.reset();
        closePanel();
        std::erase(ui.recent, bundleID);
        ui.recent.insert(ui.recent.begin(), bundleID);
    }

    // The system asks whether the app in front may paste this text, naming
    // where the text comes from when an app of the device copied it.
    void askToPaste(const std::string& bundleID, const std::string& text) {
        auto nameOf = [&](const std::string& id) {
            auto app = model.apps.find(id);
            return app == model.apps.end() ? id : app->second.name;
        };
        const std::string source = copied && copied->text == text ? "\u201C" + nameOf(copied->bundleID) + "\u201D"
                                                                  : std::string("outside the simulator");
        ui.alert = AlertState{"\u201C" + nameOf(bundleID) + "\u201D would like to paste from " + source,
                              {"Don't Allow Paste", "Allow Paste"}, "Do you want to allow this?", true};
        pasteAsker = bundleID;
    }

    // "Allow Paste" pastes once, without granting anything for later.
    void answerPasteAlert(bool allow) {
        if (!allow || ui.front != pasteAsker || !focusedText()) return;
        type(pasteboardText(options.runtimePath));
    }

    // A copy or a cut puts the text on runtime/pasteboard, noting the app
    // it came from.
    void copy(const std::string& text) {
        const auto& runtime = options.runtimePath;
        if (runtime.empty()) return;
        try {
            writeFileReplacing(runtime / "pasteboard", text, 0600);
        } catch (const std::system_error& failed) {
            Log::error(fmt::format("virtual device: couldn't copy ({})", failed.what()));
        }
        // Spotlight's field is the home process's, no app's.
        if (ui.front) copied = Copied{*ui.front, text};
    }

    static std::string pasteboardText(const std::filesystem::path& runtime) {
        return paths::readContents(runtime / "pasteboard").value_or("");
    }

    // ---- Outside the lock

    // A TV's remote keys act when they are let go, as a remote's click does.
    void remoteKeyUp(std::uint32_t usageCode, bool down) {
        std::vector<DeviceEvent> events;
        std::vector<std::function<void()>> later;
        {
            std::lock_guard guard(lock);
            auto key = remoteKey(usageCode);
            if (down || !key || ui.locked || !remotePress(*key, later)) return;
            events = redraw();
        }
        deliver(std::move(events), std::move(later));
    }

    void deliver(std::vector<DeviceEvent> events, std::vector<std::function<void()>> later = {}) {
        if (events.empty() && later.empty()) return;
        queue.async([this, events = std::move(events), later = std::move(later)] {
            std::vector<std::function<void(const DeviceEvent&)>> targets;
            {
                std::lock_guard guard(listenersLock);
                for (const auto& [token, listener] : listeners) targets.push_back(listener);
            }
            for (const auto& event : events)
                for (const auto& listener : targets) listener(event);
            for (const auto& work : later) work();
        });
    }
};

VirtualDevice::VirtualDevice(DeviceOptions options) : impl_(std::make_unique<Impl>()) {
    auto& d = *impl_;
    d.options = std::move(options);
    d.tv = isTVProduct(d.options.productType);
    d.watch = isWatchProduct(d.options.productType);
    d.headset = d.options.productType.starts_with(headsetProductTypePrefix);
    d.ui.watch = d.watch;
    d.model = loadScreens(d.options.dataPath, d.options.productType);
    d.makeScreens();
    d.launchHook = [this](const std::string& bundleID) { launchApp(bundleID); };
    d.pastePermission = [](const std::string&) { return false; };
    d.redraw();
    d.clockTick = d.queue.repeating(std::chrono::seconds(1), [&d] {
        d.tickClock();
        d.expireIndicator();
    });
}

VirtualDevice::~VirtualDevice() = default;

const DeviceOptions& VirtualDevice::options() const { return impl_->options; }

std::vector<Display> VirtualDevice::displays() const {
    std::lock_guard guard(impl_->lock);
    std::vector<Display> out;
    for (const auto& s : impl_->screens)
        out.push_back(Display{s.definition.id, s.definition.role, s.definition.width, s.definition.height, s.definition.scale,
                              s.definition.displayClass, s.active});
    return out;
}

priv::SharedFd VirtualDevice::framebuffer(std::uint32_t displayId) const {
    std::lock_guard guard(impl_->lock);
    for (const auto& s : impl_->screens)
        if (s.definition.id == displayId) return s.memory->fd();
    return {};
}

std::uint32_t VirtualDevice::uiOrientation(std::uint32_t) const {
    std::lock_guard guard(impl_->lock);
    return uiOrientationForTurns(impl_->ui.turns);
}

std::uint64_t VirtualDevice::addListener(std::function<void(const DeviceEvent&)> listener) {
    std::lock_guard guard(impl_->listenersLock);
    auto token = impl_->nextListener++;
    impl_->listeners.emplace(token, std::move(listener));
    return token;
}

void VirtualDevice::removeListener(std::uint64_t token) {
    std::lock_guard guard(impl_->listenersLock);
    impl_->listeners.erase(token);
}

void VirtualDevice::digitizer(const DigitizerInput& input) {
    auto& d = *impl_;
    std::vector<DeviceEvent> events;
    std::vector<std::function<void()>> later;
    {
        std::lock_guard guard(d.lock);
        const auto* screen = d.screenFor(input.target);
        if (!screen || d.tv || d.ui.locked || !std::isfinite(input.x) || !std::isfinite(input.y)) return;
        const Point fraction = interfaceFraction({input.x, input.y}, d.ui.turns);
        const Point point{fraction.x * screen->scene.size.width, fraction.y * screen->scene.size.height};
        auto& touch = d.touch;
        bool changed = false;
        if (input.second) {
            const Point other = interfaceFraction({input.second->first, input.second->second}, d.ui.turns);
            changed = d.twoFingers(input.eventType, point,
                                   {other.x * screen->scene.size.width, other.y * screen->scene.size.height});
        } else if (input.eventType == 0) {
            const auto now = Clock::shared()->monotonic();
            touch = Touch{true, point, point, "", input.edge, false, 0, false, now, now, point};
            if (!d.options.runtimePath.empty()) later.push_back(touchLogLine(d.options.runtimePath, point));
            if (input.edge == 0) {
                int at = touchedItem(screen->scene, point);
                if (at >= 0) {
                    const auto& item = screen->scene.items[at];
                    touch.item = item.key;
                    if (auto* run = d.frontRun(); run && item.kind == SceneItem::Kind::list)
                        touch.startScroll = run->scroll[item.identifier];
                    touch.inking = item.kind == SceneItem::Kind::canvas;
                    if (touch.inking) changed = d.ink(point, true);
                }
            }
        } else if (touch.active) {
            changed = d.drag(point);
            if (input.eventType == 2) {
                touch.active = false;
                const bool rested = Clock::shared()->monotonic() - touch.movedAt >= switcherRest;
                if (touch.edge == 3 && touch.dragging && touch.start.y - point.y > dragDistance) {
                    if (rested && d.hasLockScreen() && !d.lockShown() && d.ui.panel != SystemPanel::appSwitcher)
                        d.openPanel(SystemPanel::appSwitcher);
                    else
                        d.homeGesture();
                    changed = true;
                } else if (touch.dragging) {
                    changed = d.panelSwipeEnded(point, screen->scene.size, later) || changed;
                } else if (touch.item.empty() && d.ui.panel == SystemPanel::controlCenter) {
                    d.closePanel();  // a tap beside the toggles
                    changed = true;
                } else if (touch.item.empty() && d.ui.panel == SystemPanel::appSwitcher) {
                    d.goHome();  // a tap beside the cards
                    changed = true;
                } else if (!touch.dragging && !touch.item.empty()) {
                    int at = touchedItem(screen->scene, point);
                    if (at >= 0 && screen->scene.items[at].key == touch.item) {
                        const auto& item = screen->scene.items[at];
                        const auto* definition = item.element >= 0 ? d.elementDefinition(item.identifier) : nullptr;
                        const bool held = Clock::shared()->monotonic() - touch.downAt >=
                                          std::chrono::duration<double>(longPressSeconds);
                        if (held && definition && definition->hold.type != ActionDefinition::Type::none)
                            d.perform(definition->hold, *definition, item, point, later);
                        else
                            d.activate(item, point, later);
                        changed = true;
                    }
                }
            }
        }
        if (changed) events = d.redraw();
    }
    d.deliver(std::move(events), std::move(later));
}

void VirtualDevice::button(std::uint32_t usagePage, std::uint32_t usageCode, bool down) {
    auto& d = *impl_;
    if (usagePage != 0x0C) return;
    std::vector<DeviceEvent> events;
    {
        std::lock_guard guard(d.lock);
        if (d.tv) {
            // An asleep TV takes nothing; its home button is the only one.
            if (d.ui.locked || usageCode != 0x40 || !d.tvHomeButton(down)) return;
        } else if (down) {
            return;  // buttons act when they are let go
        } else if (usageCode == 0x30 || (d.watch && usageCode == watchSideButton)) {
            d.ui.locked = !d.ui.locked;
            d.touch.active = false;
            if (d.ui.locked) d.closePanel();
            if (d.ui.locked && d.hasLockScreen()) d.deviceLock.sleep();
        } else if (usageCode == 0x40 && d.siriShown && !d.watch) {
            d.siriShown = false;  // Home dismisses Siri and nothing more
            d.publishButtons();
        } else if (usageCode == 0x40 && !d.ui.locked) {
            d.homeGesture();
        } else if (usageCode == 0x40 && d.hasLockScreen()) {
            d.ui.locked = false;  // Home wakes a phone: its Lock Screen, when it has one, shows
        } else if (usageCode == keyboardToggleUsage && !d.watch && !d.ui.locked) {
            d.ui.keyboardHidden = !d.ui.keyboardHidden;
        } else if (d.watch || !d.mediaButton(usageCode)) {
            return;
        }
        events = d.redraw();
    }
    d.deliver(std::move(events));
}

void VirtualDevice::keyboardKey(std::uint32_t usageCode, bool down) {
    auto& d = *impl_;
    if (d.tv) {
        d.remoteKeyUp(usageCode, down);
        return;
    }
    if (!hid::isModifier(usageCode) && d.lockKeyTaken(usageCode, down)) return;
    std::optional<std::string> pasteFor;
    std::vector<DeviceEvent> events;
    std::vector<std::function<void()>> later;
    {
        std::lock_guard guard(d.lock);
        if (hid::isModifier(usageCode)) {
            if (down)
                d.modifiers.insert(usageCode);
            else
                d.modifiers.erase(usageCode);
            return;
        }
        auto* field = d.focusedText();
        if (!down || d.ui.locked || !field) return;
        const auto result = d.interaction.key(*field, hid::keyPress(usageCode, d.modifiers));
        if (result.copied) d.copy(*result.copied);
        using Result = screens::SceneInteraction::KeyResult::Kind;
        switch (result.kind) {
            case Result::unchanged:
                return;
            case Result::edited:
                break;
            case Result::enter:
                if (d.ui.panel == SystemPanel::spotlight)
                    d.openTopHit(later);
                else
                    d.endEditing();
                break;
            case Result::paste:
                // Spotlight's field is the home process's, which pastes nothing.
                if (!d.ui.front) return;
                pasteFor = *d.ui.front;
                break;
        }
        if (!pasteFor) events = d.redraw();
    }
    if (pasteFor) {
        // The permission may look things up or ask; never under the lock.
        auto permission = [&] {
            std::lock_guard guard(d.lock);
            return d.pastePermission;
        }();
        const bool allowed = permission(*pasteFor);
        const auto text = Impl::pasteboardText(d.options.runtimePath);
        std::lock_guard guard(d.lock);
        if (d.ui.front != pasteFor || !d.focusedText()) return;
        if (allowed) {
            d.type(text);
        } else {
            Log::info(fmt::format("virtual device: refused a paste into {}; asking", *pasteFor));
            d.askToPaste(*pasteFor, text);
        }
        events = d.redraw();
    }
    d.deliver(std::move(events), std::move(later));
}

void VirtualDevice::reloadScreens() {
    auto& d = *impl_;
    auto model = loadScreens(d.options.dataPath, d.options.productType);
    std::vector<DeviceEvent> events;
    {
        std::lock_guard guard(d.lock);
        d.model = std::move(model);
        events = d.makeScreens();
        auto front = d.ui.front;
        d.ui.running.clear();
        d.goHome();
        if (front && d.model.apps.contains(*front)) {
            d.startApp(*front);
            d.ui.front = front;
        }
        d.touch.active = false;
        auto frames = d.redraw();
        events.insert(events.end(), frames.begin(), frames.end());
    }
    d.deliver(std::move(events));
}

void VirtualDevice::scroll(double, double y, double, int) {
    auto& d = *impl_;
    if (!d.watch || !std::isfinite(y)) return;
    std::vector<DeviceEvent> events;
    {
        std::lock_guard guard(d.lock);
        if (d.ui.locked || !d.scrollFrontList(y * crownPointsPerUnit)) return;
        events = d.redraw();
    }
    d.deliver(std::move(events));
}

void VirtualDevice::poseControl(const std::string& source, double value) {
    auto& d = *impl_;
    std::vector<DeviceEvent> events;
    {
        std::lock_guard guard(d.lock);
        if (!d.foldable() || !std::isfinite(value)) return;
        if (source == "hinge-slider-control") {
            d.hingeAngle = std::clamp(value, 0.0, 180.0);
            const bool inner = d.innerOn() ? d.hingeAngle >= closedAngle : d.hingeAngle > innerOnAngle;
            if (inner == d.innerOn()) return;
            d.screens[0].active = !inner;
            d.screens[1].active = inner;
            d.touch.active = false;
        } else if (source == "orientation-picker-control") {
            if (value != std::floor(value) || value < 0 || value > 3) return;
            const int turns = (static_cast<int>(value) + (d.innerOn() ? 1 : 0)) % 4;
            if (turns == d.ui.turns) return;
            d.ui.turns = turns;
            d.touch.active = false;
            for (const auto& s : d.screens) events.push_back({DeviceEvent::Kind::properties, s.definition.id});
        } else {
            return;
        }
        auto frames = d.redraw();
        events.insert(events.end(), frames.begin(), frames.end());
    }
    d.deliver(std::move(events));
}

void VirtualDevice::setInterfaceOrientation(int code) {
    auto& d = *impl_;
    auto turns = turnsForCode(code);
    if (!turns) {
        Log::error(fmt::format("virtual device: no interface orientation {}", code));
        return;
    }
    std::vector<DeviceEvent> events;
    {
        std::lock_guard guard(d.lock);
        if (d.ui.turns == *turns) return;
        d.ui.turns = *turns;
        d.touch.active = false;
        for (const auto& s : d.screens) events.push_back({DeviceEvent::Kind::properties, s.definition.id});
        auto frames = d.redraw();
        events.insert(events.end(), frames.begin(), frames.end());
    }
    d.deliver(std::move(events));
}

bool VirtualDevice::launchApp(const std::string& bundleID, std::int32_t pid) {
    auto& d = *impl_;
    std::vector<DeviceEvent> events;
    {
        std::lock_guard guard(d.lock);
        if (!d.model.apps.contains(bundleID)) {
            // A process of an app the screens don't describe still comes to
            // the front, in a window that shows nothing.
            if (pid <= 0) return false;
            d.model.apps.emplace(bundleID, d.blankApp(bundleID));
        }
        const bool shown = d.showsAlone(bundleID);
        d.bringForward(bundleID);
        if (pid > 0) d.pids[bundleID] = pid;
        // In front already: nothing new to draw, so no frame.
        if (shown) return true;
        events = d.redraw();
    }
    d.deliver(std::move(events));
    return true;
}

bool VirtualDevice::openURL(const std::string& bundleID, const std::string& url) {
    auto& d = *impl_;
    std::vector<DeviceEvent> events;
    {
        std::lock_guard guard(d.lock);
        auto app = d.model.apps.find(bundleID);
        if (app == d.model.apps.end()) return false;
        const bool shown = d.showsAlone(bundleID);
        std::optional<AppRun> before;
        if (shown) before = d.ui.running[bundleID];
        d.bringForward(bundleID);
        auto& run = d.ui.running[bundleID];
        if (!app->second.urlState.empty()) run.state[app->second.urlState] = url;
        if (auto screen = app->second.urlScreens.find(url); screen != app->second.urlScreens.end()) {
            d.endEditing();
            run.screens = {app->second.start};
            if (screen->second != app->second.start) run.screens.push_back(screen->second);
        }
        // A URL that leaves the app in front as it was draws no new frame,
        // as a real screen that didn't change sends none.
        if (before && before->screens == run.screens && before->state == run.state && before->focus == run.focus)
            return true;
        events = d.redraw();
    }
    d.deliver(std::move(events));
    return true;
}

void VirtualDevice::gaze(const GazeInput& input) {
    auto& d = *impl_;
    std::vector<DigitizerInput> touches;
    std::vector<DeviceEvent> events;
    {
        std::lock_guard guard(d.lock);
        const auto* screen = d.screenFor(0);
        if (!screen || d.ui.locked) return;
        const auto& display = screen->definition;
        auto step = d.pinch.follow(input, static_cast<double>(display.width) / display.height);
        touches = std::move(step.touches);
        std::optional<Point> shown;
        if (step.point) {
            const Point f = interfaceFraction(*step.point, d.ui.turns);
            shown = Point{f.x * screen->scene.size.width, f.y * screen->scene.size.height};
        }
        if (shown != d.gazePoint) {
            d.gazePoint = shown;
            events = d.redraw();
        }
    }
    d.deliver(std::move(events));
    for (const auto& touch : touches) digitizer(touch);
}

void VirtualDevice::terminateApp(const std::string& bundleID) {
    auto& d = *impl_;
    std::vector<DeviceEvent> events;
    {
        std::lock_guard guard(d.lock);
        if (!d.ui.running.erase(bundleID)) return;
        d.pids.erase(bundleID);
        if (d.ui.front != bundleID) return;
        d.goHome();
        events = d.redraw();
    }
    d.deliver(std::move(events));
}

std::optional<std::string> VirtualDevice::frontApp() const {
    std::lock_guard guard(impl_->lock);
    return impl_->ui.front;
}

void VirtualDevice::setShellProcess(std::int32_t pid) {
    auto& d = *impl_;
    std::vector<DeviceEvent> events;
    {
        std::lock_guard guard(d.lock);
        const bool restarted = d.shellPid != 0 && pid > 0 && pid != d.shellPid;
        d.shellPid = pid;
        if (!d.tv || !restarted) return;
        d.wakeHome();
        events = d.redraw();
    }
    d.deliver(std::move(events));
}

void VirtualDevice::setAssistiveTouch(bool on) {
    auto& d = *impl_;
    std::vector<DeviceEvent> events;
    {
        std::lock_guard guard(d.lock);
        AssistiveTouchState state{on && !d.tv && !d.watch, AssistiveTouchState::Menu::closed};
        if (state.on == d.assistiveTouch.on) return;
        d.assistiveTouch = state;
        events = d.redraw();
    }
    d.deliver(std::move(events));
}

bool VirtualDevice::assistiveTouch() const {
    std::lock_guard guard(impl_->lock);
    return impl_->assistiveTouch.on;
}

void VirtualDevice::shake() {
    auto& d = *impl_;
    std::vector<DeviceEvent> events;
    {
        std::lock_guard guard(d.lock);
        if (!d.shaken()) return;
        events = d.redraw();
    }
    d.deliver(std::move(events));
}

bool VirtualDevice::isLocked() const {
    std::lock_guard guard(impl_->lock);
    return impl_->ui.locked;
}

void VirtualDevice::lockWithPasscode(std::optional<std::string> passcode) {
    auto& d = *impl_;
    std::vector<DeviceEvent> events;
    {
        std::lock_guard guard(d.lock);
        if (!d.hasLockScreen()) {
            Log::info("virtual device: a TV or watch has no Lock Screen to lock");
            return;
        }
        d.deviceLock.setPasscode(std::move(passcode));
        d.deviceLock.lockNow();
        d.ui.locked = true;
        d.touch.active = false;
        events = d.redraw();
    }
    d.deliver(std::move(events));
}

void VirtualDevice::setLanguage(const std::string& language) {
    auto& d = *impl_;
    std::vector<DeviceEvent> events;
    {
        std::lock_guard guard(d.lock);
        if (d.ui.language == language) return;
        d.ui.language = language;
        events = d.redraw();
    }
    d.deliver(std::move(events));
}

bool VirtualDevice::isPasscodeLocked() const {
    std::lock_guard guard(impl_->lock);
    return impl_->hasLockScreen() && impl_->deviceLock.isLocked();
}

bool VirtualDevice::showsLockScreen() const {
    std::lock_guard guard(impl_->lock);
    return !impl_->ui.locked && impl_->lockShown();
}

void VirtualDevice::setStatusBarOverride(std::optional<StatusBarOverride> override) {
    auto& d = *impl_;
    std::vector<DeviceEvent> events;
    {
        std::lock_guard guard(d.lock);
        d.statusOverride = std::move(override);
        events = d.redraw();
    }
    d.deliver(std::move(events));
}

void VirtualDevice::setDarkMode(bool dark) {
    auto& d = *impl_;
    std::vector<DeviceEvent> events;
    {
        std::lock_guard guard(d.lock);
        if (d.darkMode == dark) return;
        d.darkMode = dark;
        events = d.redraw();
    }
    d.deliver(std::move(events));
}

void VirtualDevice::setSimulatedLocation(std::optional<std::string> location) {
    auto& d = *impl_;
    std::vector<DeviceEvent> events;
    {
        std::lock_guard guard(d.lock);
        if (d.simulatedLocation == location) return;
        d.simulatedLocation = std::move(location);
        for (auto& [bundleID, run] : d.ui.running)
            if (d.model.apps.contains(bundleID)) d.showLocation(bundleID, run.state);
        events = d.redraw();
    }
    d.deliver(std::move(events));
}

void VirtualDevice::setLaunchHook(std::function<void(const std::string&)> hook) {
    std::lock_guard guard(impl_->lock);
    impl_->launchHook = std::move(hook);
}

void VirtualDevice::setTerminateHook(std::function<void(const std::string&)> hook) {
    std::lock_guard guard(impl_->lock);
    impl_->terminateHook = std::move(hook);
}

void VirtualDevice::setPastePermission(std::function<bool(const std::string&)> permission) {
    std::lock_guard guard(impl_->lock);
    impl_->pastePermission = std::move(permission);
}

priv::XpcValue VirtualDevice::displayInfo() const {
    using priv::XpcValue;
    std::lock_guard guard(impl_->lock);
    static constexpr const char* rotations[] = {"rot0", "rot90", "rot180", "rot270"};
    auto displays = XpcValue::array();
    for (const auto& s : impl_->screens) {
        const double w = s.definition.width, h = s.definition.height;
        auto pair = [](double a, double b) { return XpcValue::array({XpcValue::real(a), XpcValue::real(b)}); };
        displays.append(XpcValue::dictionary({
            {"displayId", XpcValue::uint64(s.definition.id)},
            {"name", XpcValue::string(s.definition.role)},
            {"active", XpcValue::boolean(s.active)},
            {"primary", XpcValue::boolean(s.active)},
            {"type", XpcValue::dictionary({{"integrated", XpcValue::dictionary()}})},
            {"pointScale", XpcValue::real(s.definition.scale)},
            {"currentMode", XpcValue::dictionary({{"preferredUIScale", XpcValue::real(s.definition.scale)},
                                                  {"width", XpcValue::real(w)},
                                                  {"height", XpcValue::real(h)}})},
            {"currentOrientation", XpcValue::string(rotations[impl_->ui.turns])},
            {"bounds", XpcValue::array({pair(0, 0), pair(w, h)})},
            {"nativeSize", pair(w, h)},
        }));
    }
    return XpcValue::dictionary({{"displays", std::move(displays)}});
}

AccessibilitySnapshot VirtualDevice::accessibilitySnapshot(std::uint32_t displayId) const {
    auto& d = *impl_;
    std::lock_guard guard(d.lock);
    auto* screen = d.screenFor(displayId);
    if (!screen) return {};
    std::int32_t pid = d.shellPid;
    if (d.ui.front && !d.ui.locked && !d.lockShown() && d.ui.panel == SystemPanel::none) {
        auto found = d.pids.find(*d.ui.front);
        pid = found == d.pids.end() ? 0 : found->second;
    }
    const Size panel{screen->definition.width / screen->definition.scale, screen->definition.height / screen->definition.scale};
    return accessibilitySnapshotOf(screen->scene, panel, d.ui.turns, pid, d.ui.front, d.shellPid);
}

}  // namespace tolvane::simdevice
