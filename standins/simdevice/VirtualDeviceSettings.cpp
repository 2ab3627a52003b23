// A virtual device's settings as simctl and the tools change them: the
// system's language, AssistiveTouch, the status bar's override, dark mode
// and the simulated location.
#include <mutex>
#include <utility>

#include "VirtualDevice.h"
#include "VirtualDeviceState.h"

namespace tolvane::simdevice {

// The new language takes effect with the next frame, and Spotlight's matching reads it too. Events
// are collected under the lock and delivered once the inner block has released it.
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

void VirtualDevice::setAssistiveTouch(bool on) {
    auto& d = *impl_;
    std::vector<DeviceEvent> events;
    {
        std::lock_guard guard(d.lock);
        // A TV or watch stays off whatever is asked, so turning it on there ends at the next check
        // without a frame.
        AssistiveTouchState state{on && !d.tv && !d.watch, AssistiveTouchState::Menu::closed};
        // Only the switch is compared: asking for on again leaves an open menu open, while a real
        // change starts with it closed.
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

void VirtualDevice::setStatusBarOverride(std::optional<StatusBarOverride> override) {
    auto& d = *impl_;
    std::vector<DeviceEvent> events;
    {
        std::lock_guard guard(d.lock);
        // Nothing is compared here, so even an equal override draws a frame; nullopt clears it.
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
        // Stored before the loop because showLocation reads it; with nullopt, running apps get
        // their own initial text back. Apps started later pick it up in startApp.
        d.simulatedLocation = std::move(location);
        for (auto& [bundleID, run] : d.ui.running)
            if (d.model.apps.contains(bundleID)) d.showLocation(bundleID, run.state);
        events = d.redraw();
    }
    d.deliver(std::move(events));
}

}  // namespace tolvane::simdevice
