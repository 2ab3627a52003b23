// Real devices as usbmuxd reports them: one event per link (a cable or the
// network), turned into device records with the link's usbmuxd id. A device
// that loses its last link stays listed for a while when it may come back
// over the network, and leaves at once when it can't.
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "foundation/HostWords.h"
#include "logging/Log.h"
#include "native/Lockdown.h"
#include "protocols/usbmux/DaemonSocket.h"
#include "protocols/usbmux/UsbmuxClient.h"
#include "protocols/usbmux/UsbmuxDaemonListener.h"
#include "protocols/usbmux/UsbmuxListener.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {
namespace {

const char* linkName(Usbmux::ConnectionType type) {
    return type == Usbmux::ConnectionType::usb ? "USB" : "Network";
}

std::string muxText(std::int64_t deviceID) {
    return "(mux " + std::to_string(deviceID) + ")";
}

// A lockdown value in the JSON form the registry reads: texts, numbers,
// flags, and lists and dictionaries of them; anything else as null.
nlohmann::json jsonValue(const PropertyList& value) {
    if (const auto* text = value.string()) return *text;
    if (const auto* flag = value.boolean()) return *flag;
    if (const auto* real = value.real()) return *real;
    if (const auto* integer = value.integer()) {
        if (auto signedValue = integer->int64()) return *signedValue;
        if (auto unsignedValue = integer->uint64()) return *unsignedValue;
    }
    if (const auto* list = value.array()) {
        auto out = nlohmann::json::array();
        for (const auto& element : *list) out.push_back(jsonValue(element));
        return out;
    }
    if (const auto* dictionary = value.dictionary()) {
        auto out = nlohmann::json::object();
        for (const auto& [key, element] : *dictionary) out[key] = jsonValue(element);
        return out;
    }
    return nullptr;
}

}  // namespace

void DeviceRegistry::Sources::useUsbmuxd(const std::string& address) {
    std::string daemon = address.empty() ? Usbmux::defaultAddress() : address;
    namedUsbmuxdAddress.reset();
    if (address.empty()) namedUsbmuxdAddress = Usbmux::namedDaemonAddress();
    makeListener =
        [daemon](std::function<void(const Usbmux::Event&)> handler) -> std::shared_ptr<UsbmuxListener> {
        return UsbmuxDaemonListener::make(std::move(handler), daemon);
    };
    listUsbmuxDevices = [daemon] { return Usbmux::listDevices(daemon); };
    loadValues = [daemon](std::int64_t deviceID, const std::optional<std::string>& key) {
        return jsonValue(PropertyList(Lockdown::values(deviceID, std::nullopt, key, daemon)));
    };
}

// A usbmuxd the user named and that can't be reached lists no device, and
// would say nothing of it: the log and the device list say why.
void DeviceRegistry::usbmuxdReachChanged(const std::optional<std::string>& problem) {
    // The listener tells each change once: a problem, or that it listens.
    if (!namedUsbmuxdAddress || (!problem && !usbmuxdProblem_)) return;
    if (problem) {
        usbmuxdProblem_ = "USBMUXD_SOCKET_ADDRESS: " + *problem +
                          ". No iPhone, iPad, Apple Watch or Apple TV can be listed until it names a usbmuxd "
                          "that answers.";
        Log::error(*usbmuxdProblem_);
    } else {
        usbmuxdProblem_.reset();
        Log::info("usbmuxd answers at \"" + *namedUsbmuxdAddress + "\" (USBMUXD_SOCKET_ADDRESS)");
    }
    updateListing();
}

void DeviceRegistry::handleUsbmuxEvent(const Usbmux::Event& event) {
    if (const auto* attached = std::get_if<Usbmux::Attached>(&event))
        usbmuxAttached(attached->device);
    else
        usbmuxDetached(std::get<Usbmux::Detached>(event).deviceID);
}

