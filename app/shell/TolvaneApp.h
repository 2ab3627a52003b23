#pragma once
// The windowed app: its start-up builds the framework services and the app
// model before any window opens (the model itself starts when the first
// main or device window is shown), declares the windows, and runs Qt's loop.
//
//   return TolvaneApp::run(arguments);  // from the entry, without --headless
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <memory>
#include <string>
#include <vector>

namespace tolvane {

class AppDelegate;
class AppModel;
class DesktopAttention;
class UserDefaults;
class UserNotifications;
class Updater;
class WindowManager;

class TolvaneApp : public QObject {
    Q_OBJECT
  public:
    // The whole windowed run: says so and gives 69 without a display, 69
    // when another copy runs; else the loop's exit status.
    static int run(std::vector<std::string> arguments);

    struct Services {
        std::shared_ptr<UserDefaults> defaults;             // the standard defaults when absent
        std::shared_ptr<UserNotifications> notifications;   // the session bus's when absent
        std::shared_ptr<AppModel> model;                    // made by the start-up when absent (tests give one)
    };
    // The start-up, on the main thread, once QApplication exists.
    explicit TolvaneApp(Services services = {});
    ~TolvaneApp() override;

    const std::shared_ptr<AppModel>& model() const { return model_; }
    WindowManager& windows() const { return *windows_; }
    AppDelegate& delegate() const { return *delegate_; }
    const std::shared_ptr<Updater>& updater() const { return updater_; }

    // The windows of a launch: those open at the last quit, else the main one.
    void openLaunchWindows();
    // Brings the main window (else the first window on screen) to the front.
    void activate();
    // Opens the main window, or brings it to the front (a second launch).
    void showMainWindow();

  private:
    void declareScenes();
    void wireModel();
    void wireUpdater();
    // The windows' coming to the front, covering and restoring, told to the
    // model's idle release; and every menu's Alt letters as it opens.
    void wireWindowObservers();
    // A created emulator is announced on the desktop.
    void wireEmulatorReady();
    // What the views of areas below the shell reach through it: the issue
    // buttons of the attention banner, their updater, and the licence sheet.
    void wireIssueViews();
    void wireConnectionGuide();
    // Waiting approvals as desktop notifications too.
    void wireApprovalNotifications();
    // The web views windows, one per device, and the Web Inspector windows
    // they open.
    void declareWebViewWindows();
    // The window, with the keys every window shares put into it.
    QWidget* servedWindow(QWidget* window);
    // The window, with the app's menus in its menu bar acting on it.
    QWidget* withMenus(QWidget* window);

    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<UserNotifications> notifications_;
    // The count on the icon, the call for attention and the alert sound of
    // the requests that wait for the user.
    std::shared_ptr<DesktopAttention> attention_;
    std::shared_ptr<AppModel> model_;
    std::unique_ptr<WindowManager> windows_;
    std::unique_ptr<AppDelegate> delegate_;
    std::shared_ptr<Updater> updater_;
    // The Web Inspector windows, which go before the model as the others do.
    std::vector<QPointer<QWidget>> webInspectorWindows_;
};

}  // namespace tolvane
