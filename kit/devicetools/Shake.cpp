/*
 * Shakes a device, with a process-wide set of UDIDs that lets one shake per device run at a time.
 * shake claims its place in the set, ShakeHold gives it back, and the engine's kind decides
 * between a direct shake and the AssistiveTouch menu.
 */
#include "devicetools/Shake.h"

#include "devices/DeviceRecord.h"
#include "devicetools/AssistiveTouchShake.h"
#include "engine/AssistiveTouchSwitching.h"
#include "engine/DeviceEngine.h"
#include "foundation/NotificationCenter.h"
#include "foundation/TolvaneError.h"

namespace tolvane::TolvaneTools {

namespace {

// Holds the device's place in shakingDevices for one call.
class ShakeHold {
public:
    explicit ShakeHold(std::string udid) : udid_(std::move(udid)) {}
    // A copy would free the same UDID twice, the first time while the shake still runs.
    ShakeHold(const ShakeHold&) = delete;
    ShakeHold& operator=(const ShakeHold&) = delete;
    ~ShakeHold() {
        shakingDevices().write([&](std::set<std::string>& udids) { udids.erase(udid_); });
    }

private:
    std::string udid_;
};

}  // namespace

Protected<std::set<std::string>>& shakingDevices() {
    static Protected<std::set<std::string>> udids;
    return udids;
}

std::optional<std::string> shake(const DeviceRecord& device, DeviceEngine& engine) {
    // Looking up and inserting happen in one write, so of two simultaneous calls for a device just
    // one gets true.
    const bool inserted = shakingDevices().write(
        [&](std::set<std::string>& udids) { return udids.insert(device.udid.text()).second; });
    if (!inserted)
        throw TolvaneError("Nothing was sent: " + device.name + " is being shaken already. Wait for that shake to finish.",
                           std::nullopt, false);
    // Made only after the claim succeeded: a refused call must not erase the other call's place.
    // From here each return or throw frees it.
    const ShakeHold hold(device.udid.text());
    if (engine.kind() != EngineKind::native) {
        // If the engine throws, no notification is posted.
        engine.shake();
        NotificationCenter::defaultCenter().post(std::string(NotificationName::deviceShaken),
                                                 {{"udid", device.udid.text()}});
        return std::nullopt;
    }
    if (device.isWatch() || device.isTV())
        throw TolvaneError::refusal(ToolErrorCode::unsupported,
                                    device.name + " is an " + (device.isWatch() ? "Apple Watch" : "Apple TV") +
                                        ": only an iPhone or iPad shakes.");
    auto* switching = dynamic_cast<AssistiveTouchSwitching*>(&engine);
    if (!switching) throw TolvaneError::refusal(ToolErrorCode::unsupported, "Tolvane can't shake " + device.name + ".");
    AssistiveTouchShake shake{device, engine, *switching, 8};
    return shake.run();
}

}  // namespace tolvane::TolvaneTools
