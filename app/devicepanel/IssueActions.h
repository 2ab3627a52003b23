#pragma once
// The buttons that fix a device's issue, at the foot of the issue view and
// in the attention banner over a mirror: one or two per kind of issue
// (reconnect, remove, check for updates, restart adb, pair an Apple TV,
// reveal Developer Mode, get Xcode, Android's guide, Device Hub, Android's
// tools), and the text that the actions which report back leave under them.
// Every action goes through the app model, the updater or the desktop.
//
// Its own state (a reveal running, the text under the buttons) lives as long
// as the view: whoever shows it builds a new one for another device or issue
// (see identity()).
//
//   auto* actions = new IssueActions({model}, device, issue, IssueActions::ControlSize::large);
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/MainQueueBridge.h"
#include "devices/DeviceIssue.h"
#include "devices/DeviceRecord.h"

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace tolvane {

class AndroidToolsButton;
class AppModel;
class Updater;

class IssueActions : public QWidget {
    Q_OBJECT
  public:
    // What the actions reach besides the app model: the windows' shared
    // update controller and the desktop.
    struct Environment {
        // None: "Check for Updates…" stays disabled.
        std::shared_ptr<Updater> updater;
        // Opens an address with the desktop; none: QDesktopServices.
        std::function<void(const QUrl&)> openURL;
        // The desktop entry of an installed application by its id, none when
        // it isn't installed; none: the XDG applications folders are looked in.
        std::function<std::optional<QString>(const QString& id)> findApplication;
        // Starts the application of a desktop entry; none: `gio launch`.
        std::function<void(const QString& entry)> openApplication;
    };
    // The environment every window shares, set by the app's shell; views
    // built without one take it.
    static void setEnvironment(Environment environment);
    static const Environment& environment();

    enum class ControlSize { small, large };

    // What the actions act through: the app model, in the environment
    // every window shares unless given another.
    struct Needs {
        std::shared_ptr<AppModel> model;
        Environment environment = IssueActions::environment();
    };

    IssueActions(Needs needs, DeviceRecord device, DeviceIssue issue, ControlSize size = ControlSize::large,
                 QWidget* parent = nullptr);
    ~IssueActions() override;

    // The view's identity: the device's UDID, a blank and the issue's
    // textual form. A new identity is a new view with fresh state.
    static QString identity(const DeviceRecord& device, const DeviceIssue& issue);
    // The issue's textual form: its case and payload.
    static QString describe(const DeviceIssue& issue);

    // Where "Download Xcode" goes: Xcode's page on Apple's website, which a
    // browser on any desktop opens; made once.
    static const QUrl& xcodeStoreURL();
    // The id of the application that pairs watches.
    static constexpr const char* deviceHubID = "com.apple.dt.Devices";

    const DeviceRecord& device() const { return device_; }
    const DeviceIssue& issue() const { return issue_; }
    // The buttons, left to right (the Android tools button is not among them).
    const std::vector<QPushButton*>& buttons() const { return buttons_; }
    AndroidToolsButton* androidToolsButton() const { return androidTools_; }
    // The text under the buttons; hidden while there is none.
    QLabel* resultText() const { return result_; }
    bool revealing() const { return revealing_; }

  private:
    QPushButton* addButton(const QString& title, const QString& help, std::function<void()> action);
    void reveal();
    void openDeviceHub();
    void openURL(const QUrl& url);
    void setResult(const std::optional<QString>& text);
    void refresh();

    std::shared_ptr<AppModel> model_;
    DeviceRecord device_;
    DeviceIssue issue_;
    ControlSize size_;
    Environment environment_;
    bool revealing_ = false;
    QHBoxLayout* row_ = nullptr;
    std::vector<QPushButton*> buttons_;
    QPushButton* restartADB_ = nullptr;
    QPushButton* checkForUpdates_ = nullptr;
    QPushButton* reveal_ = nullptr;
    AndroidToolsButton* androidTools_ = nullptr;
    QLabel* result_ = nullptr;
    ModelWatch watch_{this};
};

}  // namespace tolvane
