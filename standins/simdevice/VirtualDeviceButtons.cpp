// A virtual device's hardware buttons: home, lock and a watch's side
// button, the on-screen keyboard's toggle, the volume, ringer, Siri and
// play/pause buttons with the indicator they show, and a shake.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "VirtualDevice.h"
#include "VirtualDeviceState.h"
#include "foundation/OwnerOnlyFile.h"
#include "logging/Log.h"
#include "screens/SceneInteraction.h"

namespace tolvane::simdevice {

namespace {

constexpr std::uint32_t watchSideButton = 0x95;
// A phone's and tablet's other buttons, on the consumer page.
constexpr std::uint32_t volumeUpUsage = 0xE9;
constexpr std::uint32_t volumeDownUsage = 0xEA;
constexpr std::uint32_t muteUsage = 0xE2;
constexpr std::uint32_t siriUsage = 0xCF;
constexpr std::uint32_t playPauseUsage = 0xCD;
// A phone's volume moves in sixteen steps; its indicator shows a moment.
constexpr int volumeSteps = 16;
constexpr auto indicatorShows = std::chrono::seconds(2);

}  // namespace

// The button indicator goes when its moment is over.
void VirtualDevice::Impl::expireIndicator() {
    std::vector<DeviceEvent> events;
    {
        std::lock_guard guard(lock);
        if (indicator.empty() || Clock::shared()->monotonic() < indicatorUntil) return;
        indicator.clear();
        events = redraw();
    }
    deliver(std::move(events));
}

// The app in front answers a shake with an alert, unless one shows
// already; the home screen and a locked screen take no notice. Gives
// whether anything changed.
bool VirtualDevice::Impl::shaken() {
    if (!ui.front || ui.locked || ui.alert || tv || watch) return false;
    ui.alert = AlertState{"Shaken", {"OK"}, {}, false};
    return true;
}

// The volume, ringer, Siri and play/pause buttons of a phone or tablet;
// false for any other button. The volume is the one settings.json keeps
// (0 to 100, 50 when it has none); the rest is published in
// runtime/buttons.json, {"ringerSilent", "siri", "nowPlaying"}.
bool VirtualDevice::Impl::mediaButton(std::uint32_t usage) {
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

void VirtualDevice::Impl::showIndicator(std::string text) {
    indicator = std::move(text);
    indicatorUntil = Clock::shared()->monotonic() + indicatorShows;
}

void VirtualDevice::Impl::publishButtons() {
    if (options.runtimePath.empty()) return;
    const nlohmann::json state{{"ringerSilent", ringerSilent}, {"siri", siriShown}, {"nowPlaying", nowPlaying}};
    try {
        writeFileReplacing(options.runtimePath / "buttons.json", state.dump() + "\n", 0600);
    } catch (const std::system_error& failed) {
        Log::error(fmt::format("virtual device: couldn't note the buttons ({})", failed.what()));
    }
}

void VirtualDevice::button(std::uint32_t usagePage, std::uint32_t usageCode, bool down) {
    auto& d = *impl_;
    if (usagePage != consumerPage) return;
    std::vector<DeviceEvent> events;
    {
        std::lock_guard guard(d.lock);
        if (d.tv) {
            // An asleep TV takes nothing; its home button is the only one.
            if (d.ui.locked || usageCode != homeButtonUsage || !d.tvHomeButton(down)) return;
        } else if (down) {
            return;  // buttons act when they are let go
        } else if (usageCode == sideButtonUsage || (d.watch && usageCode == watchSideButton)) {
            d.ui.locked = !d.ui.locked;
            d.touch.active = false;
            if (d.ui.locked) d.closePanel();
            if (d.ui.locked && d.hasLockScreen()) d.deviceLock.sleep();
        } else if (usageCode == homeButtonUsage && d.siriShown && !d.watch) {
            d.siriShown = false;  // Home dismisses Siri and nothing more
            d.publishButtons();
        } else if (usageCode == homeButtonUsage && !d.ui.locked) {
            d.homeGesture();
        } else if (usageCode == homeButtonUsage && d.hasLockScreen()) {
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

}  // namespace tolvane::simdevice
