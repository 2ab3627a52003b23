#pragma once
// The windowed app's delegate: every quit goes through the app model's
// orderly shut-down before the process ends, and text fields keep Ctrl with
// the arrows and Ctrl-L for themselves.
#include <QtCore/QObject>
#include <memory>

class QKeyEvent;

namespace tolvane {

class AppModel;
class WindowManager;

class AppDelegate : public QObject {
    Q_OBJECT
  public:
    explicit AppDelegate(WindowManager& windows, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Set when the first main or device window shows its content.
    void setModel(const std::shared_ptr<AppModel>& model) { model_ = model; }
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
    bool terminating_ = false;
    int signalPipe_[2] = {-1, -1};
};

}  // namespace tolvane
