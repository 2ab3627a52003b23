#pragma once
// The device-data service: reads reports, vitals, logs and app data off
// devices. This base keeps what every kind of device shares (the cache
// folder, the kept log captures, the device tasks) and serves real Apple
// devices, each operation one task of the native bridge; subclasses serve
// simulators and Android devices and hand every other device to it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "devicedata/AppFiles.h"
#include "devicedata/DeviceLog.h"
#include "devicedata/DeviceReport.h"
#include "devicedata/DeviceVitals.h"
#include "foundation/Lock.h"

namespace tolvane {

struct AgentText;
struct DeviceRecord;
struct DeviceTaskRunner;
struct DeviceTaskResult;
struct TransferProgress;
class TolvaneError;
class WebInspectorSession;
struct WebViewListing;
struct WebViewTarget;
struct WebViewValue;

class DeviceFiles {
public:
    // The cache folder: `cache`, else the user's caches + "Tolvane/DeviceFiles".
    // Device tasks go through the bridge unless another runner is given.
    explicit DeviceFiles(std::optional<std::filesystem::path> cache = std::nullopt);
    DeviceFiles(std::optional<std::filesystem::path> cache, DeviceTaskRunner runner);
    virtual ~DeviceFiles();

    const std::filesystem::path& cache() const { return cache_; }

    // The adb serial an Android device is reached through now: a running
    // emulator's, else the phone's active link's, and only while the record
    // says it is connected. Otherwise refused: a phone with
    // notReadyMessage, anything else with "Start <name> first.".
    static std::string adbSerial(const DeviceRecord& device);
    // Why an Android phone can't be used yet: still connecting, or the
    // issue that keeps it from being used and how to resolve it.
    static std::string notReadyMessage(const DeviceRecord& device);
    // The container operations' answer for Android devices.
    static const AgentText& androidContainersUnsupported();

    // Runs one device task on a real device: the request ({"op", its keys})
    // with "transport" added, ended by the task's answer, its failure, the
    // time-out ("<op> timed out on <name>") or the caller's cancellation.
    // onProgress gets each progress event on the bridge's thread, also after
    // the call returned, until the task's last event: it may capture
    // nothing the caller owns by reference.
    DeviceTaskResult runTask(const DeviceRecord& device, const nlohmann::json& request, double timeout,
                             std::function<void(const nlohmann::json&)> onProgress = {});

    // The device's battery and storage, read from the device itself: no
    // mirror is needed. Default: refuses, having read nothing.
    virtual DeviceVitals vitals(const DeviceRecord& device);
    // The PNG file of each app's icon in the device's "Icons" folder; the
    // ones not there yet are fetched from the device, except on Android,
    // whose apps' icons are never fetched. Apps without an icon are left out.
    std::map<std::string, std::filesystem::path> icons(const std::vector<std::string>& bundleIDs,
                                                       const DeviceRecord& device);

    // The name of an app's icon file: "<bundle id>.png" with every character
    // but letters, digits, ".", "-" and "_" replaced by "_", so that no
    // identifier names a file outside the folder.
    static std::string iconFileName(std::string_view bundleID);

