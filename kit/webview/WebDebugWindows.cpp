// The Web Inspector windows: one per web view of a device, each joined to
// its session; the opening shared by concurrent callers, the window left
// marked disconnected when its session ends, and the session closed with
// its window.
#include "webview/WebDebugWindows.h"

#include <exception>
#include <utility>

#include "devicedata/DeviceFiles.h"
#include "devices/DeviceRecord.h"
#include "foundation/Localization.h"
#include "foundation/MainQueue.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "foundation/Waiter.h"
#include "logging/Log.h"
#include "webview/WebDebugSession.h"
#include "webview/WebViewTarget.h"

namespace tolvane {

RemoteWebInspector::~RemoteWebInspector() = default;

void RemoteWebInspector::close() {
    didClose = nullptr;
    closeWindow();
}

void RemoteWebInspector::messageForBackend(const std::string& message) {
    if (sendToBackend) sendToBackend(message);
}

void RemoteWebInspector::closedByUser() {
    auto taken = std::exchange(didClose, nullptr);
    if (taken) taken();
}

struct WebInspectorWindows::Window {
    std::shared_ptr<RemoteWebInspector> inspector;
    std::string title;
    std::shared_ptr<WebInspectorSession> session;
    std::vector<std::string> pending;  // from the interface before the attach, oldest first
    std::optional<std::string> ended;

