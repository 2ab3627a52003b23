#pragma once
// A Web Inspector window of the app's own, for a web view of a device: the
// inspector protocol's messages from the page as they arrive, and a line to
// send one to the page. It is the inspector interface's half that the Web
// Inspector windows join to a session; the desktop has no web engine here
// to host a full inspector interface.
//
//   WebInspectorWindows::shared()->setFactory(WebInspectorWindow::factory());
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <memory>
#include <string>

#include "webview/WebDebugWindows.h"

class QLineEdit;
class QPlainTextEdit;

namespace tolvane {

class WebInspectorWindow : public RemoteWebInspector {
  public:
    explicit WebInspectorWindow(const Target& target);
    ~WebInspectorWindow() override;

    static WebInspectorWindows::Factory factory();

    void sendToFrontend(const std::string& message) override;
    void show() override;
    void setTitle(const std::string& title) override;

    // The window while it exists; the messages it shows, one a line.
    QWidget* window() const { return window_; }
    QString transcript() const;
    // What the send line does with its text.
    void submit(const QString& message);

  protected:
    void closeWindow() override;

  private:
    class View;
    QPointer<QWidget> window_;
    QPlainTextEdit* log_ = nullptr;
    QLineEdit* input_ = nullptr;
};

}  // namespace tolvane
