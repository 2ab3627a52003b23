#pragma once
// The app's Web Inspector windows: at most one per web view of a device.
// Opening one starts a Web Inspector session with the device, joins it to
// an inspector window so that protocol messages flow both ways, titles the
// window and shows it; asking again brings the window forward, or waits for
// the opening under way. A session that ends by itself leaves its window
// marked as disconnected; closing the window closes its session.
//
// The windows themselves are the app's (RemoteWebInspector, made by the
// factory the app sets); without one, opening is refused as unsupported.
// State lives on the main thread; open() blocks, off the main thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/Signal.h"

namespace tolvane {

class DeviceFiles;
class WebInspectorSession;
struct DeviceRecord;
struct WebViewTarget;
template <class T>
class Waiter;

// The inspector interface's half of a Web Inspector window: it shows what
// the page sends and says what should be sent to the page. Main thread only.
class RemoteWebInspector {
  public:
    // What the inspector is told about its target: kind 0 a web page, 1 a
    // JavaScript context, 2 a service worker.
    struct Target {
        int kind = 0;
        std::string platform;        // "iOS" or "visionOS"
        std::string productVersion;  // the device's system version, or empty
        std::string buildVersion;
        bool simulator = false;
    };

    virtual ~RemoteWebInspector();

    // One message from the page, to the inspector interface.
    virtual void sendToFrontend(const std::string& message) = 0;
    // Shows the window, in front of every other, and activates the app.
    virtual void show() = 0;
    virtual void setTitle(const std::string& title) = 0;
    // Closes the window without reporting it through didClose.
    void close();

    // Called with each message the interface wants sent to the page;
    // unset: the message is dropped.
    std::function<void(const std::string&)> sendToBackend;
    // Called once when the user closes the window.
    std::function<void()> didClose;

  protected:
    // For the window: the interface has a message for the page, and the
    // user closed it (reported once, and never after close()).
    void messageForBackend(const std::string& message);
    void closedByUser();
    virtual void closeWindow() = 0;
};

class WebInspectorWindows : public std::enable_shared_from_this<WebInspectorWindows> {
  public:
    using Factory = std::function<std::shared_ptr<RemoteWebInspector>(const RemoteWebInspector::Target&)>;

    // `presents` false: windows and sessions exist but are never shown.
    static std::shared_ptr<WebInspectorWindows> create(bool presents, Factory factory = {});
    // The app's, presenting; its factory is set by the app's windows.
    static const std::shared_ptr<WebInspectorWindows>& shared();

    // Main thread.
    void setFactory(Factory factory);
    bool isAvailable() const { return static_cast<bool>(factory_); }
    // "<udid>|<app id as listed>|<page>".
    static std::string key(const WebViewTarget& target, const DeviceRecord& device);
    // Keys whose window has a live session.
    const std::set<std::string>& open() const { return open_; }
    bool isOpen(const WebViewTarget& target, const DeviceRecord& device) const;
    // Told after every change of open().
    Signal<> openChanged;

    // Opens or brings forward the window of the web view; blocks until it
    // is open (off the main thread). Concurrent calls for one web view share
    // one opening and its outcome; a caller that stops waiting doesn't stop it.
    void open(const WebViewTarget& target, const DeviceRecord& device, std::shared_ptr<DeviceFiles> files);
    // Main thread: closes the web view's window, if any, and its session.
    void close(const WebViewTarget& target, const DeviceRecord& device);

    // "page — app — device", the app being the app name, else its bundle
    // id, else "Web View"; the page its title, else its address, else
    // "Web view <id>".
    static std::string windowTitle(const WebViewTarget& target, const DeviceRecord& device);
    // "visionOS" for a Vision Pro, else "iOS".
    static std::string platformName(const DeviceRecord& device);

  private:
    struct Window;
    explicit WebInspectorWindows(bool presents, Factory factory);
    void openWindow(const WebViewTarget& target, const DeviceRecord& device,
                    const std::shared_ptr<DeviceFiles>& files, const std::string& key);
    void sessionEnded(const std::string& key, const std::shared_ptr<RemoteWebInspector>& frontend,
                      const std::string& reason);
    void closeWindow(const std::string& key);
    void setOpen(const std::string& key, bool isOpen);

    const bool presents_;
    Factory factory_;
    std::map<std::string, std::shared_ptr<Window>> windows_;
    std::map<std::string, std::shared_ptr<Waiter<bool>>> opening_;
    std::set<std::string> open_;
};

}  // namespace tolvane