    bool live() const { return session && !ended; }
};

std::shared_ptr<WebInspectorWindows> WebInspectorWindows::create(bool presents, Factory factory) {
    return std::shared_ptr<WebInspectorWindows>(new WebInspectorWindows(presents, std::move(factory)));
}

const std::shared_ptr<WebInspectorWindows>& WebInspectorWindows::shared() {
    static const auto windows = create(true);
    return windows;
}

WebInspectorWindows::WebInspectorWindows(bool presents, Factory factory)
    : presents_(presents), factory_(std::move(factory)) {}

void WebInspectorWindows::setFactory(Factory factory) {
    factory_ = std::move(factory);
}

std::string WebInspectorWindows::key(const WebViewTarget& target, const DeviceRecord& device) {
    return device.udid.text() + "|" + target.appID + "|" + std::to_string(target.pageID);
}

bool WebInspectorWindows::isOpen(const WebViewTarget& target, const DeviceRecord& device) const {
    return open_.contains(key(target, device));
}

std::string WebInspectorWindows::platformName(const DeviceRecord& device) {
    if (device.deviceClass == "RealityDevice" ||
        (device.productType && device.productType->starts_with("RealityDevice")))
        return "visionOS";
    return "iOS";
}

std::string WebInspectorWindows::windowTitle(const WebViewTarget& target, const DeviceRecord& device) {
    std::string page;
    if (target.title)
        page = *target.title;
    else if (const auto address = target.address())
        page = *address;
    else
        page = Localization::lookup(LocalizedString("Web view %@", {target.id()}));
    const std::string app = target.appName    ? *target.appName
                            : target.bundleID ? *target.bundleID
                                              : Localization::lookup(LocalizedString("Web View"));
    return page + " \u2014 " + app + " \u2014 " + device.name;
}

void WebInspectorWindows::setOpen(const std::string& key, bool isOpen) {
    const bool changed = isOpen ? open_.insert(key).second : open_.erase(key) > 0;
    if (changed) openChanged.emit();
}

void WebInspectorWindows::open(const WebViewTarget& target, const DeviceRecord& device,
                               std::shared_ptr<DeviceFiles> files) {
    const auto windowKey = key(target, device);
    std::shared_ptr<Waiter<bool>> waiter;
    bool starts = false;
    MainQueue::sync([&] {
        if (const auto found = opening_.find(windowKey); found != opening_.end()) {
            waiter = found->second;
            return;
        }
        if (const auto found = windows_.find(windowKey); found != windows_.end() && found->second->live()) {
            if (presents_) found->second->inspector->show();
            return;
        }
        closeWindow(windowKey);
        waiter = std::make_shared<Waiter<bool>>();
        opening_[windowKey] = waiter;
        starts = true;
    });
    if (!waiter) return;
    if (starts) {
        auto self = shared_from_this();
        Task<>::detached(
            [self, target, device, files, windowKey, waiter] {
                std::exception_ptr failure;
                try {
                    self->openWindow(target, device, files, windowKey);
                } catch (...) {
                    failure = std::current_exception();
                }
                MainQueue::sync([&] {
                    if (const auto found = self->opening_.find(windowKey);
                        found != self->opening_.end() && found->second == waiter)
                        self->opening_.erase(found);
                });
                if (failure)
                    waiter->fail(failure);
                else
                    waiter->resolve(true);
            },
            "tolvane.webinspector.open");
    }
    waiter->wait();
}

void WebInspectorWindows::openWindow(const WebViewTarget& target, const DeviceRecord& device,
                                     const std::shared_ptr<DeviceFiles>& files,
                                     const std::string& windowKey) {
    std::weak_ptr<WebInspectorWindows> weakSelf = shared_from_this();
    std::shared_ptr<Window> window;
    MainQueue::sync([&] {
        RemoteWebInspector::Target described;
        described.kind = target.kind == WebViewTarget::Kind::jsContext       ? 1
                         : target.kind == WebViewTarget::Kind::serviceWorker ? 2
                                                                             : 0;
        described.platform = platformName(device);
        described.productVersion = device.osVersion.value_or("");
        described.simulator = device.isSimulator();
        auto inspector = factory_ ? factory_(described) : nullptr;
        if (!inspector)
            throw TolvaneError::localized(LocalizedString("This computer has no Web Inspector window for %@: read its web views "
                                                          "with list_webviews and inspect_webview_element instead.",
                                                          {device.name}),
                                          ToolErrorCode::unsupported, false);
        window = std::make_shared<Window>();
        window->inspector = inspector;
        window->title = windowTitle(target, device);
        windows_[windowKey] = window;
        std::weak_ptr<Window> weakWindow = window;
        inspector->sendToBackend = [weakWindow](const std::string& message) {
            auto open = weakWindow.lock();
            if (!open || open->ended) return;
            if (open->session)
                open->session->send(message);
            else
                open->pending.push_back(message);
        };
        inspector->didClose = [weakWindow, weakSelf, windowKey] {
            if (auto open = weakWindow.lock()) {
                if (open->session) open->session->close();
                open->ended = "closed";
            }
            MainQueue::post([weakWindow, weakSelf, windowKey] {
                auto self = weakSelf.lock();
                auto open = weakWindow.lock();
                if (!self || !open) return;
                const auto found = self->windows_.find(windowKey);
                if (found == self->windows_.end() || found->second != open) return;
                self->windows_.erase(found);
                self->setOpen(windowKey, false);
            });
        };
    });

    // The session's callbacks keep the inspector alive while they may run.
    const auto frontend = window->inspector;
    std::shared_ptr<WebInspectorSession> session;
    try {
        session = files->openWebInspector(
            target, device,
            [frontend](const std::string& message) {
                MainQueue::post([frontend, message] { frontend->sendToFrontend(message); });
            },
            [weakSelf, frontend, windowKey](const std::optional<std::string>& reason) {
                if (!reason) return;  // closed from this side
                MainQueue::post([weakSelf, frontend, windowKey, reason = *reason] {
                    if (auto self = weakSelf.lock()) self->sessionEnded(windowKey, frontend, reason);
                });
            });
    } catch (...) {
        MainQueue::sync([&] {
            frontend->close();
            if (const auto found = windows_.find(windowKey);
                found != windows_.end() && found->second == window)
                windows_.erase(found);
        });
        throw;
    }

    MainQueue::sync([&] {
        const auto found = windows_.find(windowKey);
        if (found == windows_.end() || found->second != window || window->ended) {
            // The user closed the window meanwhile, or another took its place.
            session->close();
            return;
        }
        window->session = session;
        for (const auto& message : window->pending) session->send(message);
        window->pending.clear();
        frontend->setTitle(window->title);
        if (presents_) frontend->show();
        setOpen(windowKey, true);
        Log::info("web views: Web Inspector opened on " + target.id() + " of " + device.udid.text());
    });
}

void WebInspectorWindows::sessionEnded(const std::string& windowKey,
                                       const std::shared_ptr<RemoteWebInspector>& frontend,
                                       const std::string& reason) {
    const auto found = windows_.find(windowKey);
    if (found == windows_.end() || found->second->inspector != frontend) return;  // an older window's session
    auto& window = *found->second;
    window.ended = reason;
    window.session.reset();
    window.pending.clear();
    setOpen(windowKey, false);
    frontend->setTitle(
        Localization::lookup(LocalizedString("%@ (disconnected: %@)", {window.title, reason})));
    Log::info("web views: Web Inspector session ended: " + reason);
}

void WebInspectorWindows::closeWindow(const std::string& windowKey) {
    const auto found = windows_.find(windowKey);
    if (found == windows_.end()) return;
    const auto window = found->second;
    windows_.erase(found);
    setOpen(windowKey, false);
    window->ended = "closed";
    if (window->session) window->session->close();
    window->inspector->close();
}

void WebInspectorWindows::close(const WebViewTarget& target, const DeviceRecord& device) {
    closeWindow(key(target, device));
}

}  // namespace tolvane
