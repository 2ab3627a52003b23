// A virtual device's system panels (SystemPanels.h): Control Center and
// its toggles, Notification Center, Spotlight and the App Switcher, and the
// swipes that open and close them.
#include "SystemPanels.h"
#include "VirtualDeviceState.h"

namespace tolvane::simdevice {

namespace {

// How far a finger travels for a panel's swipes, in points.
constexpr double panelSwipe = 40;

}  // namespace

void VirtualDevice::Impl::openPanel(SystemPanel panel) {
    endEditing();
    ui.alert.reset();
    ui.panel = panel;
    ui.spotlightQuery.clear();
    ui.keyboardHidden = false;
}

void VirtualDevice::Impl::closePanel() {
    if (ui.panel == SystemPanel::spotlight) {
        ui.shift = false;
        ui.plane = KeyboardPlane::letters;
    }
    ui.panel = SystemPanel::none;
    ui.spotlightQuery.clear();
}

// The Settings app's bool state: its running copy's, else the one it starts with.
bool VirtualDevice::Impl::settingsSwitch(const std::string& state) {
    const AppState* values = nullptr;
    if (auto run = ui.running.find(settingsAppBundleID); run != ui.running.end()) values = &run->second.state;
    else if (auto app = model.apps.find(settingsAppBundleID); app != model.apps.end()) values = &app->second.state;
    if (!values) return false;
    const auto value = values->find(state);
    return value != values->end() && std::holds_alternative<bool>(value->second) && std::get<bool>(value->second);
}

void VirtualDevice::Impl::setSettingsSwitch(const std::string& state, bool on) {
    if (auto run = ui.running.find(settingsAppBundleID); run != ui.running.end()) run->second.state[state] = on;
    if (auto app = model.apps.find(settingsAppBundleID); app != model.apps.end()) app->second.state[state] = on;
}

std::optional<std::string> VirtualDevice::Impl::settingsStateOf(std::string_view toggle) {
    if (toggle == "Wi-Fi") return "wifi";
    if (toggle == "Bluetooth") return "bluetooth";
    return std::nullopt;
}

std::vector<std::pair<std::string, bool>> VirtualDevice::Impl::controlsNow() {
    std::vector<std::pair<std::string, bool>> controls;
    for (const char* name : controlCenterToggles) {
        const auto state = settingsStateOf(name);
        controls.emplace_back(name, state ? settingsSwitch(*state) : toggles[name]);
    }
    return controls;
}

void VirtualDevice::Impl::flipToggle(const std::string& name) {
    if (const auto state = settingsStateOf(name))
        setSettingsSwitch(*state, !settingsSwitch(*state));
    else
        toggles[name] = !toggles[name];
}

// Spotlight's Return opens the first app found.
void VirtualDevice::Impl::openTopHit(std::vector<std::function<void()>>& later) {
    const auto matches = spotlightMatches(model, ui.spotlightQuery, ui.language);
    if (matches.empty()) return;
    auto hook = launchHook;
    later.push_back([hook, bundleID = matches.front()->bundleID] { hook(bundleID); });
}

// What a swipe that ended does to the panels: opens one, closes an app
// in the App Switcher, or nothing (false).
bool VirtualDevice::Impl::panelSwipeEnded(Point end, const Size& size,
                                          std::vector<std::function<void()>>& later) {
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
void VirtualDevice::Impl::closeApp(const std::string& bundleID, std::vector<std::function<void()>>& later) {
    ui.running.erase(bundleID);
    pids.erase(bundleID);
    if (ui.front == bundleID) ui.front.reset();
    std::erase(ui.recent, bundleID);
    if (auto hook = terminateHook) later.push_back([hook, bundleID] { hook(bundleID); });
}

}  // namespace tolvane::simdevice
