// The device's core: one lock guards the state; every change lays the
// screens out again, redraws and publishes them at once, and hands the
// events (and the hooks that may call back in) to the device's own queue.
// Here: the displays, their drawing and the events, the listeners and the
// hooks, and the answers (display information, accessibility); each kind
// of input and each setting is in the VirtualDevice*.cpp beside it.
#include "VirtualDevice.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "SceneOutcomes.h"
#include "ScreenRenderer.h"
#include "VirtualDeviceState.h"
#include "screens/InterfaceTurns.h"
#include "foundation/Clock.h"

namespace tolvane::simdevice {

namespace {

// The hour is on a 24-hour scale without padding and the minute has two digits, such as 9:05 or
// 0:07, in the process's local time zone.
std::string clockText() {
    std::time_t now = std::chrono::system_clock::to_time_t(Clock::shared()->now());
    std::tm local{};
    localtime_r(&now, &local);
    return fmt::format("{}:{:02}", local.tm_hour, local.tm_min);
}

}  // namespace

// The status bar's clock is redrawn when its minute changes.
void VirtualDevice::Impl::tickClock() {
    std::vector<DeviceEvent> events;
    {
        std::lock_guard guard(lock);
        // The time "clock" is a marker for the running clock; any other text is fixed and needs no
        // tick. statusTime holds what redraw() last showed, so the calls each second draw only
        // when the text differs.
        if (shownStatusBar.time != "clock" || ui.locked || clockText() == ui.statusTime) return;
        events = redraw();
    }
    // Delivery waits until the guard's block has ended, so the state lock isn't held while the
    // events are handed over.
    deliver(std::move(events));
}

// The display a message targets: 0 the one in use; a display that is
// off takes nothing.
const Screen* VirtualDevice::Impl::screenFor(std::uint64_t target) const {
    // The result points into screens, so it is good only while the lock is held and until
    // makeScreens() replaces the list. Null means that no lit display matches.
    for (const auto& s : screens)
        if (s.active && (target == 0 || s.definition.id == target)) return &s;
    return nullptr;
}

const Screen& VirtualDevice::Impl::activeScreen() const {
    for (const auto& s : screens)
        if (s.active) return s;
    // With no display lit the first one stands in, so screens must not be empty here.
    return screens.front();
}

AppRun* VirtualDevice::Impl::frontRun() {
    return frontRunIn(ui);
}

const ElementDefinition* VirtualDevice::Impl::elementDefinition(const std::string& id) {
    auto* run = frontRun();
    // An app can be in front without any screen of its own, so this check has to come before
    // back() below. The last entry of run->screens is the one looked up.
    if (!run || run->screens.empty()) return nullptr;
    const auto& app = model.apps.at(*ui.front);
    const auto& screen = app.screens.at(run->screens.back());
    for (const auto& e : screen.elements)
        if (e.id == id) return &e;
    return nullptr;
}

// Framebuffers for the model's displays, reusing those whose size
// stays; gives the surfaces events of the new ones.
std::vector<DeviceEvent> VirtualDevice::Impl::makeScreens() {
    std::vector<DeviceEvent> events;
    // Both answers are taken before screens is replaced below, because they decide which panel of
    // a foldable stays lit.
    const bool wasFoldable = foldable();
    const bool innerWasOn = innerOn();
    std::vector<Screen> made;
    for (const auto& definition : model.displays) {
        Screen screen{definition, nullptr, {}, true, false};
        // A framebuffer is kept only when id, width and height all match. The test of old.memory
        // passes over an entry whose memory has already been moved out.
        for (auto& old : screens)
            if (old.definition.id == definition.id && old.memory && old.memory->width() == definition.width &&
                old.memory->height() == definition.height) {
                screen.memory = std::move(old.memory);
                // The flag travels with the pixels it describes: a kept panel that is already
                // black needn't be drawn again, while a new framebuffer starts with false and gets
                // drawn once.
                screen.drawnOff = old.drawnOff;
            }
        if (!screen.memory) {
            screen.memory = std::make_unique<FramebufferMemory>(definition.width, definition.height, definition.id);
            // The first call, from the constructor, finds screens empty and so announces nothing;
            // later ones announce each framebuffer that was replaced or added.
            if (!screens.empty()) events.push_back({DeviceEvent::Kind::surfaces, definition.id});
        }
        made.push_back(std::move(screen));
    }
    screens = std::move(made);
    // A foldable starts open, on its inner display, and keeps its panel.
    if (foldable()) {
        const bool inner = wasFoldable ? innerWasOn : true;
        // The panels are told apart by position: the model must list the inner display second.
        // Exactly one of the two is lit.
        screens[0].active = !inner;
        screens[1].active = inner;
    }
    return events;
}

// Lays every display out again, draws it and publishes it; gives the
// events to send.
std::vector<DeviceEvent> VirtualDevice::Impl::redraw() {
    // Callers hold the lock, except the constructor, which runs this before the repeating tick
    // starts. They pass the returned events to deliver() after letting go of it.
    std::vector<DeviceEvent> events;
    ui.lock = hasLockScreen() ? deviceLock.view() : LockView{};
    publishLockState();
    shownStatusBar = model.statusBar;
    if (statusOverride) {
        shownStatusBar.time = statusOverride->time.value_or(shownStatusBar.time);
        shownStatusBar.carrier = statusOverride->carrier.value_or(shownStatusBar.carrier);
        // An absent field falls back to the model's value, and the result is clamped either way: a
        // battery level of 130 shows as 100.
        shownStatusBar.battery = std::clamp(statusOverride->batteryLevel.value_or(shownStatusBar.battery), 0, 100);
        shownStatusBar.wifiBars = std::clamp(statusOverride->wifiBars.value_or(shownStatusBar.wifiBars), 0, 3);
        shownStatusBar.cellularBars =
            std::clamp(statusOverride->cellularBars.value_or(shownStatusBar.cellularBars), 0, 4);
        shownStatusBar.charging = statusOverride->charging.value_or(shownStatusBar.charging);
    }
    ui.statusTime = shownStatusBar.time == "clock" ? clockText() : shownStatusBar.time;
    ui.controls = controlsNow();
    // Apps that have ended drop out of the recent list here, so code that ends an app needs only
    // to take it out of running.
    std::erase_if(ui.recent, [&](const std::string& id) { return !ui.running.contains(id); });
    // The copy is made after the updates above so that it carries them. Marking it locked lays out
    // a panel that is off like a sleeping screen, while the lit one uses the real state.
    UiState off = ui;
    off.locked = true;
    for (auto& s : screens) {
        s.scene = layoutScene(model, s.definition, s.active ? ui : off);
        if (s.active && !tv && !watch) layoutAssistiveTouch(s.scene, assistiveTouch);
        // The focus comes after the layout because it marks items in the finished scene and may
        // add Control Center to it.
        if (tv) tvFocus.apply(s.scene);
        // The scene keeps a pointer to the member, which lasts beyond this call; a local status
        // bar would leave it dangling.
        s.scene.statusBar = &shownStatusBar;
        if (s.active) {
            s.scene.indicator = indicator;
            s.scene.siri = siriShown;
        }
        s.scene.dark = darkMode;
        if (s.active) s.scene.gaze = gazePoint;
        // A panel that is off stays black: nothing new to draw.
        if (!s.active && s.drawnOff) continue;
        // A panel going off is drawn once more, to turn it black, and then skipped by the test
        // above. Lighting it again clears the flag, so the next time it goes off it is blacked out
        // anew.
        s.drawnOff = !s.active;
        auto& memory = *s.memory;
        // The whole picture goes into the back slot before publish() is called, and the frame
        // event follows, so listeners hear of a frame only once it is published.
        drawScene(s.scene, PixelTarget{memory.backSlot(), memory.width(), memory.height(), memory.bytesPerRow()},
                  s.definition.scale, ui.turns);
        memory.publish(static_cast<std::uint32_t>(ui.turns));
        events.push_back({DeviceEvent::Kind::frame, s.definition.id});
    }
    return events;
}

const SceneItem* VirtualDevice::Impl::itemWithKey(const std::string& key) const {
    // The pointer leads into the current scene, which the next redraw() replaces; don't keep it
    // beyond that.
    for (const auto& item : activeScreen().scene.items)
        if (item.key == key) return &item;
    return nullptr;
}

void VirtualDevice::Impl::deliver(std::vector<DeviceEvent> events, std::vector<std::function<void()>> later) {
    if (events.empty() && later.empty()) return;
    queue.async([this, events = std::move(events), later = std::move(later)] {
        // The listeners are copied so that none is called under listenersLock; one may then add or
        // remove listeners itself without a deadlock.
        std::vector<std::function<void(const DeviceEvent&)>> targets;
        {
            std::lock_guard guard(listenersLock);
            for (const auto& [token, listener] : listeners) targets.push_back(listener);
        }
        for (const auto& event : events)
            for (const auto& listener : targets) listener(event);
        // The extra work runs after the last event has reached the listeners, on the same queue
        // and with neither lock taken here.
        for (const auto& work : later) work();
    });
}

VirtualDevice::VirtualDevice(DeviceOptions options) : impl_(std::make_unique<Impl>()) {
    auto& d = *impl_;
    d.options = std::move(options);
    // The product flags come first because redraw() below depends on them to choose between
    // AssistiveTouch and the TV focus.
    d.tv = isTVProduct(d.options.productType);
    d.watch = isWatchProduct(d.options.productType);
    d.headset = d.options.productType.starts_with(headsetProductTypePrefix);
    d.ui.watch = d.watch;
    d.model = loadScreens(d.options.dataPath, d.options.productType);
    d.makeScreens();
    // Capturing this works because the class can be neither copied nor moved, so the pointer holds
    // for the device's whole life.
    d.launchHook = [this](const std::string& bundleID) { launchApp(bundleID); };
    d.pastePermission = [](const std::string&) { return false; };
    d.redraw();
    // The tick starts last, since it runs on the queue and needs the model, the screens and a
    // first drawing in place.
    d.clockTick = d.queue.repeating(std::chrono::seconds(1), [&d] {
        d.tickClock();
        d.expireIndicator();
    });
}

// Defaulted here rather than in the header because unique_ptr needs the complete Impl to destroy
// it.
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
    // The id must match exactly: 0 doesn't mean the display in use here, and a panel that is off
    // still gives its memory. An unknown id gives an empty handle.
    for (const auto& s : impl_->screens)
        if (s.definition.id == displayId) return s.memory->fd();
    return {};
}

