/*
 * Starts or ends an Android device's Wi-Fi link and words the result as one sentence for the
 * agent. Control enters with a word and a device record: one path ends the link, the other asks
 * the host for one unless a fresh look shows a usable link. The record passed in is a snapshot, so
 * after a refresh or a connection request the phone is looked up again in the host's list, and
 * that fresh state picks the sentence.
 */
#include "devicetools/AndroidWiFi.h"

#include <algorithm>

#include "devices/AndroidPhone.h"
#include "devices/DeviceRecord.h"
#include "foundation/HostWords.h"
#include "foundation/TolvaneError.h"
#include "toolbase/AgentHost.h"

namespace tolvane::TolvaneTools {

// The first record with the same identifier text decides, even when its phone part is empty.
std::optional<AndroidPhone> androidPhone(const DeviceRecord& device, AgentHost& host) {
    for (const auto& record : host.devices())
        if (record.udid.text() == device.udid.text()) return record.androidPhone;
    return std::nullopt;
}

std::string wifiPendingText(const std::optional<AndroidPhone>& phone, const std::string& name) {
    // Without a phone this is false, so a device that left the list gets the "still connecting"
    // sentence.
    const bool asksToAllow =
        phone && std::any_of(phone->links.begin(), phone->links.end(), [](const AndroidPhone::Link& link) {
            return !link.isUSB && link.state == AndroidPhone::State::unauthorized;
        });
    if (asksToAllow)
        return name + " asks on its screen whether to allow " TOLVANE_THIS_COMPUTER
                      " over Wi-Fi: ask the user to tap Allow "
                      "(request_human_action), then list_devices.";
    return name + " is still connecting over Wi-Fi: check list_devices in a few seconds.";
}

std::string androidWiFi(const std::string& word, const DeviceRecord& device, AgentHost& host) {
    const auto& name = device.name;
    if (!device.androidPhone) {
        throw TolvaneError::refusal(
            ToolErrorCode::unsupported,
            name +
                " isn't an Android phone or tablet: only those take wifi=. An iPhone or iPad "
                "connects over Wi-Fi by itself once it's been on USB.");
    }
    const auto& phone = *device.androidPhone;
    if (word == "disconnect") {
        if (!phone.hasWiFiLink()) return name + " has no Wi-Fi link: nothing to disconnect.";
        // Read before the link is ended, because the answer depends on whether a cable link
        // remains.
        const bool onUSB = std::any_of(phone.links.begin(), phone.links.end(),
                                       [](const AndroidPhone::Link& link) { return link.isUSB; });
        host.disconnectAndroidWiFi(device);
        if (onUSB) return name + "'s Wi-Fi link ended; it stays connected over USB.";
        return name + "'s Wi-Fi link ended (it left the list: plug it in to use it again).";
    }
    // The record may be out of date, so a link it shows is believed only after a refresh. If the
    // link has gone by then, control falls through to a new connection request.
    if (phone.hasUsableWiFiLink()) {
        host.refreshAndroidDevices();
        const auto fresh = androidPhone(device, host);
        if (fresh && fresh->hasUsableWiFiLink()) {
            // A usable link can still lack a Wi-Fi serial; that counts as pending and no second
            // request is sent.
            if (fresh->wifiSerial()) return name + " is connected over Wi-Fi already.";
            return wifiPendingText(fresh, name);
        }
    }
    host.connectAndroidWiFi(device);
    const auto fresh = androidPhone(device, host);
    if (fresh && fresh->wifiSerial())
        return name + " is connected over Wi-Fi too: it stays mirrored when its cable is pulled.";
    return wifiPendingText(fresh, name);
}

}  // namespace tolvane::TolvaneTools
