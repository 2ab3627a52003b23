#pragma once
// The windowed app's delegate: every quit goes through the app model's
// orderly shut-down before the process ends, text fields keep Ctrl with the
// arrows and Ctrl-L for themselves, and the tray item is there while the
// setting "showsMenuBarExtra" is on and the desktop has a tray.
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <memory>

#include "agent/MenuBarExtra.h"

class QKeyEvent;

namespace tolvane {

class AppModel;
class WindowManager;

class AppDelegate : public QObject {
    Q_OBJECT
  public:
    explicit AppDelegate(WindowManager& windows, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Set when the first main or device window shows its content; from then
    // on the tray item follows its setting.
    void setModel(const std::shared_ptr<AppModel>& model);
    bool hasModel() const { return !model_.expired(); }

    // Installs the key rule and watches the termination signals.
    void didFinishLaunching();

    // The quit request (the Quit command, the last window closed, SIGTERM):
    // at once without a model; else the model shuts down first, once.
    void requestQuit();
    bool terminating() const { return terminating_; }

    // What the key rule makes of a key press in an editable text field:
    // pass it on, hand it to the field alone, or drop it.
    enum class KeyRule { pass, toField, drop };
    static KeyRule keyRule(const QKeyEvent& event, bool inEditableText);

    // The tray item; null while the setting is off or the desktop has none.
    MenuBarExtra* menuBarExtra() const { return menuBarExtra_; }
    // Puts the tray item in place or removes it, as the setting says now.
    void followMenuBarExtraSetting();

  Q_SIGNALS:
    // The model has shut down and the loop is about to end.
    void willTerminate();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void finishTermination();
    void watchSignals();

    WindowManager& windows_;
    std::weak_ptr<AppModel> model_;
    QPointer<MenuBarExtra> menuBarExtra_;
    bool followsMenuBarExtra_ = false;
    ModelWatch watch_{this};
    bool terminating_ = false;
    int signalPipe_[2] = {-1, -1};
};

}  // namespace tolvane
