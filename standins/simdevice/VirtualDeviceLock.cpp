// A virtual phone's or tablet's Lock Screen: its passcode, the keys its
// keypad takes, the home gesture that leaves it, and the lock state it
// publishes for the stand-in's SpringBoard.
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "VirtualDevice.h"
#include "VirtualDeviceState.h"
#include "foundation/OwnerOnlyFile.h"
#include "logging/Log.h"

namespace tolvane::simdevice {

bool VirtualDevice::Impl::hasLockScreen() const {
    return !tv && !watch;
}

bool VirtualDevice::Impl::lockShown() const {
    return hasLockScreen() && deviceLock.view().shown != LockView::Shown::none;
}

// Home, or a swipe up from the bottom edge: the Lock Screen's first.
void VirtualDevice::Impl::homeGesture() {
    // Control Center and Notification Center close over what they
    // covered; the App Switcher and Spotlight leave for the Home Screen.
    if (ui.panel == SystemPanel::controlCenter || ui.panel == SystemPanel::notificationCenter) return closePanel();
    if (!hasLockScreen() || !deviceLock.home()) goHome();
}

// Whether a passcode locks the device, for the stand-in's SpringBoard
// lock state: runtime/lockstate.json, {"locked": true|false}, replaced
// whole when it changes.
void VirtualDevice::Impl::publishLockState() {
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
bool VirtualDevice::Impl::lockKeyTaken(std::uint32_t usageCode, bool down) {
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

bool VirtualDevice::isPasscodeLocked() const {
    std::lock_guard guard(impl_->lock);
    return impl_->hasLockScreen() && impl_->deviceLock.isLocked();
}

bool VirtualDevice::showsLockScreen() const {
    std::lock_guard guard(impl_->lock);
    return !impl_->ui.locked && impl_->lockShown();
}

}  // namespace tolvane::simdevice
