#include "hierarchy/WebViewsWindow.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <chrono>

#include "analytics/AnalyticsEvent.h"
#include "appmodel/AppModel.h"
#include "appmodel/HostPasteboard.h"
#include "common/ContentUnavailableView.h"
#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/Spinner.h"
#include "common/WindowAccessible.h"
#include "common/Theme.h"
#include "devicedata/DeviceFiles.h"
#include "devices/DeviceRecord.h"
#include "foundation/Clock.h"
#include "foundation/MainQueue.h"
#include "foundation/TolvaneError.h"
#include "registry/DeviceRegistry.h"
#include "webview/WebDebugWindows.h"

namespace tolvane {

namespace {

// Listings this slow are not repeated by the polling.
constexpr std::chrono::seconds slowListing{1};
constexpr std::chrono::seconds pollInterval{3};

std::string webViewsAppLabel(const std::optional<std::string>& name,
                             const std::optional<std::string>& bundleID, const std::string& appID) {
    if (name) return *name;
    if (bundleID) return *bundleID;
    return appID;
}

std::string webViewsErrorText(const std::exception& error) {
    if (const auto* tolvane = dynamic_cast<const TolvaneError*>(&error)) return tolvane->localizedMessage();
    return error.what();
}

}  // namespace

WebViewsWindow::WebViewsWindow(std::shared_ptr<AppModel> model, std::string udid, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), udid_(std::move(udid)) {
    WindowAccessible::cover("tolvane::WebViewsWindow");
    setMinimumSize(340, 260);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    content_ = new QStackedWidget(this);
    scroll_ = new QScrollArea(content_);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    rows_ = new QWidget(scroll_);
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(8, 6, 8, 6);
    rowsLayout_->setSpacing(2);
    scroll_->setWidget(rows_);
    content_->addWidget(scroll_);
    auto* placeholderPage = new QWidget(content_);
    new QVBoxLayout(placeholderPage);
    content_->addWidget(placeholderPage);
    layout->addWidget(content_, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    layout->addWidget(divider);

    auto* footer = new QWidget(this);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(10, 4, 10, 4);
    row->setSpacing(4);
    note_ = new QLabel(footer);
    note_->setFont(Theme::font(Theme::TextStyle::caption));
    Theme::setForeground(note_, Theme::Color::secondary);
    note_->setToolTip(
        tr("These apps didn't say which web views they have: suspended in the background? Bring the "
           "app to the front."));
    row->addWidget(note_, 1);
    row->addStretch(0);
    spinner_ = new Spinner(14, footer);
    row->addWidget(spinner_);
    row->addSpacing(4);
    reload_ = new QToolButton(footer);
    reload_->setAutoRaise(true);
    reload_->setIcon(Icons::symbol("arrow.clockwise"));
    reload_->setToolTip(tr("Reload"));
    reload_->setAccessibleName(tr("Reload"));
    connect(reload_, &QToolButton::clicked, this, [this] { reload(); });
    row->addWidget(reload_);
    layout->addWidget(footer);

    // The record, the buttons' titles and the subtitle follow the devices
    // and the open inspector windows.
    watch_.on(model_->registry()->allDevicesChanged(), [this] {
        restartPolling();
        render();
    });
    watch_.on(WebInspectorWindows::shared()->openChanged, [this] { render(); });
    if (model_->webInspectorWindows && model_->webInspectorWindows != WebInspectorWindows::shared())
        watch_.on(model_->webInspectorWindows->openChanged, [this] { render(); });
    render();
}

WebViewsWindow::~WebViewsWindow() {
    pollTask_.cancel();
}

bool WebViewsWindow::isPolling() const {
    return pollTask_.valid() && !pollTask_.waitFor(std::chrono::milliseconds(0));
}

std::vector<WebViewsWindow::Group> WebViewsWindow::groups(const std::optional<WebViewListing>& listing) {
    std::vector<Group> result;
    if (!listing) return result;
    for (const auto& target : listing->targets) {
        const auto label = webViewsAppLabel(target.appName, target.bundleID, target.appID);
        auto found = std::find_if(result.begin(), result.end(),
                                  [&](const Group& group) { return group.app == label; });
        if (found == result.end()) {
            result.push_back({label, {}});
            found = result.end() - 1;
        }
        found->targets.push_back(target);
    }
    return result;
}

QString WebViewsWindow::kindLabel(WebViewTarget::Kind kind) {
    switch (kind) {
        case WebViewTarget::Kind::page:
            return tr("page", "A web view's kind");
        case WebViewTarget::Kind::jsContext:
            return QStringLiteral("JSContext");
        case WebViewTarget::Kind::serviceWorker:
            return tr("service worker", "A web view's kind");
        case WebViewTarget::Kind::other:
            break;
    }
    return tr("other", "A web view's kind");
}

QString WebViewsWindow::notAnsweringNote(const std::optional<WebViewListing>& listing) {
    if (!listing || listing->notAnswering.empty()) return {};
    QStringList labels;
    for (const auto& app : listing->notAnswering)
        labels << QString::fromStdString(webViewsAppLabel(app.name, app.bundleID, app.appID));
    return tr("Not answering: %1").arg(labels.join(QStringLiteral(", ")));
}

std::optional<DeviceRecord> WebViewsWindow::record() const {
    return model_->registry()->device(udid_);
}

bool WebViewsWindow::unsupported(const DeviceRecord& record) {
    return record.isAndroid() || record.isWatch() || record.isTV();
}

QString WebViewsWindow::subtitle() const {
    const auto found = record();
    return found ? OutsideText::quoted(found->name) : QString();
}

QString WebViewsWindow::placeholderTitle() const {
    return placeholderTitle_;
}
QString WebViewsWindow::placeholderDetail() const {
    return placeholderDetail_;
}

std::vector<QString> WebViewsWindow::copyItems(const WebViewTarget& target) const {
    std::vector<QString> items{tr("Copy ID")};
    if (target.url && !target.url->empty()) items.push_back(tr("Copy URL"));
    return items;
}

void WebViewsWindow::copy(const WebViewTarget& target, bool url) const {
    auto pasteboard = HostPasteboard::general();
    if (!pasteboard) return;
    pasteboard->clearContents();
    pasteboard->writeString(url ? target.url.value_or("") : target.id());
}

bool WebViewsWindow::event(QEvent* event) {
    if (event->type() == QEvent::ActivationChange || event->type() == QEvent::WindowActivate ||
        event->type() == QEvent::WindowDeactivate)
        QTimer::singleShot(0, this, [this] { restartPolling(); });
    return QWidget::event(event);
}

void WebViewsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (model_->featureUsed) model_->featureUsed(std::string(rawValue(AnalyticsFeature::webViews)));
    restartPolling();
}

void WebViewsWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The content goes away: its task with it.
    pollTask_.cancel();
    polling_.reset();
}

