#pragma once
// The device-data service: reads vitals and files off devices.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "devicedata/DeviceVitals.h"

namespace tolvane {

struct DeviceRecord;
class TolvaneError;
struct WebViewListing;
struct WebViewValue;

class DeviceFiles {
public:
    virtual ~DeviceFiles() = default;

    // The device's battery and storage, read from the device itself: no
    // mirror is needed. Default: refuses, having read nothing.
    virtual DeviceVitals vitals(const DeviceRecord& device);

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
};

}  // namespace tolvane
