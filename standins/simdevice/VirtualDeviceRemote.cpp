// A virtual TV's remote: its keys move and activate the focus (TVFocus.h)
// when they are let go, and its home button, held, opens Control Center,
// whose Power Off puts the TV to sleep.
#include <chrono>
#include <mutex>

#include "VirtualDeviceState.h"

namespace tolvane::simdevice {

namespace {

constexpr std::chrono::seconds controlCenterHold{1};  // a TV's home button held this long opens Control Center

}  // namespace

void VirtualDevice::Impl::powerOff() {
    ui.locked = true;
    tvFocus.closeControlCenter();
    tvFocus.reset();
}

void VirtualDevice::Impl::wakeHome() {
    ui.locked = false;
    goHome();
    tvFocus.closeControlCenter();
    tvFocus.reset();
}

bool VirtualDevice::Impl::remotePress(RemoteKey key, std::vector<std::function<void()>>& later) {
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
bool VirtualDevice::Impl::tvHomeButton(bool down) {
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

// A TV's remote keys act when they are let go, as a remote's click does.
void VirtualDevice::Impl::remoteKeyUp(std::uint32_t usageCode, bool down) {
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

}  // namespace tolvane::simdevice
