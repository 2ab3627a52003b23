#pragma once
// The one value that stands for a device of any kind: a simulator, an Android
// emulator, an Android phone, or a real Apple device on USB or the network.
// What kind of device it is follows from which source part is present and,
// for real Apple devices, from the device-class and product-type texts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/DeviceCatalog.h"
#include "devices/AndroidEmulator.h"
#include "devices/AndroidPhone.h"
#include "devices/CoreDeviceInfo.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceProbe.h"
#include "devices/NativeTransport.h"
#include "devices/PairedWatch.h"
#include "devices/SimulatorTypes.h"
#include "devices/TVStatus.h"
#include "devices/WatchStatus.h"
#include "devices/WiFiConnections.h"
#include "foundation/Clock.h"
#include "foundation/DeviceIdentifier.h"

namespace tolvane {

struct DeviceRecord {
    // The identity of the device in the whole system: a simulator's UDID, an
    // emulator's AVD name, an Android phone's id, a real device's UDID (or a
    // network address for a device seen only on the network), kept as told.
    DeviceIdentifier udid;
    std::string name;
    // Apple product type ("iPhone17,1"), a simulator's model identifier, an
    // emulator's device name, an Android phone's model.
    std::optional<std::string> productType;
    std::optional<std::string> osVersion;  // as reported, "18.2"
    // "iPhone", "iPad", "Watch", "AppleTV", "RealityDevice"; for Android
    // "Android phone", "Android tablet", "Android TV", "Wear OS watch".
    std::optional<std::string> deviceClass;
    std::optional<std::string> enclosureColor;
    std::optional<std::int64_t> usbDeviceID;      // usbmuxd's number while on USB
    std::optional<std::int64_t> networkDeviceID;  // usbmuxd's number while on the network
    bool coreDeviceWiFi = false;                  // CoreDevice reaches it over the network
    std::optional<DeviceProbe> probe;             // the last readiness answer
    std::optional<std::string> wifiConnectionsError;  // why turning Wi-Fi connections on failed
    std::optional<SimulatorInfo> simulator;
    std::optional<AndroidEmulator> emulator;
    std::optional<AndroidPhone> androidPhone;
    std::optional<WatchStatus> watch;
    std::optional<TVStatus> tv;

    DeviceRecord() = default;
    DeviceRecord(DeviceIdentifier udid, std::string name) : udid(std::move(udid)), name(std::move(name)) {}
    DeviceRecord(std::string udid, std::string name) : udid(std::move(udid)), name(std::move(name)) {}
    explicit DeviceRecord(const SimulatorInfo& simulator);
    explicit DeviceRecord(const AndroidEmulator& emulator);
    explicit DeviceRecord(const AndroidPhone& phone);

    const std::string& id() const { return udid.text(); }

    // The record of an Apple Watch, rebuilt from what CoreDevice lists of
    // it and what the phones that name it answered (phone name, watch). The
    // name, model and version come from CoreDevice, else from the first
    // phone, else stay as in `existing` (or "Apple Watch" for a new one).
    static DeviceRecord pairedWatch(const std::string& udid, const DeviceRecord* existing,
                                    const CoreDeviceInfo* coreDevice,
                                    const std::vector<std::pair<std::string, PairedWatch>>& pairings,
                                    bool devicectlMissing);
    // The record of an Apple TV from its CoreDevice entry; a new one is
    // named "Apple TV" until CoreDevice gives a name.
    static DeviceRecord tvRecord(const DeviceRecord* existing, const CoreDeviceInfo& coreDevice);

    // Kind.
    bool isSimulator() const { return simulator.has_value(); }
    bool isEmulator() const { return emulator.has_value(); }
    bool isAndroidPhone() const { return androidPhone.has_value(); }
    bool isAndroid() const { return isEmulator() || isAndroidPhone(); }
    bool isVirtual() const { return isSimulator() || isEmulator(); }
    bool isWatch() const;
    bool isTV() const;
    bool isVision() const;
    bool isIPad() const;
    bool isAndroidTV() const;
    bool isTelevision() const { return isTV() || isAndroidTV(); }
    bool isTablet() const;
    // Never on a cable to this computer.
    bool isCableless() const { return watch.has_value() || tv.has_value(); }
    bool isUSB() const;

    // Connection and readiness.
    bool isConnected() const;
    bool isRunning() const;
    bool isCoreDeviceOnly() const { return coreDeviceWiFi && !usbDeviceID && !networkDeviceID; }
    bool isUnpairedNetworkDevice() const;
    // A text that names a network address rather than a hardware identifier.
    static bool isNetworkAddress(std::string_view text);
    // Whether the readiness check has answered (or needs no answer).
    bool isChecked() const;
    bool isKnown() const;
    bool canBeDefault() const;
    bool hasTooOldOS() const;
    bool rotates() const;
    bool hasHomeButton() const;
    // Whether Tolvane can shake it: an Android emulator (not a phone), and
    // any Apple device but a watch, a TV or a headset.
    bool canBeShaken() const;

    // Derived values.
    std::optional<std::string> androidSerial() const;
    std::optional<Clock::WallTime> lastUsedAt() const;
    std::optional<std::int64_t> muxDeviceID() const { return usbDeviceID ? usbDeviceID : networkDeviceID; }
    // The leading number of the OS version; 0 when there is none.
    std::int64_t osMajor() const;
    std::optional<std::string> marketingName() const;
    std::optional<DeviceCatalog::WearOSShape> wearOS() const;
    // The first problem that keeps the device from being used; nothing when
    // it is ready.
    std::optional<DeviceIssue> issue(bool allowingNewerOS) const;
    std::optional<WiFiConnections> wifiConnections(NativeTransport transport) const;

    // Texts. English unless called localised; localised texts use the user's
    // language.
    std::string platformName() const;   // "iOS", "iPadOS", "watchOS", "tvOS", "visionOS", "Android"
    std::string kindName() const;       // the device noun: "iPhone", "iPad", "Apple Watch", …
    std::string connectionLabel() const;           // "USB", "Wi-Fi", "Network", "Simulator", …
    std::string localizedConnectionLabel() const;
    std::string switchNoun() const;     // "Phone", "Tablet", "Simulator", …
    std::string switchTitle() const;    // localised: "Mirror This iPhone Instead"
    std::string symbolName() const;     // "iphone", "ipad", "applewatch", …
    std::string subtitle() const;       // localised: "iPadOS 18.2 · Simulator"
    // How log lines name the device without naming it: "sim:iPhone17,1#3fa0",
    // "emu:pixel_7#b21c", "iPhone15,2#07de" (kind, model, salted hash of the
    // UDID).
    std::string logTag() const;
    // What redacted text replaces with the log tag: the UDID and, unless it
    // is a simulator, the name as given and as plain letters and digits
    // (each only when it is personal and not the UDID itself).
    std::vector<std::string> redactedNames() const;
    // Every text that names this device, of whatever kind: the UDID and the
    // name as given and as plain letters and digits (each only when it is
    // personal, not the UDID itself and, for a simulator, not its model's
    // name, which a simulator bears until its user names it).
    std::vector<std::string> namingTexts() const;
    // The warning shown before the device is unpaired.
    AgentText unpairMessage() const;

    // Alike field by field, the identifier as it was told: one that now
    // reads otherwise (an AVD renamed in its case) shows otherwise, so the
    // change is heard.
    bool operator==(const DeviceRecord&) const;
    std::size_t hashValue() const;
};

}  // namespace tolvane