// The display id is ignored, as all displays share one count of turns.
std::uint32_t VirtualDevice::uiOrientation(std::uint32_t) const {
    std::lock_guard guard(impl_->lock);
    return uiOrientationForTurns(impl_->ui.turns);
}

std::uint64_t VirtualDevice::addListener(std::function<void(const DeviceEvent&)> listener) {
    std::lock_guard guard(impl_->listenersLock);
    // Tokens come from a counter and aren't handed out again, so removing an old one can't hit a
    // later listener.
    auto token = impl_->nextListener++;
    impl_->listeners.emplace(token, std::move(listener));
    return token;
}

void VirtualDevice::removeListener(std::uint64_t token) {
    std::lock_guard guard(impl_->listenersLock);
    impl_->listeners.erase(token);
}

void VirtualDevice::reloadScreens() {
    auto& d = *impl_;
    // The file is read before the lock is taken, so other calls aren't held up, and a load that
    // throws leaves the running state as it was.
    auto model = loadScreens(d.options.dataPath, d.options.productType);
    std::vector<DeviceEvent> events;
    {
        std::lock_guard guard(d.lock);
        d.model = std::move(model);
        events = d.makeScreens();
        // The app in front is noted before goHome() brings up the home screen. It is started again
        // only if the new model still has it; otherwise the home screen stays.
        auto front = d.ui.front;
        d.ui.running.clear();
        d.goHome();
        if (front && d.model.apps.contains(*front)) {
            d.startApp(*front);
            d.ui.front = front;
        }
        // A touch in progress began on the old layout, so it is dropped rather than finished on
        // the new one.
        d.touch.active = false;
        auto frames = d.redraw();
        // Surfaces events go ahead of the frames, so a listener learns of a new framebuffer before
        // it hears of a picture in it.
        events.insert(events.end(), frames.begin(), frames.end());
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
    // Indexed by ui.turns, which must stay within 0 to 3; one turn gives "rot90".
    static constexpr const char* rotations[] = {"rot0", "rot90", "rot180", "rot270"};
    auto displays = XpcValue::array();
    for (const auto& s : impl_->screens) {
        // Sizes are in unturned pixels: turning the device changes currentOrientation but doesn't
        // swap width and height.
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
    // The app owns the elements only when nothing of the system covers it: not asleep, no Lock
    // Screen and no panel. Otherwise the shell's pid stands, and an app without a known process
    // gets 0.
    if (d.ui.front && !d.ui.locked && !d.lockShown() && d.ui.panel == SystemPanel::none) {
        auto found = d.pids.find(*d.ui.front);
        pid = found == d.pids.end() ? 0 : found->second;
    }
    // Pixels become points here: 1206 by 2622 at scale 3 is 402 by 874. The scene is the one
    // redraw() last laid out, so the answer agrees with the picture.
    const Size panel{screen->definition.width / screen->definition.scale, screen->definition.height / screen->definition.scale};
    return accessibilitySnapshotOf(screen->scene, panel, d.ui.turns, pid, d.ui.front, d.shellPid);
}

}  // namespace tolvane::simdevice