    // Web view inspection; defined with the web view area (webview/), which
    // its callers stand on.
    //
    // The path of a simulator's web inspector socket, or none; unset means
    // simulatorWebInspectorSocket.
    std::function<std::optional<std::string>(const std::string& udid)> webInspectorSocket;
    // The RWI_LISTEN_SOCKET that simctl getenv gives for the simulator.
    static std::optional<std::string> simulatorWebInspectorSocket(const std::string& udid);
    // The inspectable web views of an iPhone, iPad or simulator.
    WebViewListing webViews(const DeviceRecord& device);
    // Runs a JavaScript expression in a page of the app (its "PID:<n>" or
    // other id) with a time-out in seconds.
    WebViewValue evaluate(const std::string& expression, const std::string& appID, std::int64_t pageID,
                          const DeviceRecord& device, double timeout);
    // The request of a web view task for the device ({"op"}, and "socket"
    // for a simulator); refuses devices without inspectable web views.
    nlohmann::json webViewRequest(const std::string& task, const DeviceRecord& device);
    // The task's answer.
    nlohmann::json runWebViewTask(const nlohmann::json& request, const DeviceRecord& device, double timeout);
    // The error of an answer's "error" object about the page.
    static TolvaneError webViewFailure(const nlohmann::json& error, const std::string& webView,
                                       const DeviceRecord& device);
    // Opens a Web Inspector session on the page: blocks until the inspector
    // is attached (the session), or fails. The handlers get the page's
    // messages and the session's end (none after it was closed from this
    // side) on the bridge's thread, from the start on.
    std::shared_ptr<WebInspectorSession> openWebInspector(
        const WebViewTarget& target, const DeviceRecord& device,
        std::function<void(const std::string&)> onMessage,
        std::function<void(const std::optional<std::string>&)> onEnd);
    // The runner of the device tasks, the next free task id, and a way to
    // take ids that stays valid after this object is gone.
    const DeviceTaskRunner& taskRunner() const;
    std::uint64_t takeTaskID();
    std::function<std::uint64_t()> taskIDs() const;

    // Reports: every crash, spin, log and diagnostic report, newest first;
    // one report's bytes; deleting reports (an empty list does nothing).
    virtual std::vector<DeviceReport> reports(const DeviceRecord& device, bool flush);
    virtual std::vector<std::uint8_t> contents(const DeviceReport& report, const DeviceRecord& device);
    virtual void deleteReports(const std::vector<DeviceReport>& reports, const DeviceRecord& device);
    // A report as a file on this computer. Default: a copy of its contents
    // in the device's "Reports" folder of the cache, reused while its size
    // is the listed one (above 0).
    virtual std::filesystem::path download(const DeviceReport& report, const DeviceRecord& device);
    // The name of a report's copy: the path's pieces joined by blanks when
    // it has more than one, else the report's name, cut and joined the same
    // way; a name that is still no file name of its own ("", ".", "..", a
    // NUL) is encoded.
    static std::string localReportName(const DeviceReport& report);

    // "yyyy-MM-dd HH:mm:ss" in local time, the form of dates in answers.
    static std::string localTimestamp(std::chrono::system_clock::time_point date);
    // "<bundle id> yyyy-MM-dd HH:mm.ss.SSS.xcappdata", local time.
    static std::string containerName(const std::string& bundleID, std::chrono::system_clock::time_point date);
    // Writes the app's container as an .xcappdata package at `package`:
    // staged under a hidden name beside it, and put in place of what is
    // there only once complete. `progress` (any thread; capture by value)
    // gets a real device's transfer progress.
    void downloadContainer(const std::string& bundleID, const DeviceRecord& device,
                           const std::filesystem::path& package,
                           const std::function<void(const TransferProgress&)>& progress = {});
    // The same into `folder`, named by containerName at the call's start;
    // the package written.
    std::filesystem::path downloadContainerInto(const std::string& bundleID, const DeviceRecord& device,
                                                const std::filesystem::path& folder,
                                                const std::function<void(const TransferProgress&)>& progress = {});
    // Replaces the app's container with a package's "AppData", or a folder's
    // "AppData", or a folder holding Documents, Library or tmp.
    void replaceContainer(const std::string& bundleID, const DeviceRecord& device, const std::filesystem::path& source,
                          const std::function<void(const TransferProgress&)>& progress = {});
    // The folder whose content becomes the container; refuses a source
    // that is none of the three.
    static std::filesystem::path containerSource(const std::filesystem::path& source);
    // The entries of a folder in the app's container.
    virtual std::vector<AppFileEntry> appFiles(const std::string& bundleID, const std::string& path,
                                               const DeviceRecord& device);
    // Copies a file of the container to `destination`, which must not exist
    // yet; the bytes copied.
    virtual std::int64_t downloadAppFile(const std::string& bundleID, const std::string& path,
                                         const DeviceRecord& device, const std::filesystem::path& destination);
    // Puts a file of this computer at the path in the container, replacing a
    // file there; the bytes copied.
    virtual std::int64_t uploadAppFile(const std::filesystem::path& source, const std::string& bundleID,
                                       const std::string& path, const DeviceRecord& device);

