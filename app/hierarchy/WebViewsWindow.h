#pragma once
// The web views window of one device: its inspectable web views in one
// section per app, listed again every 3 seconds while the window is the
// active one (once when it isn't, and only when it has nothing to show),
// with a Reload button, copy items, and an Inspect (or Show) button that
// hands a web view to the app model's Web Inspector windows.
//
//   windows.declare({.identifier = "webViews", .byValue = true,
//                    .make = [=](const QString& udid) { return new WebViewsWindow(model, udid.toStdString());
//                    }});
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/MainQueueBridge.h"
#include "foundation/Task.h"
#include "webview/WebViewListing.h"

class QLabel;
class QStackedWidget;
class QToolButton;
class QScrollArea;
class QVBoxLayout;

namespace tolvane {

class AppModel;
class ContentUnavailableView;
struct DeviceRecord;

class WebViewsWindow : public QWidget {
    Q_OBJECT
  public:
    WebViewsWindow(std::shared_ptr<AppModel> model, std::string udid, QWidget* parent = nullptr);
    ~WebViewsWindow() override;

    struct Group {
        std::string app;
        std::vector<WebViewTarget> targets;
        bool operator==(const Group&) const = default;
    };
    // The listing's web views by their app's label (name, else bundle id,
    // else app id), in the order the labels first occur; nothing sorted.
    static std::vector<Group> groups(const std::optional<WebViewListing>& listing);
    static QString kindLabel(WebViewTarget::Kind kind);
    // "Not answering: " and the apps' labels; empty for none.
    static QString notAnsweringNote(const std::optional<WebViewListing>& listing);

    // What the window holds and shows.
    const std::optional<WebViewListing>& listing() const { return listing_; }
    bool loading() const { return loading_; }
    const std::optional<std::string>& error() const { return error_; }
    bool webInspectorOff() const { return webInspectorOff_; }
    const std::optional<std::string>& opening() const { return opening_; }
    const std::optional<std::string>& openError() const { return openError_; }
    QString subtitle() const;
    // Whether the polling task runs now (listing, or waiting for the next).
    bool isPolling() const;
    // The placeholder's title and detail; empty while the list shows.
    QString placeholderTitle() const;
    QString placeholderDetail() const;
    // The list: for each section a label ("webViewSection"), then its rows
    // ("webViewRow", with the web view's id as the "webViewID" property).
    QWidget* list() const { return rows_; }
    QToolButton* reloadButton() const { return reload_; }
    QLabel* notAnsweringLabel() const { return note_; }
    // The row's context menu items, as they would be offered.
    std::vector<QString> copyItems(const WebViewTarget& target) const;
    void copy(const WebViewTarget& target, bool url) const;

    // The Reload button, and the Inspect or Show button of a row.
    void reload();
    void openInspector(const WebViewTarget& target, const DeviceRecord& record);

  protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    struct Polling {
        std::optional<std::string> udid;
        bool key = false;
        bool operator==(const Polling&) const = default;
    };
    std::optional<DeviceRecord> record() const;
    static bool unsupported(const DeviceRecord& record);
    void restartPolling();
    // The polling task's body (off the main thread).
    static void poll(bool key, const QPointer<WebViewsWindow>& self);
    // One listing of the record, as the polling and Reload run it; how long
    // the device took to answer.
    static std::chrono::nanoseconds refresh(const QPointer<WebViewsWindow>& self, const DeviceRecord& record);
    void render();
    QWidget* makeRow(const WebViewTarget& target, const std::optional<DeviceRecord>& record);
    void showOpenError();

    std::shared_ptr<AppModel> model_;
    std::string udid_;
    std::optional<WebViewListing> listing_;
    bool loading_ = false;
    std::optional<std::string> error_;
    bool webInspectorOff_ = false;
    std::optional<std::string> opening_;
    std::optional<std::string> openError_;
    std::optional<std::string> listed_;
    std::optional<Polling> polling_;
    Task<> pollTask_;
    QStackedWidget* content_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    ContentUnavailableView* placeholder_ = nullptr;
    QWidget* spinner_ = nullptr;
    QWidget* placeholderSpinner_ = nullptr;
    QLabel* note_ = nullptr;
    QToolButton* reload_ = nullptr;
    QString placeholderTitle_;
    QString placeholderDetail_;
    ModelWatch watch_{this};
};

}  // namespace tolvane