void DeviceRegistry::usbmuxAttached(const Usbmux::Device& device) {
    const std::string& udid = device.udid;
    const auto id = device.deviceID;
    const bool usb = device.connectionType == Usbmux::ConnectionType::usb;

    if (!usb) {
        // An Apple TV usbmuxd sees on the network is reached through
        // CoreDevice instead; a record of it here would show it twice.
        if (coreDeviceListsTV(DeviceIdentifier(udid))) {
            if (usbmuxdTVs.insert(udid).second)
                Log::info("usbmuxd lists an Apple TV on the network " + muxText(id) +
                          ": it's reached through CoreDevice");
            return;
        }
        if (DeviceRecord::isNetworkAddress(udid) && hasReachableOrUnpairedTV()) {
            if (leftOutAddresses.insert(udid).second)
                Log::info("usbmuxd names a device by its network address " + muxText(id) +
                          ": left off the list, CoreDevice lists an Apple TV, which it most likely is");
            return;
        }
    }

    // Back before its removal was due: it stays.
    if (auto it = pendingRemoval.find(udid); it != pendingRemoval.end()) {
        it->second.cancel();
        pendingRemoval.erase(it);
    }
    muxToUDID[id] = {udid, device.connectionType};
    forgottenCoreDevices.erase(udid);

    DeviceRecord record = anyRecord(udid).value_or(DeviceRecord(udid, udid));
    auto listing = coreDevices.find(udid);
    record.coreDeviceWiFi = listing != coreDevices.end() && listing->second.reachableOverWiFi();
    if (!record.enclosureColor) {
        auto colors = storedEnclosureColors();
        if (auto saved = colors.find(udid); saved != colors.end()) record.enclosureColor = saved->second;
    }
    // A device attached both ways carries both ids.
    for (const auto& [muxID, link] : muxToUDID) {
        if (link.first != udid) continue;
        if (link.second == Usbmux::ConnectionType::usb)
            record.usbDeviceID = muxID;
        else
            record.networkDeviceID = muxID;
    }
    store(record);

    std::string line =
        "[" + record.logTag() + "] attached via " + linkName(device.connectionType) + " " + muxText(id);
    if (record.osVersion) line += ", " + record.platformName() + " " + *record.osVersion;
    Log::info(line);

    if (record.isUnpairedNetworkDevice())
        Log::info("[" + record.logTag() +
                  "] usbmuxd names it by its network address: not paired with " TOLVANE_THIS_COMPUTER
                  " (an Apple TV pairs with + › "
                  "Pair Apple TV)");
    else if (record.osVersion)
        check(udid);
    else if (!infoRequests.contains(udid))
        requestDeviceInfo(udid, id, 0);

    if (usb && !colorRequests.contains(udid)) requestEnclosureColor(udid, id);
    deviceAttached_.emit(udid);
}

void DeviceRegistry::usbmuxDetached(std::int64_t deviceID) {
    auto entry = muxToUDID.find(deviceID);
    if (entry == muxToUDID.end()) return;
    const auto [udid, type] = entry->second;
    muxToUDID.erase(entry);
    auto found = anyRecord(udid);
    if (!found) return;
    DeviceRecord record = *found;

    if (record.usbDeviceID == deviceID) record.usbDeviceID.reset();
    if (record.networkDeviceID == deviceID) record.networkDeviceID.reset();
    const bool usb = type == Usbmux::ConnectionType::usb;
    if (usb) {
        // The next cable attachment may ask for Wi-Fi connections again.
        wifiRequests.erase(udid);
        record.wifiConnectionsError.reset();
    }

    const bool connected = record.isConnected();
    std::string line = "[" + record.logTag() + "] detached from " + linkName(type);
    if (connected) line += ", still " + record.connectionLabel();
    Log::info(line);

    // A device CoreDevice knows as paired may come back over the network:
    // keep it listed a while rather than let it blink off and on.
    auto listing = coreDevices.find(udid);
    const bool mayReturn = !usb || (listing != coreDevices.end() && listing->second.paired);
    if (connected) {
        store(record);
    } else if (mayReturn) {
        store(record);
        scheduleRemoval(udid);
        refreshCoreDevices();
    } else {
        removeRecord(udid);
    }
}

}  // namespace tolvane
