// A virtual device's apps: which run, which is in front, started afresh
// or handed a URL, ended, and the home screen's process.
#include <mutex>

#include "VirtualDevice.h"
#include "VirtualDeviceState.h"

namespace tolvane::simdevice {

void VirtualDevice::Impl::startApp(const std::string& bundleID) {
    const auto& app = model.apps.at(bundleID);
    AppRun run;
    run.screens = {app.start};
    run.state = app.state;
    showLocation(bundleID, run.state);
    ui.running[bundleID] = std::move(run);
}

// An app whose state has a "location" text shows the simulated location
// there, or its own text while nothing is simulated.
void VirtualDevice::Impl::showLocation(const std::string& bundleID, AppState& state) const {
    auto shown = state.find(locationStateKey);
    if (shown == state.end() || !std::holds_alternative<std::string>(shown->second)) return;
    const auto& own = model.apps.at(bundleID).state;
    auto initial = own.find(locationStateKey);
    if (simulatedLocation)
        shown->second = *simulatedLocation;
    else if (initial != own.end())
        shown->second = initial->second;
}

void VirtualDevice::Impl::goHome() {
    interaction.endEditing();
    ui.front.reset();
    ui.alert.reset();
    closePanel();
    for (auto& [id, run] : ui.running) run.focus.clear();
}

// The app is in front, running, with nothing over it.
bool VirtualDevice::Impl::showsAlone(const std::string& bundleID) const {
    return ui.front == bundleID && !ui.alert && ui.running.contains(bundleID);
}

// An app with one empty screen, named as its home-screen icon (or by
// its bundle identifier when it has none).
AppDefinition VirtualDevice::Impl::blankApp(const std::string& bundleID) const {
    AppDefinition app;
    app.name = bundleID;
    for (const auto& icon : model.icons)
        if (icon.bundleID == bundleID) app.name = icon.label;
    app.start = "main";
    app.screens["main"] = ScreenDefinition{};
    return app;
}

// Brings an app of the screens to the front, started when it isn't running.
void VirtualDevice::Impl::bringForward(const std::string& bundleID) {
    if (!ui.running.contains(bundleID)) startApp(bundleID);
    ui.front = bundleID;
    ui.alert.reset();
    closePanel();
    std::erase(ui.recent, bundleID);
    ui.recent.insert(ui.recent.begin(), bundleID);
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

}  // namespace tolvane::simdevice
