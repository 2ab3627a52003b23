// Web Inspector sessions: the "webview_inspect" task that attaches the
// inspector to a page, its messages both ways, and the one way its opening
// ends (attached, failed, finished early, timed out or given up).
#include "webview/WebDebugSession.h"

#include <chrono>
#include <exception>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "devicedata/DeviceFiles.h"
#include "devices/DeviceRecord.h"
#include "devices/NativeTransport.h"
#include "foundation/DispatchQueue.h"
#include "foundation/Localization.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "foundation/UserDefaults.h"
#include "foundation/Waiter.h"
#include "webview/WebViewListing.h"
#include "webview/WebViewTarget.h"

namespace tolvane {

namespace {

using json = nlohmann::json;

// How long the inspector may take to attach before the opening gives up.
constexpr std::chrono::seconds inspectorAttachTimeout{120};

}  // namespace

WebInspectorSession::WebInspectorSession(std::uint64_t id, std::string udid, DeviceTaskRunner runner,
                                         std::function<std::uint64_t()> nextID)
    : id_(id), udid_(std::move(udid)), runner_(std::move(runner)), nextID_(std::move(nextID)) {}

void WebInspectorSession::send(const std::string& message) const {
    std::string text;
    try {
        text = json{{"op", "webview_inspect_send"}, {"session", id_}, {"message", message}}.dump();
    } catch (const std::exception&) {
        return;  // a message that isn't valid text can't be relayed
    }
    if (!runner_.start || !nextID_) return;
    runner_.start(udid_, nextID_(), text, [](const DeviceTaskEvent&) {});
}

void WebInspectorSession::close() const {
    if (runner_.cancel) runner_.cancel(id_);
}

std::shared_ptr<WebInspectorSession> DeviceFiles::openWebInspector(
    const WebViewTarget& target, const DeviceRecord& device,
    std::function<void(const std::string&)> onMessage,
    std::function<void(const std::optional<std::string>&)> onEnd) {
    auto request = webViewRequest("webview_inspect", device);
    request["app"] = target.appID;
    request["page"] = target.pageID;
    request["transport"] =
        static_cast<int>(nativeTransport(device, preferredNativeTransport(*UserDefaults::standard())));
    const auto text = request.dump();

    const auto id = takeTaskID();
    const auto runner = taskRunner();
    // The session shares the service's runner and counter, so it may outlive
    // this call (and the service object).
    auto session = std::make_shared<WebInspectorSession>(id, device.udid.text(), runner, taskIDs());

    const auto cancel = runner.cancel;
    auto cancellation = this_task::onCancel([cancel, id] { cancel(id); });
    if (this_task::isCancelled()) throw CancellationError();

    // Exactly one of attach, time-out, an early finish or failure, and a
    // refused start resolves the opening.
    Waiter<std::shared_ptr<WebInspectorSession>> opened;
    const auto webView = target.id();
    const auto name = device.name;
    DeviceTaskHandler handler = [opened, session, onMessage, onEnd, webView,
                                 device](const DeviceTaskEvent& event) {
        switch (event.kind) {
            case DeviceTaskEvent::Kind::progress: {
                const auto& payload = event.object;
                if (payload.contains("attached") && payload["attached"].is_boolean() &&
                    payload["attached"].get<bool>())
                    opened.resolve(session);
                if (payload.contains("message") && payload["message"].is_string() && onMessage)
                    onMessage(payload["message"].get<std::string>());
                break;
            }
            case DeviceTaskEvent::Kind::done: {
                const auto& payload = event.object;
                const auto error = payload.contains("error") && payload["error"].is_object()
                                       ? DeviceFiles::webViewFailure(payload["error"], webView, device)
                                       : TolvaneError::localized(LocalizedString(
                                             "Web view %@ on %@ closed before the Web Inspector opened.",
                                             {webView, device.name}));
                if (opened.fail(std::make_exception_ptr(error))) break;
                if (!onEnd) break;
                if (payload.contains("ended") && payload["ended"].is_string())
                    onEnd(payload["ended"].get<std::string>());
                else
                    onEnd(Localization::lookup(LocalizedString("the session ended")));
                break;
            }
            case DeviceTaskEvent::Kind::failed: {
                const auto& message = event.message;
                std::exception_ptr error;
                if (!device.isSimulator() && message.starts_with("webinspectord hung up before answering"))
                    error = std::make_exception_ptr(WebInspectorOff(device.name));
                else if (event.saysCancelled())
                    error = DeviceTaskEvent::cancellation();
                else
                    error = std::make_exception_ptr(TolvaneError(message));
                if (opened.fail(error)) break;
                if (!onEnd) break;
                onEnd(event.saysCancelled() ? std::nullopt : std::optional<std::string>(message));
                break;
            }
        }
    };
    if (!runner.start || !runner.start(device.udid.text(), id, text, std::move(handler)))
        opened.fail(
            std::make_exception_ptr(TolvaneError::localized(LocalizedString("Couldn't reach %@", {name}))));
    else
        DispatchQueue::global().asyncAfter(inspectorAttachTimeout, [opened, cancel, id, name] {
            const auto late = TolvaneError::localized(
                LocalizedString("The Web Inspector didn't open on %@ in time.", {name}));
            if (opened.fail(std::make_exception_ptr(late)) && cancel) cancel(id);
        });
    auto result = opened.waitThroughCancellation();
    cancellation.reset();
    return result;
}

}  // namespace tolvane
