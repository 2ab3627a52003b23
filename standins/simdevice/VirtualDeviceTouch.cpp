// What a virtual device's touches do: a finger's down, moves and lift,
// two fingers that zoom and turn, a headset's looks and pinches (which
// arrive as touches), a watch's crown, and what a finished tap on an item
// or a held one does.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <utility>

#include <fmt/format.h>

#include "SceneOutcomes.h"
#include "VirtualDevice.h"
#include "VirtualDeviceState.h"
#include "screens/InterfaceTurns.h"
#include "xcrun/SystemLog.h"

namespace tolvane::simdevice {

namespace {

// How long a swipe up from the bottom edge rests before it lets go to open
// the App Switcher rather than go home.
constexpr auto switcherRest = std::chrono::milliseconds(350);
constexpr double crownPointsPerUnit = 1.0 / 3;  // list points a crown's scroll unit moves

// Touches show in the system log, as backboardd logs them.
std::function<void()> touchLogLine(const std::filesystem::path& runtime, Point point) {
    return [runtime, point] {
        standin::appendSystemLog(runtime, {"/usr/libexec/backboardd", static_cast<long>(::getpid()), "Default",
                                           "com.apple.backboard", "touch",
                                           fmt::format("Touch down at ({:.0f}, {:.0f})", point.x, point.y)});
    };
}

}  // namespace

// A slider set from the touch follows the finger along it.
void VirtualDevice::Impl::setFromTouch(const std::string& itemKey, Point point) {
    auto* run = frontRun();
    if (!run) return;
    for (const auto& item : activeScreen().scene.items) {
        if (item.key != itemKey || item.element < 0) continue;
        const auto* definition = elementDefinition(item.identifier);
        if (!definition || definition->action.from != "touchX" || item.frame.width() <= 0) return;
        run->state[definition->action.state] = sliderFractionAt(item.frame, point.x);
    }
}

// What a finished tap on an item does. Work that must run outside the
// lock is added to `later`.
void VirtualDevice::Impl::activate(const SceneItem& item, Point point,
                                   std::vector<std::function<void()>>& later) {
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
            goBackIn(ui, interaction);
            return;
        case Kind::alertButton:
            if (ui.alert && ui.alert->shell) answerPasteAlert(item.alertButton == 1);
            answerAppAlert(ui, item.alertButton);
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
        case Kind::key:
            tapOnScreenKey(item, later);
            return;
        default:
            break;
    }
    if (item.element < 0 || !run) return;
    const auto* definition = elementDefinition(item.identifier);
    if (!definition) return;
    perform(definition->action, *definition, item, point, later);
}

// What an element's tap or hold action does.
void VirtualDevice::Impl::perform(const ActionDefinition& action, const ElementDefinition& definition,
                                  const SceneItem& item, Point point, std::vector<std::function<void()>>& later) {
    auto* run = frontRun();
    if (!run) return;
    const double fraction = item.frame.width() > 0 ? sliderFractionAt(item.frame, point.x) : 0;
    const auto effect = interaction.perform(action, definition, run->state, run->focus, fraction);
    followEffect(effect, ui, *run, interaction, [&](const std::string& bundleID) {
        auto hook = launchHook;
        later.push_back([hook, bundleID] { hook(bundleID); });
    });
}

// A touch that moved far enough drags: a list scrolls with it, a slider
// follows it. On a canvas every move draws. Gives whether anything changed.
bool VirtualDevice::Impl::drag(Point point) {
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
bool VirtualDevice::Impl::ink(Point point, bool newStroke) {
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
bool VirtualDevice::Impl::twoFingers(int eventType, Point first, Point second) {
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
bool VirtualDevice::Impl::scrollFrontList(double points) {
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

}  // namespace tolvane::simdevice
