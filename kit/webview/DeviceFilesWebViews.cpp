// The web view operations of DeviceFiles: requests for the web view tasks,
// the listing and script evaluation, and how their failures read.
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "devicedata/DeviceFiles.h"
#include "devicedata/DeviceTaskRunner.h"
#include "devices/DeviceRecord.h"
#include "foundation/JsonMembers.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "simulator/Simctl.h"
#include "webview/WebViewListing.h"

namespace tolvane {

namespace {

using json = nlohmann::json;


}  // namespace

WebInspectorOff::WebInspectorOff(std::string device)
    : device_(std::move(device)),
      message_("Web Inspector is off on " + device_ +
               ": turn it on in Settings \u203a Apps \u203a Safari \u203a Advanced \u203a Web Inspector (off by "
               "default), with the device unlocked, then try again.") {}

std::optional<std::string> DeviceFiles::simulatorWebInspectorSocket(const std::string& udid) {
    const auto output = Simctl::run({"getenv", udid, "RWI_LISTEN_SOCKET"}, 15);
    auto path = text::trimmed(output.stdoutText());
    if (path.empty()) return std::nullopt;
    return path;
}

json DeviceFiles::webViewRequest(const std::string& task, const DeviceRecord& device) {
    if (device.isAndroid())
        throw TolvaneError::localized(
            "Inspecting web views works on iPhones, iPads and their simulators; Android's WebViews aren't supported "
            "yet.",
            ToolErrorCode::unsupported, false);
    if (device.isWatch() || device.isTV())
        throw TolvaneError::localized(
            LocalizedString("%@ has no web views to inspect: WebKit's web views are on iPhone, iPad and Apple "
                            "Vision Pro.",
                            {device.isWatch() ? "Apple Watch" : "Apple TV"}),
            ToolErrorCode::unsupported, false);
    if (!device.isSimulator()) return {{"op", task}};
    if (!device.isConnected())
        throw TolvaneError(device.name + " is shut down: start it (start_simulator) to inspect its web views.",
                           ToolErrorCode::deviceNotReady, false);
    const auto path = webInspectorSocket ? webInspectorSocket(device.udid.text())
                                         : simulatorWebInspectorSocket(device.udid.text());
    if (!path || path->empty())
        throw TolvaneError::localized(
            LocalizedString("%@ has no web inspector running (its simulator didn't say where it is).", {device.name}),
            ToolErrorCode::unsupported, false);
    return {{"op", task}, {"socket", *path}};
}

json DeviceFiles::runWebViewTask(const json& request, const DeviceRecord& device, double timeout) {
    try {
        // The bridge's web-inspector holder serves both: a simulator's daemon
        // through the request's "socket", a real device's through its UDID.
        return runTask(device, request, timeout).json;
    } catch (const TolvaneError& error) {
        if (!device.isSimulator() && error.message().starts_with("webinspectord hung up before answering"))
            throw WebInspectorOff(device.name);
        throw;
    }
}

WebViewListing DeviceFiles::webViews(const DeviceRecord& device) {
    const auto answer = runWebViewTask(webViewRequest("webview_list", device), device, 120);
    std::map<std::string, json> apps;
    if (answer.contains("apps") && answer["apps"].is_array())
        for (const auto& app : answer["apps"])
            if (auto id = jsonmember::text(app, "id")) apps[*id] = app;
    const json indexed(apps);
    WebViewListing listing;
    if (answer.contains("silent") && answer["silent"].is_array())
        for (const auto& id : answer["silent"]) {
            if (!id.is_string()) continue;
            WebViewListing::App app{id.get<std::string>(), std::nullopt, std::nullopt};
            if (const auto found = apps.find(app.appID); found != apps.end()) {
                app.name = jsonmember::filledText(found->second, "name");
                app.bundleID = jsonmember::filledText(found->second, "bundle_id");
            }
            listing.notAnswering.push_back(std::move(app));
        }
    if (answer.contains("pages") && answer["pages"].is_array())
        for (const auto& page : answer["pages"])
            if (auto target = WebViewTarget::fromPage(page, indexed)) listing.targets.push_back(std::move(*target));
    return listing;
}

WebViewValue DeviceFiles::evaluate(const std::string& expression, const std::string& appID, std::int64_t pageID,
                                   const DeviceRecord& device, double timeout) {
    auto request = webViewRequest("webview_evaluate", device);
    request["app"] = appID;
    request["page"] = pageID;
    request["expression"] = expression;
    request["timeout"] = timeout;
    const auto answer = runWebViewTask(request, device, timeout + 120);
    if (answer.contains("error") && answer["error"].is_object())
        throw webViewFailure(answer["error"], WebViewTarget::id(appID, pageID), device);
    WebViewValue value;
    if (auto type = jsonmember::text(answer, "type")) value.type = *type;
    if (answer.contains("value")) value.value = answer["value"];
    if (auto description = jsonmember::text(answer, "description")) value.description = *description;
    value.thrown = jsonmember::flag(answer, "thrown").value_or(false);
    return value;
}

TolvaneError DeviceFiles::webViewFailure(const json& error, const std::string& webView, const DeviceRecord& device) {
    const auto reason = jsonmember::text(error, "message").value_or("the web view didn't run the script");
    const auto code = jsonmember::text(error, "code").value_or("");
    if (code == "gone")
        return TolvaneError::localized(
            LocalizedString("Web view %@ isn't on %@ any more: %@.", {webView, device.name, reason}),
            ToolErrorCode::webViewGone, false);
    const LocalizedString text("Web view %@ on %@: %@.", {webView, device.name, reason});
    if (code == "busy" || code == "silent") return TolvaneError::localized(text, ToolErrorCode::webViewBusy, false);
    return TolvaneError::localized(text);
}

}  // namespace tolvane
