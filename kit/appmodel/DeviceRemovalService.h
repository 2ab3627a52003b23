#pragma once
// Taking devices out of the app and bringing removed ones back: simulators,
// emulators and Android phones are forgotten (a running one is shut down
// afterwards, a phone's Wi-Fi links are dropped), real devices wait among
// the registry's removed devices, and the next selection is chosen. What
// was removed comes back by name: a real device from the removed devices, a
// simulator or emulator from the hidden ones. Owns no state of its own: the
// registry keeps what is off the list. Lives on the main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Task.h"

namespace tolvane {

class AndroidLifecycle;
class DeviceRegistry;
class UserDefaults;
struct DeviceRecord;
struct RemovedDevice;

class DeviceRemovalService {
public:
    // What the service needs from the rest of the app; each is called on
    // the main thread unless it says otherwise.
    struct Needs {
        // Forgets, hides, removes and shows the devices.
        std::shared_ptr<DeviceRegistry> registry;
        // Where the phones' Wi-Fi addresses are remembered.
        std::shared_ptr<UserDefaults> defaults;
        // Told the name of a feature the user starts ("remove_device").
        std::function<void(const std::string&)> featureUsed;
        // The selected device's UDID, and selecting one (or none).
        std::function<std::optional<std::string>()> selectedUDID;
        std::function<void(std::optional<std::string>)> select;
        // Takes the device off every canvas.
        std::function<void(const std::string&)> removeFromCanvases;
        // Whether the simulator or emulator is being booted.
        std::function<bool(const std::string&)> starting;
        // Cancels the emulator's start and restart under way.
        std::function<void(const std::string&)> cancelEmulatorWork;
        // Forgets the user's request to mirror the device, and what the
        // idle shutdown kept about it.
        std::function<void(const std::string&)> forgetMirrorRequest;
        std::function<void(const std::string&)> forgetIdleBookkeeping;
        // Brings the sessions and the selection in line with the list.
        std::function<void()> reconcileDevices;
        // adb's disconnect of one Wi-Fi serial, as the Wi-Fi service has it
        // now; it is then called off the main thread and may throw.
        std::function<std::function<void(const std::string&)>()> wifiDisconnect;
        // The emulator operations; none when there are none.
        std::function<std::shared_ptr<AndroidLifecycle>()> emulators;
        // Shuts a simulator down, its session first. Called off the main
        // thread; blocks and throws what the simulator command reports.
        std::function<void(const std::string&)> shutDownSimulator;
    };

    explicit DeviceRemovalService(Needs needs);
    ~DeviceRemovalService();
    DeviceRemovalService(const DeviceRemovalService&) = delete;
    DeviceRemovalService& operator=(const DeviceRemovalService&) = delete;

    // Takes a simulator, an emulator or an Android phone out of the app: an
    // emulator start or restart under way is cancelled, a phone's remembered
    // Wi-Fi address is forgotten and its Wi-Fi links are disconnected in the
    // background, and the registry forgets the device. A running simulator
    // or emulator is shut down afterwards on a task of its own, which this
    // answers (empty when nothing is shut down); its failure is logged and
    // otherwise ignored. `tracked` counts the use for analytics.
    Task<> removeDevice(const std::string& udid, bool tracked);
    // Takes a real device off the list; the registry keeps it among the
    // removed devices, and a selection it held goes to the default device.
    void removeRealDevice(const std::string& udid, bool tracked);
    // Puts a removed device back on the list and selects it when listed.
    void addRemovedDevice(const std::string& udid);
    // What the user took off the list and can put back: the removed real
    // devices, then the simulators and emulators they removed (which the
    // registry keeps hidden), each with its name and UDID (an emulator's
    // AVD name).
    std::vector<RemovedDevice> offTheList() const;
    // "Off the list: <name> (<udid>), …. " and `howToAdd`, or "No device is
    // off Tolvane's list."
    std::string offTheListSentence(const std::string& howToAdd) const;
    // The way back without a window: the device off the list that `device`
    // names (its UDID in any letter case, else its name as device names
    // match) put back, a real device as addRemovedDevice does, a simulator
    // or emulator shown again (not started); its entry as it was. Throws the
    // TolvaneError a person reads when nothing off the list fits (notFound;
    // a simulator that was never listed is told how it joins the list), or
    // several do.
    RemovedDevice addBack(const std::string& device);
    // "Added <name> back to Tolvane's list."
    static std::string addedBackSentence(const std::string& name);
    // The device to select when the selected one goes: the first real device
    // that can be the default, else the first real device; never a
    // simulator or an emulator.
    static std::optional<DeviceRecord> defaultDevice(const std::vector<DeviceRecord>& records);

private:
    Needs needs_;
    // Held only here: a shutdown after a removal runs only while it holds.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tolvane
