#pragma once
// Creating Android emulators (the new-emulator sheet's jobs, and an agent's
// emulator written at once and started), and duplicating, wiping and
// deleting their AVDs, which refuse while the emulator runs, starts or
// stops. Owns the creator of the jobs (set before the model starts, else
// made then), the AVD folder and Trash hooks a test replaces, and the
// emulators created in this run; it tells the shell of each emulator made
// ready. Lives on the main thread; its blocking calls are made off it.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "android/AndroidEmulatorCreator.h"
#include "appmodel/ModelProperty.h"

namespace tolvane {

class AndroidSDKService;
class DeviceRegistry;
struct AndroidDeviceProfile;
struct AndroidEmulatorDefinition;
struct AndroidInstallItem;
struct AndroidSystemImage;

class EmulatorCreationService {
public:
    // What the service needs from the rest of the app; each is called on
    // the main thread unless it says otherwise.
    struct Needs {
        // Lists the emulators, reads them again and shows the new ones.
        std::shared_ptr<DeviceRegistry> registry;
        // The SDK the terms are accepted in and its package list; the AVD
        // folder is the SDK's unless avdHome says otherwise.
        const AndroidSDKService& sdk;
        // Told the name of a feature the user starts ("create_emulator").
        std::function<void(const std::string&)> featureUsed;
        // The selected device's UDID, and selecting one (or none).
        std::function<std::optional<std::string>()> selectedUDID;
        std::function<void(std::optional<std::string>)> select;
        // Notes (or forgets) that an agent made the emulator.
        std::function<void(const std::string&, bool)> rememberAgentEmulator;
        // Offers the emulators first in the device list anew.
        std::function<void()> updateShortlists;
        // Whether the simulator or emulator is being booted or shut down.
        std::function<bool(const std::string&)> bootingOrStopping;
        // Starts the emulator (`select`: for the user; `waitForBoot`) or
        // shuts it down; called off the main thread, they block and throw.
        std::function<void(const std::string&, bool, bool)> startEmulator;
        std::function<void(const std::string&)> shutDownEmulator;
        // Runs work on a task of its own; a failure is shown in the banner.
        std::function<void(std::function<void()>)> runJob;
        // Forgets what the idle shutdown kept of the device, and takes it
        // off every canvas.
        std::function<void(const std::string&)> forgetIdleBookkeeping;
        std::function<void(const std::string&)> removeFromCanvases;
    };

    explicit EmulatorCreationService(Needs needs);
    EmulatorCreationService(const EmulatorCreationService&) = delete;
    EmulatorCreationService& operator=(const EmulatorCreationService&) = delete;

    // The creation jobs; once receiveFinishedJobs has run, its finished
    // jobs come to emulatorCreated.
    std::shared_ptr<AndroidEmulatorCreator> creator;
    // Hands the creator's finished jobs (on a task of the creator's own) to
    // emulatorCreated for as long as this service lives.
    void receiveFinishedJobs();
    // The folder of the AVDs.
    std::function<std::filesystem::path()> avdHome;
    // Moves one file or folder to the user's Trash; the freedesktop trash by default.
    std::function<void(const std::filesystem::path&)> moveToTrash;
    // Emulators created in this run.
    const ModelProperty<std::set<std::string>>& createdEmulators() const { return createdEmulators_; }
    // The new-emulator sheet's creation: accepts the terms, starts the job
    // and selects the emulator to be. Throws a failed acceptance.
    void createEmulator(const AndroidEmulatorDefinition& spec, const std::vector<AndroidInstallItem>& items,
                        const std::map<std::string, std::string>& accepting, bool startWhenReady);
    // An agent's emulator, written at once from an installed image and
    // started; one that doesn't start is deleted again. The AVD name.
    // Blocks: call it off the main thread.
    std::string createEmulator(const AndroidDeviceProfile& profile, const AndroidSystemImage& image,
                               const std::string& name);
    // A creation job finished: the emulators are read again and the new one
    // is shown, the user is told it is ready, and it is started (selected
    // when it is the selected device) when the job asked for it. Blocks: call
    // it off the main thread.
    void emulatorCreated(const AndroidEmulatorCreator::Job& job);
    // Tells the user that a created emulator is listed, on the main thread;
    // none by default (the shell installs its own).
    std::function<void(const AndroidEmulatorCreator::Job&)> notifyEmulatorReady;
    // Two texts per creation job: its display name and its AVD name.
    std::vector<std::string> emulatorJobs() const;
    // Ends the job; a selection of its emulator-to-be goes to the default device.
    void cancelEmulatorCreation(const std::string& id);
    // Running, starting or stopping.
    bool isStartingOrStopping(const std::string& udid) const;
    // The display name and the AVD folder of an emulator that is shut down;
    // throws "<name> is running: shut it down first." otherwise.
    struct ShutDownEmulator {
        std::string displayName;
        std::filesystem::path avdHome;
    };
    ShutDownEmulator requireEmulatorShutDown(const std::string& udid) const;
    // Blocks: call them off the main thread. The copy's AVD name.
    std::string duplicateEmulator(const std::string& udid);
    void wipeEmulatorData(const std::string& udid);
    // Its files go to the Trash.
    void deleteEmulator(const std::string& udid);
    // The views' duplicate (then the copy is selected), wipe and delete, as jobs.
    void requestDuplicateEmulator(const std::string& udid);
    void requestWipeEmulatorData(const std::string& udid);
    void requestDeleteEmulator(const std::string& udid);

private:
    Needs needs_;
    // Held only here: a finished job is taken only while it holds.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    ModelProperty<std::set<std::string>> createdEmulators_;

    // emulatorCreated's steps, each taken only while `alive` holds.
    void finishJob(const AndroidEmulatorCreator::Job& job, const std::weak_ptr<int>& alive);
};

}  // namespace tolvane
