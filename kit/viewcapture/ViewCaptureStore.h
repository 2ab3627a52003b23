#pragma once
// Where the app keeps view tree snapshots for its 3D view windows, and
// tracks per device the capture that runs and the last one that failed. Its
// state lives on the main thread: the capture operations are called off it
// and switch to it for every change, and the capture function runs on the
// calling thread meanwhile, so the main loop stays free and other devices
// can be captured at the same time.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/Signal.h"
#include "foundation/Uuid.h"
#include "viewhierarchy/ViewHierarchySnapshot.h"

namespace tolvane {

class DeviceEngine;

class ViewInspectorStore : public std::enable_shared_from_this<ViewInspectorStore> {
public:
    struct Capture {
        std::string status;  // the latest progress text
        Clock::WallTime started;
        bool operator==(const Capture&) const = default;
    };
    // A capture of a device that is being captured already.
    using Busy = ViewInspectorBusy;
    // The capture flow: engine, pictures wanted, progress texts (any thread).
    using Capturer = std::function<ViewHierarchySnapshot(DeviceEngine&, bool,
                                                         const std::function<void(const std::string&)>&)>;

    static std::shared_ptr<ViewInspectorStore> create(Capturer capturer);

    // Main thread only.
    const std::map<Uuid, ViewHierarchySnapshot>& snapshots() const { return snapshots_; }
    const std::map<std::string, Capture>& captures() const { return captures_; }
    const std::map<std::string, std::string>& failures() const { return failures_; }
    const std::vector<Uuid>& windowRequests() const { return windowRequests_; }
    const ViewHierarchySnapshot* snapshot(const Uuid& id) const;
    std::optional<std::string> deviceUDID(const Uuid& id) const;
    bool isCapturing(const std::string& udid) const;
    void release(const Uuid& id);
    void insert(ViewHierarchySnapshot snapshot, const std::optional<std::string>& udid);
    // Stores the snapshot as the one window to open; an earlier request not
    // taken yet is dropped with its snapshot.
    void requestWindow(ViewHierarchySnapshot snapshot, const std::string& udid);
    std::vector<Uuid> takeWindowRequests();
    void dismissFailure(const std::string& udid);

    // Off the main thread; block until the capture ends. The window capture
    // stores the snapshot (under the replaced one's id when keepingID) or
    // records the failure, and does nothing while the device is being
    // captured; it answers the stored snapshot's id, none when it stored
    // none. The agent capture hands the snapshot back, throws the
    // capture's error, or Busy.
    std::optional<Uuid> capture(DeviceEngine& engine, const std::optional<Uuid>& replacing = std::nullopt,
                                bool keepingID = false);
    ViewHierarchySnapshot captureForAgent(DeviceEngine& engine, bool pictures);

    // Told after each change of the observed state (not of devices).
    Signal<> snapshotsChanged;
    Signal<> capturesChanged;
    Signal<> failuresChanged;
    Signal<> windowRequestsChanged;

private:
    explicit ViewInspectorStore(Capturer capturer) : capturer_(std::move(capturer)) {}
    // On the main thread: claims the device; false when it is taken.
    bool begin(const std::string& udid);
    void end(const std::string& udid);
    ViewHierarchySnapshot run(DeviceEngine& engine, const std::string& udid, bool pictures);
    void setFailures(std::map<std::string, std::string> failures);
    void setWindowRequests(std::vector<Uuid> requests);

    Capturer capturer_;
    std::map<Uuid, ViewHierarchySnapshot> snapshots_;
    std::map<std::string, Capture> captures_;
    std::map<std::string, std::string> failures_;
    std::map<Uuid, std::string> devices_;
    std::vector<Uuid> windowRequests_;
};

}  // namespace tolvane