void WebViewsWindow::restartPolling() {
    if (!isVisible()) return;
    const auto found = record();
    Polling identity{found ? std::optional<std::string>(found->udid.text()) : std::nullopt, isActiveWindow()};
    if (polling_ == identity) return;
    polling_ = identity;
    pollTask_.cancel();
    QPointer<WebViewsWindow> self = this;
    const bool key = identity.key;
    // Reads and writes of the window's state hop to the main thread.
    pollTask_ = Task<>::detached([self, key] { poll(key, self); }, "tolvane.webviews.poll");
}

void WebViewsWindow::poll(bool key, const QPointer<WebViewsWindow>& self) {
    std::optional<DeviceRecord> found;
    bool stop = false;
    MainQueue::sync([&] {
        if (!self) {
            stop = true;
            return;
        }
        found = self->record();
        const auto udid = found ? std::optional<std::string>(found->udid.text()) : std::nullopt;
        if (udid != self->listed_) {
            self->listed_ = udid;
            self->listing_.reset();
            self->error_.reset();
            self->webInspectorOff_ = false;
            self->render();
        }
        if (!found || unsupported(*found))
            stop = true;
        else if (!key && (self->listing_ || self->webInspectorOff_ || self->error_))
            stop = true;
    });
    if (stop) return;
    for (;;) {
        const auto took = refresh(self, *found);
        if (!key) return;
        if (took >= slowListing) return;
        try {
            this_task::sleep(pollInterval);
        } catch (const CancellationError&) {
        }
        if (this_task::isCancelled()) return;
        bool gone = false;
        MainQueue::sync([&] { gone = !self; });
        if (gone) return;
    }
}

