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

class QLabel;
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
    // What the send line does with its text: a JSON message goes to the
    // page; other text is refused with a word under the line, and stays in
    // it to be mended. True when it was sent.
    bool submit(const QString& message);
    // The word under the send line; empty while none shows.
    QString problem() const;

  protected:
    void closeWindow() override;

  private:
    class View;
    QPointer<QWidget> window_;
    QPlainTextEdit* log_ = nullptr;
    QLineEdit* input_ = nullptr;
    QLabel* problem_ = nullptr;
};

}  // namespace tolvane
