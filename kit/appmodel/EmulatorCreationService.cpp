/*
 * Creates, duplicates, wipes and deletes Android emulators, keeping shared state on the main
 * thread and file work on detached tasks. Creation has two routes: one hands a job to the creator
 * and is completed later by finishJob(), the other writes and starts the emulator while its caller
 * waits, and tries to delete it if the start fails. The changes to an existing emulator first pass
 * requireEmulatorShutDown() and then touch the files; the registry is reloaded when an AVD was
 * added or removed. The request methods run these blocking calls through runJob.
 */
#include "appmodel/EmulatorCreationService.h"

#include <algorithm>
#include <filesystem>

#include "android/ADB.h"
#include "android/AVDFileOperations.h"
#include "android/AndroidEmulatorCreator.h"
#include "android/AndroidEmulatorDefinition.h"
#include "android/AndroidInstallItem.h"
#include "android/AndroidLicenses.h"
#include "android/AndroidRepository.h"
#include "appmodel/AndroidSDKService.h"
#include "appmodel/DeviceRemovalService.h"
#include "appmodel/DeviceRemovalService.h"
#include "devices/DeviceRecord.h"
#include "foundation/HostWords.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "platform/Trash.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

// The hardware of an emulator made for an agent.
AndroidHardware agentHardware() {
    // Fields not set here keep the defaults of AndroidHardware.
    AndroidHardware hardware;
    hardware.memoryGB = 4;
    hardware.cores = 4;
    hardware.storageGB = 8;
    hardware.graphics = AndroidHardware::Graphics::macGPU;
    hardware.quickBoot = true;
    hardware.macKeyboard = true;
    hardware.frontCamera = AndroidHardware::Camera::emulated;
    hardware.backCamera = AndroidHardware::Camera::virtualScene;
    hardware.network = AndroidHardware::Network::full;
    return hardware;
}

// File work runs on a task of its own, which the caller waits for.
template <class Work>
auto offMainFileWork(Work&& work) {
    using Result = std::invoke_result_t<Work&>;
    // Blocks until the work is done and returns its result. The callers below catch the work's
    // exceptions around this call.
    return Task<Result>::detached(std::forward<Work>(work), "tolvane.avd-files").value();
}

}  // namespace

EmulatorCreationService::EmulatorCreationService(Needs needs) : needs_(std::move(needs)) {
    // The folder is looked up at each call instead of being stored, so it follows the SDK in use
    // at that moment.
    avdHome = [&sdk = needs_.sdk] { return sdk.sdk().avdHome; };
    moveToTrash = [](const fs::path& item) { trash::moveToTrash(item); };
}

// Records the licenses, hands the job to the creator and selects the emulator. The rest happens in
// finishJob() when the creator reports it ready.
void EmulatorCreationService::createEmulator(const AndroidEmulatorDefinition& spec,
                                             const std::vector<AndroidInstallItem>& items,
                                             const std::map<std::string, std::string>& accepting,
                                             bool startWhenReady) {
    if (needs_.featureUsed) needs_.featureUsed("create_emulator");
    const auto sdk = needs_.sdk.sdk();
    for (const auto& [id, text] : accepting) AndroidLicenses::accept(id, text, sdk.installRoot);
    // Collects the licenses the items need beyond those accepted in this call. Items under A, B
    // and B with A accepted leave just B; items without a license add nothing.
    std::set<std::string> others;  // ordered: adopted in ascending order
    for (const auto& item : items)
        if (item.licenseID && !accepting.contains(*item.licenseID)) others.insert(*item.licenseID);
    // Without a loaded repository list, or for an id it has no text for, nothing is adopted.
    if (const auto& list = needs_.sdk.repository().get())
        for (const auto& id : others)
            if (auto text = list->licenses.find(id); text != list->licenses.end())
                AndroidLicenses::adopt(id, text->second, sdk);
    if (!creator)
        throw TolvaneError::localized(LocalizedString("Android emulators aren't available here"),
                                      ToolErrorCode::unsupported, false);
    creator->create(spec, items, startWhenReady);
    // A job's id is its AVD name, so the selection can point at the emulator while it is still
    // being made.
    needs_.select(spec.avdName);
}