std::chrono::nanoseconds WebViewsWindow::refresh(const QPointer<WebViewsWindow>& self,
                                                 const DeviceRecord& record) {
    std::shared_ptr<DeviceFiles> files;
    MainQueue::sync([&] {
        if (!self) return;
        self->loading_ = true;
        files = self->model_->deviceFiles();
        self->render();
    });
    if (!files) return {};
    std::optional<WebViewListing> result;
    bool off = false;
    std::optional<std::string> failure;
    bool cancelled = false;
    // Timed from when the window shows the listing running to its answer.
    const auto started = Clock::shared()->monotonic();
    try {
        result = files->webViews(record);
    } catch (const WebInspectorOff&) {
        off = true;
    } catch (const CancellationError&) {
        cancelled = true;
    } catch (const std::exception& error) {
        if (this_task::isCancelled())
            cancelled = true;
        else
            failure = webViewsErrorText(error);
    }
    const auto took = Clock::shared()->monotonic() - started;
    MainQueue::sync([&] {
        if (!self) return;
        if (result) {
            const auto now = self->record();
            if (now && now->udid.text() == record.udid.text()) {
                self->listing_ = std::move(result);
                self->error_.reset();
                self->webInspectorOff_ = false;
            }
        } else if (off) {
            self->listing_.reset();
            self->webInspectorOff_ = true;
        } else if (failure && !cancelled) {
            self->listing_.reset();
            self->error_ = failure;
        }
        self->loading_ = false;
        self->render();
    });
    return took;
}

void WebViewsWindow::reload() {
    QPointer<WebViewsWindow> self = this;
    Task<>::detached(
        [self] {
            std::optional<DeviceRecord> found;
            MainQueue::sync([&] {
                if (self) found = self->record();
            });
            if (found) refresh(self, *found);
        },
        "tolvane.webviews.reload");
}

void WebViewsWindow::openInspector(const WebViewTarget& target, const DeviceRecord& record) {
    opening_ = target.id();
    render();
    QPointer<WebViewsWindow> self = this;
    std::weak_ptr<AppModel> weak = model_;
    Task<>::detached(
        [self, weak, target, record] {
            bool off = false;
            std::optional<std::string> failure;
            try {
                if (auto model = weak.lock()) model->openWebInspector(target, record);
            } catch (const WebInspectorOff&) {
                off = true;
            } catch (const std::exception& error) {
                failure = webViewsErrorText(error);
            }
            MainQueue::post([self, off, failure] {
                if (!self) return;
                if (off) {
                    self->listing_.reset();
                    self->webInspectorOff_ = true;
                } else if (failure) {
                    self->openError_ = failure;
                }
                self->opening_.reset();
                self->render();
                if (failure) self->showOpenError();
            });
        },
        "tolvane.webviews.open");
}

void WebViewsWindow::showOpenError() {
    auto* alert = new QMessageBox(QMessageBox::Warning, tr("Couldn't Open the Web Inspector"),
                                  QString::fromStdString(openError_.value_or("")), QMessageBox::Ok, this);
    alert->setObjectName(QStringLiteral("openErrorAlert"));
    OutsideText::plain(alert);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    connect(alert, &QMessageBox::finished, this, [this] { openError_.reset(); });
    alert->open();
}

QWidget* WebViewsWindow::makeRow(const WebViewTarget& target, const std::optional<DeviceRecord>& found) {
    auto* row = new QWidget(rows_);
    row->setObjectName(QStringLiteral("webViewRow"));
    row->setProperty("webViewID", QString::fromStdString(target.id()));
    row->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(row, &QWidget::customContextMenuRequested, this, [this, row, target](const QPoint& at) {
        QMenu menu(this);
        for (const auto& item : copyItems(target)) {
            const bool url = item == tr("Copy URL");
            menu.addAction(item, this, [this, target, url] { copy(target, url); });
        }
        menu.exec(row->mapToGlobal(at));
    });
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(8);
    auto* icon = new QLabel(row);
    icon->setFixedWidth(16);
    icon->setPixmap(Icons::symbol(target.kind == WebViewTarget::Kind::page ? "safari" : "curlybraces",
                                  Theme::color(Theme::Color::secondary))
                        .pixmap(16, 16));
    layout->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    const auto address = target.address();
    // The page names itself: shown as text.
    const QString untitled = tr("Untitled", "A web view without a title");
    auto* title = new QLabel(target.title ? OutsideText::isolated(*target.title)
                             : address    ? OutsideText::isolated(*address)
                                          : untitled,
                             row);
    OutsideText::plain(title);
    title->setObjectName(QStringLiteral("webViewTitle"));
    texts->addWidget(title);
    auto* detail = new QLabel(address ? OutsideText::isolated(*address) : kindLabel(target.kind), row);
    OutsideText::plain(detail);
    detail->setObjectName(QStringLiteral("webViewDetail"));
    detail->setFont(Theme::font(Theme::TextStyle::caption));
    Theme::setForeground(detail, Theme::Color::secondary);
    texts->addWidget(detail);
    if (target.inUse) {
        auto* inUse = new QLabel(tr("Open in another inspector"), row);
        inUse->setObjectName(QStringLiteral("webViewInUse"));
        QFont small = Theme::font(Theme::TextStyle::caption);
        small.setPointSizeF(small.pointSizeF() - 1);
        inUse->setFont(small);
        Theme::setForeground(inUse, Theme::Color::orange);
        texts->addWidget(inUse);
    }
    layout->addLayout(texts, 1);
    layout->addSpacing(4);
    if (opening_ == target.id()) {
        layout->addWidget(new Spinner(14, row));
    } else if (found) {
        const auto windows =
            model_->webInspectorWindows ? model_->webInspectorWindows : WebInspectorWindows::shared();
        const bool open = windows->isOpen(target, *found);
        auto* button = new QPushButton(open ? tr("Show") : tr("Inspect"), row);
        button->setObjectName(QStringLiteral("webViewInspect"));
        // Every row has such a button: a screen reader hears which page each
        // one is for.
        const QString page = target.title ? OutsideText::quoted(*target.title)
                             : address    ? OutsideText::quoted(*address)
                                          : untitled;
        button->setAccessibleName(open ? tr("Show %1").arg(page) : tr("Inspect %1").arg(page));
        button->setToolTip(tr("Open the Web Inspector on it, in a window of its own"));
        const auto record = *found;
        connect(button, &QPushButton::clicked, this,
                [this, target, record] { openInspector(target, record); });
        layout->addWidget(button);
    }
    return row;
}

