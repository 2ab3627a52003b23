#pragma once
// The one-shot jobs on one device that need no session: the readiness
// probe, showing the Developer Mode switch and turning on Wi-Fi
// connections. Each opens its own usbmuxd and lockdown connections (client
// label "tolvane-probe") and closes them when it ends; tb_probe,
// tb_reveal_developer_mode and tb_enable_wifi_connections run them through
// blockingJson with their time limits.
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "foundation/DeviceIdentifier.h"
#include "protocols/quellink/Async.h"

namespace tolvane::quellink {
class LockdownClient;
struct PairingFile;
struct UsbmuxdDevice;
class UsbmuxdProvider;
}  // namespace tolvane::quellink

namespace tolvane::bridge::probe {

using quellink::Awaitable;

inline constexpr char clientLabel[] = "tolvane-probe";
inline constexpr std::chrono::milliseconds probeLimit{8000};
inline constexpr std::chrono::milliseconds actionLimit{10000};

// Why a step could not be done: the text the answer carries.
struct Failure {
    std::string text;
};

// What a look-up yields: a failure, nothing (no such thing) or the thing.
template <class T>
using Lookup = std::variant<Failure, std::nullopt_t, T>;

// The readiness answer: "connected", "paired", "trusted", "locked",
// "developer_mode", "wifi_connections", "lockdown_error" and "error", as far
// as the probe got.
Awaitable<nlohmann::json> probe(DeviceIdentifier udid);

// The device's first usbmuxd link (a USB one when there is one).
Awaitable<Lookup<quellink::UsbmuxdDevice>> findDevice(const DeviceIdentifier& udid);
// The pairing record usbmuxd holds for the device, asked by the UDID as
// usbmuxd or the caller told it.
Awaitable<Lookup<quellink::PairingFile>> pairRecord(const std::string& udid);
// Whether the device allows connections over Wi-Fi, read from its wireless
// lockdown domain through a client with a running session; nothing when the
// domain can't be read.
Awaitable<std::optional<bool>> wifiConnections(quellink::LockdownClient& lockdown);

// Asks the device's AMFI service to show the Developer Mode switch; a
// failure text, or nothing on success.
Awaitable<std::optional<Failure>> revealDeveloperMode(DeviceIdentifier udid);
// Turns on the device's Wi-Fi connections and reads the setting back.
Awaitable<std::variant<Failure, bool>> enableWifiConnections(DeviceIdentifier udid);

// How a failed lockdown session shows in the probe's answer: the keys it
// adds ("trusted", "locked", "developer_mode") and "lockdown_error".
void addSessionFailure(nlohmann::json& answer, const std::exception_ptr& error);

// Shared by the one-shot jobs: the diagnostic form of a library or stream
// failure (the display text of anything else), and a provider for a device
// usbmuxd listed, with the job's client label.
std::string debugForm(const std::exception_ptr& thrown);
quellink::UsbmuxdProvider providerFor(const quellink::UsbmuxdDevice& device, const char* label);

}  // namespace tolvane::bridge::probe