// Blocks until startEmulator has returned and gives back the AVD name, which serves as the
// emulator's UDID from then on. If the start fails, the new emulator is shut down and deleted, and
// an error says whether that worked.
std::string EmulatorCreationService::createEmulator(const AndroidDeviceProfile& profile,
                                                    const AndroidSystemImage& image,
                                                    const std::string& name) {
    AndroidEmulatorDefinition spec;
    fs::path home;
    MainQueue::sync([&] {
        if (needs_.featureUsed) needs_.featureUsed("create_emulator");
        if (!avdHome)
            throw TolvaneError::localized(LocalizedString("Android emulators aren't available here"),
                                          ToolErrorCode::unsupported, false);
        home = avdHome();
        // A name can be taken in three places: by an AVD on disk, by a creator job that has only
        // reserved it, or by an emulator in the registry's list. All are gathered before
        // avdNameFor picks one.
        auto taken = AndroidEmulatorDefinition::existingAVDNames(home);
        if (creator) taken.merge(creator->reservedNames());
        for (const auto& emulator : needs_.registry->androidList().emulators) taken.insert(emulator.avdName);
        spec.name = name;
        spec.avdName = AndroidEmulatorDefinition::avdNameFor(name, taken);
        spec.profile = profile;
        spec.image = image;
        spec.hardware = agentHardware();
    });
    AndroidEmulatorCreator::write(spec, home);
    const auto& avd = spec.avdName;
    // The emulator is marked as made for an agent before it starts, and the cleanup below takes
    // the mark back.
    MainQueue::sync([&] {
        needs_.rememberAgentEmulator(avd, true);
        createdEmulators_.value_.modify([&](std::set<std::string>& udids) { udids.insert(avd); });
    });
    // The list is read again before the shortlists are updated and the emulator is started, so
    // that both can find the new AVD.
    needs_.registry->reloadEmulators();
    MainQueue::sync([&] { needs_.updateShortlists(); });
    try {
        needs_.startEmulator(avd, false, true);
        return avd;
    } catch (...) {
        // The details are copied out because the cleanup comes first and a new error is thrown at
        // the end. The original code and inputSent go along with it, so the caller can still tell
        // what kind of failure it was.
        std::string reason;
        std::optional<ToolErrorCode> code;
        std::optional<bool> inputSent;
        // Throwing again inside the handler sorts the error by type: a TolvaneError has a code and
        // inputSent to keep, other exceptions only their text.
        try {
            throw;
        } catch (const TolvaneError& error) {
            reason = error.message();
            code = error.code();
            inputSent = error.inputSent();
        } catch (const std::exception& error) {
            reason = error.what();
        }
        MainQueue::sync([&] {
            if (needs_.featureUsed) needs_.featureUsed("shut_down_emulator");
        });
        try {
            // The shutdown comes before the delete, so a half-started emulator isn't using the
            // files while they are removed.
            needs_.shutDownEmulator(avd);
        } catch (const std::exception&) {
            // The delete below says whether anything is left.
        }
        bool deleted = true;
        try {
            // This removes the files outright, whereas deleteEmulator() moves them to the Trash:
            // the AVD was made only moments ago.
            offMainFileWork([&] {
                AVDFiles::deleteAVD(avd, name, home, [](const fs::path& item) { fs::remove_all(item); });
            });
        } catch (const std::exception&) {
            deleted = false;
        }
        // The marks are taken back only when the files are gone. An AVD that stays on disk remains
        // known as an agent's.
        if (deleted)
            MainQueue::sync([&] {
                needs_.rememberAgentEmulator(avd, false);
                createdEmulators_.value_.modify([&](std::set<std::string>& udids) { udids.erase(avd); });
            });
        // The list is read again in both cases, since even a failed delete may have changed what
        // is on disk.
        needs_.registry->reloadEmulators();
        MainQueue::sync([&] { needs_.updateShortlists(); });
        if (deleted) throw TolvaneError(name + " didn't start, so it was deleted again: " + reason, code, inputSent);
        throw TolvaneError(name + " didn't start: " + reason + " It's still on " TOLVANE_THIS_COMPUTER ", as AVD " + avd +
                               ".",
                           code, inputSent);
    }
}

// The creator must be set before this is called. The callback carries a weak token, which
// finishJob() tests before it touches the service.
void EmulatorCreationService::receiveFinishedJobs() {
    std::weak_ptr<int> alive = alive_;
    creator->setOnReady([this, alive](const AndroidEmulatorCreator::Job& job) { finishJob(job, alive); });
}

// Takes the same path as the creator's callback, with the service's own token.
void EmulatorCreationService::emulatorCreated(const AndroidEmulatorCreator::Job& job) { finishJob(job, alive_); }

void EmulatorCreationService::finishJob(const AndroidEmulatorCreator::Job& job, const std::weak_ptr<int>& alive) {
    // The job finishes on a task of the creator's own, which can outlive
    // the model (a window holding the creator at quit): each step on the
    // main thread looks again whether the service is still there, as it can
    // go between two of them.
    const auto& avd = job.id;
    // A shared copy lets the reload below run off the main thread even if the service goes away
    // meanwhile.
    std::shared_ptr<DeviceRegistry> registry;
    MainQueue::sync([&] {
        if (alive.expired()) return;
        createdEmulators_.value_.modify([&](std::set<std::string>& udids) { udids.insert(avd); });
        registry = needs_.registry;
    });
    // Still empty means the service was already gone when the first step ran.
    if (!registry) return;
    // Read first, so the new emulator is in the list it is shown in.
    registry->reloadEmulators();
    MainQueue::sync([&] {
        if (alive.expired()) return;
        needs_.registry->showEmulator(avd);
        needs_.updateShortlists();
        if (notifyEmulatorReady) notifyEmulatorReady(job);
        if (!job.startWhenReady) return;
        // Read now and handed to the job, so the start follows what was selected when the emulator
        // became ready, not what is selected when the job runs.
        const bool selected = needs_.selectedUDID() == avd;
        needs_.runJob([this, avd, selected] { needs_.startEmulator(avd, selected, false); });
    });
}