    // Logs. A capture that isn't registered anywhere: the caller owns it.
    virtual std::shared_ptr<DeviceLogCapture> beginLogCapture(const DeviceRecord& device,
                                                              const DeviceLogRequest& request);
    // Begins a capture and keeps it as the device's one capture, replacing
    // the one running; the replaced capture's start.
    std::optional<std::chrono::system_clock::time_point> startLog(const DeviceRecord& device,
                                                                  const DeviceLogRequest& request);
    // Takes the device's kept capture out, under the captures' lock.
    std::shared_ptr<DeviceLogCapture> takeLogCapture(const std::string& udid);
    // A fixed window: what the device logs in the next `seconds`, filtered,
    // the newest `limit` lines. A cancelled wait ends a real device's
    // follower before the cancellation passes on.
    DeviceLogResult readLog(const DeviceRecord& device, double seconds, const DeviceLogFilter& filter,
                            std::int64_t limit);
    // What the device logged since the capture began, filtered, the newest
    // `limit` lines.
    DeviceLogResult readCapturedLog(const DeviceLogCapture& capture, const DeviceRecord& device,
                                    const DeviceLogFilter& filter, std::int64_t limit);

    // The folder of a device in the cache: named by its UDID when that is a
    // plain name (letters, digits, '-', '_'), else by its encoding, so that
    // whatever a device calls itself its files stay inside the cache.
    std::filesystem::path deviceCache(const DeviceRecord& device) const;

protected:
    // Fetches the icons of apps that have no file in `folder` yet, writing
    // them there; the files written. Default: refuses, having read nothing.
    virtual std::map<std::string, std::filesystem::path> fetchIcons(const std::vector<std::string>& bundleIDs,
                                                                    const DeviceRecord& device,
                                                                    const std::filesystem::path& folder);
    // The clean path of a file to download (the container's root refused),
    // with the destination's folder made.
    static std::string fileToDownload(const std::string& path, const std::filesystem::path& destination);
    // The clean path a file is uploaded to (the container's root refused).
    static std::string fileToUpload(const std::string& path);
    // A hidden name beside `target`, unique to this call, so that an
    // unfinished copy never looks like a finished one.
    static std::filesystem::path stagingBeside(const std::filesystem::path& target, const std::string& suffix);
    // The lines logged since the capture began, oldest first.
    virtual std::vector<DeviceLogLine> capturedLines(const DeviceLogCapture& capture, const DeviceRecord& device,
                                                     const DeviceLogFilter& filter);
    // Copies the app's container into the staged package's "AppData"
    // folder; a real device's through its task.
    virtual void copyContainer(const std::string& bundleID, const DeviceRecord& device,
                               const std::filesystem::path& appData,
                               const std::function<void(const TransferProgress&)>& progress);
    // Puts the resolved source's content in place of the app's container.
    virtual void putContainer(const std::string& bundleID, const DeviceRecord& device,
                              const std::filesystem::path& content,
                              const std::function<void(const TransferProgress&)>& progress);

private:
    struct Tasks;
    // The body of a real device's log follower: relays the system log into
    // the capture in passes, until cancelled, the hour is over, a pass
    // fails (its failure kept) or the service is gone.
    static void followSyslog(const std::weak_ptr<Tasks>& tasks, const std::shared_ptr<DeviceLogCapture>& capture,
                             const DeviceRecord& device, const std::shared_ptr<Protected<bool>>& receiving);

    std::shared_ptr<Tasks> tasks_;
    std::filesystem::path cache_;
    // Real devices: report path → its header as last listed, per device.
    Protected<std::map<std::string, std::map<std::string, std::optional<DeviceReport::Header>>>> headers_;
    Protected<std::map<std::string, std::shared_ptr<DeviceLogCapture>>> logCaptures_;
};

}  // namespace tolvane
