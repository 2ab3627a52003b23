// A cabled Android phone to adb over Wi-Fi and back.
#include "appmodel/AndroidWiFiService.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "android/ADB.h"
#include "android/ADBLocalNetwork.h"
#include "android/AndroidWiFi.h"
#include "androidengine/AndroidEngine.h"
#include "devices/DeviceRecord.h"
#include "foundation/Localization.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "logging/Log.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

namespace {

// adb may stop listing the phone while it changes over to Wi-Fi.
constexpr double wifiHoldSeconds = 20;
constexpr double trustQueryTimeout = 10;

}  // namespace

AndroidWiFiService::AndroidWiFiService(Needs needs) : needs_(std::move(needs)) {
    trustDump = [](const std::string& usbSerial) {
        const auto sdk = AndroidSDK::locate();
        return ADB::shell(usbSerial, "dumpsys trust | grep -m 1 '(current)'", sdk, trustQueryTimeout);
    };
    adbConnect = [](const std::string& usbSerial, const std::vector<std::string>& offlineLinks) {
        return AndroidWiFi::connect(usbSerial, offlineLinks, AndroidWiFi::adb, ADBLocalNetwork::live(),
                                    [](double seconds) {
                                        this_task::sleep(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::duration<double>(seconds)));
                                    });
    };
    adbDisconnect = [](const std::string& serial) { AndroidWiFi::disconnect(serial, AndroidWiFi::adb); };
}

void AndroidWiFiService::connect(const std::string& udid) {
    std::optional<DeviceRecord> record;
    std::string usbSerial;
    MainQueue::sync([&] {
        if (needs_.featureUsed) needs_.featureUsed("connect_wifi");
        record = needs_.registry->device(udid);
        if (!record || !record->androidPhone) return;
        for (const auto& link : record->androidPhone->links)
            if (link.isUSB && link.state == AndroidPhone::State::online) {
                if (link.serial) usbSerial = *link.serial;
                break;
            }
    });
    if (usbSerial.empty())
        throw TolvaneError::localized(LocalizedString(
            "Connect the phone with a USB cable first: it starts listening over Wi-Fi from there."));

    MainQueue::sync(
        [&] { connecting_.value_.modify([&](std::set<std::string>& udids) { udids.insert(udid); }); });
    auto leave = [&] {
        MainQueue::sync(
            [&] { connecting_.value_.modify([&](std::set<std::string>& udids) { udids.erase(udid); }); });
    };

    // A query that fails or says nothing lets the connection go on.
    std::string trust;
    try {
        trust = trustDump(usbSerial);
    } catch (const CancellationError&) {
        leave();
        throw;
    } catch (const std::exception&) {
    }
    if (AndroidEngine::deviceLocked(trust) == true) {
        leave();
        throw TolvaneError::localized(LocalizedString(
            "Unlock %@ first: it asks on its screen whether to allow this computer over Wi-Fi.",
            {record->name}));
    }

    std::vector<std::string> offline;
    MainQueue::sync([&] {
        needs_.registry->holdAndroidPhone(udid, wifiHoldSeconds);
        for (const auto& link : record->androidPhone->links)
            if (!link.isUSB && link.state == AndroidPhone::State::offline && link.serial)
                offline.push_back(*link.serial);
    });

    const std::string prefix = "[" + record->logTag() + "] ";
    AndroidWiFi::Outcome outcome;
    try {
        outcome = adbConnect(usbSerial, offline);
    } catch (const std::exception& error) {
        Log::info(prefix + "Connect over Wi-Fi failed: " + error.what());
        MainQueue::sync([&] {
            needs_.registry->releaseAndroidPhone(udid);
            needs_.registry->reloadEmulators();
            connecting_.value_.modify([&](std::set<std::string>& udids) { udids.erase(udid); });
        });
        throw;
    }
    const bool waiting = outcome.kind == AndroidWiFi::Outcome::Kind::waitingForApproval;
    MainQueue::sync([&] {
        if (waiting) needs_.registry->releaseAndroidPhone(udid);
        AndroidWiFi::remember(outcome.serial, record->androidPhone->id, *needs_.defaults);
    });
    Log::info(prefix + (waiting ? "Wi-Fi link waits for Allow on the phone" : "connected over Wi-Fi"));
    MainQueue::sync([&] {
        needs_.registry->reloadEmulators();
        connecting_.value_.modify([&](std::set<std::string>& udids) { udids.erase(udid); });
    });
}

void AndroidWiFiService::disconnect(const std::string& udid) {
    std::optional<DeviceRecord> record;
    std::optional<std::string> remembered;
    MainQueue::sync([&] {
        if (needs_.featureUsed) needs_.featureUsed("disconnect_wifi");
        record = needs_.registry->device(udid);
        if (!record || !record->androidPhone) return;
        const auto addresses = AndroidWiFi::rememberedAddresses(*needs_.defaults);
        if (auto found = addresses.find(record->androidPhone->id); found != addresses.end())
            remembered = found->second;
        AndroidWiFi::forget(record->androidPhone->id, *needs_.defaults);
    });
    if (!record || !record->androidPhone) return;

    auto drop = [&](const std::string& serial) {
        try {
            adbDisconnect(serial);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception&) {
            // Gone already, or adb can't tell: the other links still go.
        }
    };
    const auto& links = record->androidPhone->links;
    if (remembered && std::none_of(links.begin(), links.end(), [&](const AndroidPhone::Link& link) {
            return link.serial == *remembered;
        }))
        drop(*remembered);
    for (const auto& link : links)
        if (!link.isUSB && link.serial) drop(*link.serial);
    MainQueue::sync([&] { needs_.registry->reloadEmulators(); });
}

}  // namespace tolvane