// Each job adds two entries, its display name followed by its id. Without a creator the list is
// empty.
std::vector<std::string> EmulatorCreationService::emulatorJobs() const {
    std::vector<std::string> texts;
    if (!creator) return texts;
    for (const auto& job : creator->jobs().get()) {
        texts.push_back(job.spec.name);
        texts.push_back(job.id);
    }
    return texts;
}

void EmulatorCreationService::cancelEmulatorCreation(const std::string& id) {
    if (creator) creator->cancel(id);
    // The selection moves only if it was on the canceled emulator. It then goes to the default
    // device, or to nothing if there is none.
    if (needs_.selectedUDID() != id) return;
    const auto fallback = DeviceRemovalService::defaultDevice(needs_.registry->devices());
    needs_.select(fallback ? std::optional<std::string>(fallback->udid.text()) : std::nullopt);
}

// Any recorded state other than shutdown counts, so a running emulator gives true as well. The
// second question also covers a UDID the registry has no record of.
bool EmulatorCreationService::isStartingOrStopping(const std::string& udid) const {
    const auto record = needs_.registry->device(udid);
    if (record && record->emulator && record->emulator->state != AndroidEmulator::State::shutdown) return true;
    return needs_.bootingOrStopping(udid);
}

// The check before any file work on an emulator. It is run on the main thread and returns the name
// and folder as values, so the work that follows needs no shared state. It throws if the emulator
// is in use or no AVD folder can be found.
EmulatorCreationService::ShutDownEmulator EmulatorCreationService::requireEmulatorShutDown(
    const std::string& udid) const {
    const auto record = needs_.registry->device(udid);
    std::string displayName = record ? record->name : udid;
    // With no record the name is made from the UDID: "My_Phone" becomes "My Phone".
    if (!record) std::replace(displayName.begin(), displayName.end(), '_', ' ');
    if (isStartingOrStopping(udid))
        throw TolvaneError::localized(LocalizedString("%@ is running: shut it down first.", {displayName}));
    if (!avdHome)
        throw TolvaneError::localized(LocalizedString("Android emulators aren't available here"),
                                      ToolErrorCode::unsupported, false);
    return {displayName, avdHome()};
}

// Returns the copy's AVD name. The registry is reloaded before the copy is shown, because it has
// to be in the list by then.
std::string EmulatorCreationService::duplicateEmulator(const std::string& udid) {
    ShutDownEmulator place;
    MainQueue::sync([&] { place = requireEmulatorShutDown(udid); });
    const auto copy = offMainFileWork([&] { return AVDFiles::duplicate(udid, place.displayName, place.avdHome); });
    needs_.registry->reloadEmulators();
    MainQueue::sync([&] { needs_.registry->showEmulator(copy); });
    return copy;
}

void EmulatorCreationService::wipeEmulatorData(const std::string& udid) {
    ShutDownEmulator place;
    MainQueue::sync([&] { place = requireEmulatorShutDown(udid); });
    // The AVD itself stays, so the registry isn't reloaded.
    offMainFileWork([&] { AVDFiles::wipeData(udid, place.displayName, place.avdHome); });
}

// Moves the AVD to the Trash first and only then forgets the emulator. If the move fails, the
// marks, canvases and selection stay as they were.
void EmulatorCreationService::deleteEmulator(const std::string& udid) {
    ShutDownEmulator place;
    std::function<void(const fs::path&)> trash;
    MainQueue::sync([&] {
        place = requireEmulatorShutDown(udid);
        // Copied here on the main thread, because the file work calls it from another one.
        trash = moveToTrash;
    });
    if (!trash) throw TolvaneError("Nothing moves files to the Trash here.");
    try {
        offMainFileWork([&] { AVDFiles::deleteAVD(udid, place.displayName, place.avdHome, trash); });
    } catch (const TolvaneError&) {
        throw;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        // A file error alone would not say what failed.
        throw TolvaneError("Couldn't move " + place.displayName + " to the Trash: " + error.what());
    }
    MainQueue::sync([&] {
        needs_.rememberAgentEmulator(udid, false);
        needs_.forgetIdleBookkeeping(udid);
        needs_.removeFromCanvases(udid);
        // A selection on another device is left alone.
        if (needs_.selectedUDID() == udid) needs_.select(std::nullopt);
    });
    needs_.registry->reloadEmulators();
}

void EmulatorCreationService::requestDuplicateEmulator(const std::string& udid) {
    needs_.runJob([this, udid] {
        const auto copy = duplicateEmulator(udid);
        // By now duplicateEmulator() has reloaded the registry, so the copy can be selected. A
        // failed duplicate throws before this and leaves the selection where it was.
        MainQueue::sync([&] { needs_.select(copy); });
    });
}

void EmulatorCreationService::requestWipeEmulatorData(const std::string& udid) {
    needs_.runJob([this, udid] { wipeEmulatorData(udid); });
}

void EmulatorCreationService::requestDeleteEmulator(const std::string& udid) {
    needs_.runJob([this, udid] { deleteEmulator(udid); });
}

}  // namespace tolvane