void WebViewsWindow::render() {
    const auto found = record();
    setWindowTitle(found ? tr("Web Views — %1").arg(OutsideText::quoted(found->name)) : tr("Web Views"));
    reload_->setEnabled(!loading_ && found && !unsupported(*found));
    spinner_->setVisible(loading_);
    const auto note = notAnsweringNote(listing_);
    note_->setText(note);
    note_->setVisible(!note.isEmpty());

    while (auto* item = rowsLayout_->takeAt(0)) {
        if (auto* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    for (const auto& group : groups(listing_)) {
        auto* section = new QLabel(OutsideText::isolated(group.app), rows_);
        OutsideText::plain(section);
        section->setObjectName(QStringLiteral("webViewSection"));
        QFont bold = section->font();
        bold.setBold(true);
        section->setFont(bold);
        rowsLayout_->addWidget(section);
        for (const auto& target : group.targets) rowsLayout_->addWidget(makeRow(target, found));
    }
    rowsLayout_->addStretch(1);

    // The placeholder: the first case that applies.
    QString title;
    QString detail;
    std::string symbol;
    bool spins = false;
    const bool empty = !listing_ || listing_->targets.empty();
    if (empty) {
        if (found && unsupported(*found)) {
            title = tr("No Web Views");
            detail = tr("Web views can be inspected on iPhones, iPads and their simulators.");
            symbol = "safari";
        } else if (webInspectorOff_) {
            title = tr("Turn On Web Inspector");
            detail =
                found
                    ? tr("On %1: Settings › Apps › Safari › Advanced › Web Inspector. The list shows once "
                         "it's "
                         "on.")
                          .arg(OutsideText::quoted(found->name))
                    : tr("On the device: Settings › Apps › Safari › Advanced › Web Inspector. The list shows "
                         "once it's on.");
            symbol = "safari";
        } else if (error_) {
            title = tr("Couldn't list the web views");
            detail = QString::fromStdString(*error_);
            symbol = "exclamationmark.triangle";
        } else if (listing_) {
            title = tr("No Web Views");
            detail = tr(
                "Safari's tabs, and apps' web views that set isInspectable = true, show here while they're "
                "open.");
            symbol = "safari";
        } else if (!loading_ && !found) {
            title = tr("Not connected");
            symbol = "iphone";
        } else {
            spins = true;
        }
    }
    placeholderTitle_ = title;
    placeholderDetail_ = detail;
    auto* page = content_->widget(1);
    auto* pageLayout = static_cast<QVBoxLayout*>(page->layout());
    while (auto* item = pageLayout->takeAt(0)) {
        if (auto* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    placeholder_ = nullptr;
    if (!empty) {
        content_->setCurrentIndex(0);
        return;
    }
    if (spins) {
        pageLayout->addStretch(1);
        auto* spinner = new Spinner(24, page);
        pageLayout->addWidget(spinner, 0, Qt::AlignHCenter);
        pageLayout->addStretch(1);
    } else {
        placeholder_ = new ContentUnavailableView(title, symbol, detail, page);
        pageLayout->addWidget(placeholder_);
    }
    content_->setCurrentIndex(1);
}

}  // namespace tolvane
