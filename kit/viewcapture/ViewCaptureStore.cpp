/*
 * Holds the snapshots, running captures, failures and window requests, and emits a signal when one
 * of these changes. A capture goes through begin(), run() and end(): begin() claims the device,
 * run() calls the capture function on the calling thread, and end() gives the claim back whether
 * run() returned or threw. The claim is the device's entry in captures_, which also carries the
 * progress text. A snapshot and its device's udid sit in two maps under the same id and are erased
 * together.
 */
#include "viewcapture/ViewCaptureStore.h"

#include "devices/DeviceRecord.h"
#include "engine/DeviceEngine.h"
#include "foundation/Localization.h"
#include "foundation/MainQueue.h"
#include "logging/Log.h"

namespace tolvane {

// The constructor is private, so std::make_shared can't call it. The store must be owned by a
// shared_ptr, because run() takes a weak pointer to it.
std::shared_ptr<ViewInspectorStore> ViewInspectorStore::create(Capturer capturer) {
    return std::shared_ptr<ViewInspectorStore>(new ViewInspectorStore(std::move(capturer)));
}

const ViewHierarchySnapshot* ViewInspectorStore::snapshot(const Uuid& id) const {
    auto found = snapshots_.find(id);
    return found == snapshots_.end() ? nullptr : &found->second;
}

std::optional<std::string> ViewInspectorStore::deviceUDID(const Uuid& id) const {
    auto found = devices_.find(id);
    if (found == devices_.end()) return std::nullopt;
    return found->second;
}

bool ViewInspectorStore::isCapturing(const std::string& udid) const { return captures_.count(udid) != 0; }

void ViewInspectorStore::release(const Uuid& id) {
    devices_.erase(id);
    if (snapshots_.erase(id)) snapshotsChanged.emit();
}

void ViewInspectorStore::insert(ViewHierarchySnapshot snapshot, const std::optional<std::string>& udid) {
    // The id is copied out first, since the next line moves the snapshot away.
    const auto id = snapshot.id;
    snapshots_.insert_or_assign(id, std::move(snapshot));
    // Written before the signal, so a listener that asks for the snapshot's device finds it.
    if (udid) devices_[id] = *udid;
    snapshotsChanged.emit();
}

void ViewInspectorStore::requestWindow(ViewHierarchySnapshot snapshot, const std::string& udid) {
    // The dropped snapshots go without a signal of their own; insert() emits one for both changes.
    for (const auto& pending : windowRequests_) {
        snapshots_.erase(pending);
        devices_.erase(pending);
    }
    const auto id = snapshot.id;
    insert(std::move(snapshot), udid);
    setWindowRequests({id});
}

std::vector<Uuid> ViewInspectorStore::takeWindowRequests() {
    auto taken = windowRequests_;
    setWindowRequests({});
    return taken;
}

void ViewInspectorStore::dismissFailure(const std::string& udid) {
    // Works on a copy so that setFailures() can compare, and stays silent when the device had no
    // failure.
    auto failures = failures_;
    failures.erase(udid);
    setFailures(std::move(failures));
}

void ViewInspectorStore::setFailures(std::map<std::string, std::string> failures) {
    if (failures == failures_) return;
    failures_ = std::move(failures);
    failuresChanged.emit();
}

void ViewInspectorStore::setWindowRequests(std::vector<Uuid> requests) {
    if (requests == windowRequests_) return;
    windowRequests_ = std::move(requests);
    windowRequestsChanged.emit();
}

// The test and the claim happen in one step on the main thread, so of two captures started for the
// same device one gets true and the other false. A claim also clears the device's last failure.
bool ViewInspectorStore::begin(const std::string& udid) {
    if (captures_.count(udid)) return false;
    captures_[udid] = Capture{Localization::lookup("Starting…"), Clock::shared()->now()};
    capturesChanged.emit();
    dismissFailure(udid);
    return true;
}

void ViewInspectorStore::end(const std::string& udid) {
    if (captures_.erase(udid)) capturesChanged.emit();
}

ViewHierarchySnapshot ViewInspectorStore::run(DeviceEngine& engine, const std::string& udid, bool pictures) {
    // Reports reach the store through the main loop, and only while this
    // device's capture is still the one running.
    std::weak_ptr<ViewInspectorStore> weak = weak_from_this();
    auto progress = [weak, udid](const std::string& text) {
        // A report may run after the capture or the store is gone, so it carries copies and a weak
        // pointer. A text equal to the present status emits nothing.
        MainQueue::post([weak, udid, text] {
            auto store = weak.lock();
            if (!store) return;
            auto found = store->captures_.find(udid);
            if (found == store->captures_.end() || found->second.status == text) return;
            found->second.status = text;
            store->capturesChanged.emit();
        });
    };
    return capturer_(engine, pictures, progress);
}

std::optional<Uuid> ViewInspectorStore::capture(DeviceEngine& engine, const std::optional<Uuid>& replacing,
                                                bool keepingID) {
    const auto device = engine.device();
    bool started = false;
    MainQueue::sync([&] { started = begin(device.udid.text()); });
    if (!started) return std::nullopt;

    std::optional<ViewHierarchySnapshot> result;
    std::optional<Uuid> stored;
    std::string failure;
    try {
        result = run(engine, device.udid.text(), true);
    } catch (const std::exception& error) {
        failure = displayDescription(error);
    }
    // The outcome is recorded and the claim given back in one main-thread step, so other work
    // there can't find the device free with the outcome still missing. `result` is empty exactly
    // when run() threw.
    MainQueue::sync([&] {
        if (result) {
            bool keep = true;
            if (replacing) {
                if (!snapshots_.count(*replacing)) {
                    keep = false;  // its window closed meanwhile
                } else {
                    // Must come before insert(): with keepingID both use the same id, and the
                    // reverse order would erase the new snapshot.
                    release(*replacing);
                    if (keepingID) result->id = *replacing;
                }
            }
            if (keep) {
                stored = result->id;
                insert(std::move(*result), device.udid.text());
            }
        } else {
            auto failures = failures_;
            failures[device.udid.text()] = failure;
            setFailures(std::move(failures));
            Log::error("View hierarchy of " + device.name + ": " + failure);
        }
        end(device.udid.text());
    });
    return stored;
}

// Shares the claim with capture(), so either one blocks the other on the same device. It stores
// neither the snapshot nor a failure, though begin() still clears an earlier failure.
ViewHierarchySnapshot ViewInspectorStore::captureForAgent(DeviceEngine& engine, bool pictures) {
    const auto device = engine.device();
    bool started = false;
    MainQueue::sync([&] { started = begin(device.udid.text()); });
    if (!started) throw Busy(device.name);
    try {
        auto snapshot = run(engine, device.udid.text(), pictures);
        MainQueue::sync([&] { end(device.udid.text()); });
        return snapshot;
    } catch (...) {
        // Without this the entry would stay in captures_, and later captures of the device would
        // be refused.
        MainQueue::sync([&] { end(device.udid.text()); });
        throw;
    }
}

}  // namespace tolvane
