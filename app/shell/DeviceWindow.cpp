/*
 * Shows one device in a window, with a view picked from what the model and registry say about it.
 * The constructor ties their signals to refresh() and calls it once, so there is content before
 * the window is shown. Each pass of refresh() reads the facts afresh, lets DetailRoute choose the
 * content and hands RoutedContent a key with a factory for the view. Separately, onScreen_ pairs
 * showEvent() with leaveScreen(), so that the device is marked as detached once per stay on screen
 * and released once.
 */
#include "shell/DeviceWindow.h"

#include <QtGui/QCloseEvent>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QVBoxLayout>

#include "agent/HandoffBannerOverlay.h"
#include "agent/HandoffBanners.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceRemovalService.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/SharedMembers.h"
#include "appmodel/ToolCallService.h"
#include "bugreport/BugReportCommand.h"
#include "common/ContentUnavailableView.h"
#include "common/OutsideText.h"
#include "common/SceneStorage.h"
#include "common/WindowAccessible.h"
#include "detail/DeviceDetailView.h"
#include "devicepanel/ConnectingView.h"
#include "devicepanel/DeviceIssueView.h"
#include "registry/DeviceRegistry.h"
#include "shell/AppDelegate.h"
#include "shell/AppMenus.h"
#include "shell/RoutedContent.h"
#include "shell/ViewScreenView.h"
#include "shell/WindowManager.h"
#include "sidebar/SimulatorStartView.h"

namespace tolvane {

namespace {

// The key carries the session object's address in hexadecimal, as in "detail/7f3a10", so a second
// session object living beside the first gets another key, and with it a view of its own.
QString deviceWindowSessionKey(const char* kind, const std::shared_ptr<DeviceSession>& session) {
    return QString::fromLatin1(kind) + QStringLiteral("/") +
           QString::number(reinterpret_cast<quintptr>(session.get()), 16);
}

}  // namespace

DeviceWindow::DeviceWindow(std::shared_ptr<AppModel> model, WindowManager& windows, AppDelegate& delegate,
                           std::string udid, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      windows_(windows),
      delegate_(delegate),
      udid_(std::move(udid)) {
    // A window of its own to a screen reader, titled as on the screen.
    WindowAccessible::cover("tolvane::DeviceWindow");
    setObjectName(QStringLiteral("device"));
    setMinimumSize(480, 540);
    routed_ = new RoutedContent(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(routed_);
    // A report from here pictures this window and shows its sheet over it.
    bugReport_ = new BugReportCommand(model_, this);
    // The app's menus, acting on the device this window shows.
    auto* bar = new QMenuBar(this);
    layout->setMenuBar(bar);
    menus_ = new AppMenus({model_, windows_, delegate_}, this, bar);
    handoffBanners_ = new HandoffBannerOverlay(
        {model_->handoff(), model_->actForUser(), model_->defaults(), openWindowAction(windows_)}, routed_);
    // A new view may title the window; a view that doesn't leaves it named
    // after its device, as far as the device is known.
    connect(routed_, &RoutedContent::willReplace, this, [this] { setWindowTitle(untitled()); });
    // publishFocusedValues() draws on the current view, so a new view means those values must be
    // read again.
    connect(routed_, &RoutedContent::replaced, this, [] { noteFocusedValuesChanged(); });

    const auto& registry = model_->registry();
    // A device whose name came to be known under a view that gives no title
    // (the notice that it is gone or removed).
    const auto named = [this] {
        // Only the fallback title is replaced, so a title set by a view stays. Without this, a
        // window opened before the name is known would keep "Device" until its view is replaced.
        if (windowTitle() == tr("Device")) setWindowTitle(untitled());
    };
    // refresh() goes first: it may swap the view and with it the title, and named() then judges
    // the title that is left.
    watch_.on(registry->allDevicesChanged(), [this, named] {
        refresh();
        named();
    });
    watch_.on(registry->removedDevicesChanged(), [this, named] {
        refresh();
        named();
    });
    watch_.on(registry->simulatorListChanged(), named);
    watch_.on(registry->androidListChanged(), named);
    watch_.on(model_->sessionsChanged, [this] { refresh(); });
    watch_.on(model_->stoppedUDIDs().changed(), [this] { refresh(); });
    watch_.on(model_->mirrorRequested().changed(), [this] { refresh(); });
    watch_.on(model_->autoMirror().changed(), [this] { refresh(); });
    refresh();
}

DeviceWindow::~DeviceWindow() { leaveScreen(); }

// The fallback has to stay the same text that the constructor's `named` compares the title with,
// or a name that comes later won't reach the title.
QString DeviceWindow::untitled() const {
    const auto name = model_->registry()->knownName(udid_);
    return name ? OutsideText::quoted(*name) : tr("Device");
}

QWidget* DeviceWindow::contentView() const { return routed_->current(); }

// The view publishes first, so a bug report action of its own wins and the window's fills the gap.
void DeviceWindow::publishFocusedValues(FocusedValues& values) const {
    publishContent(routed_->current(), values);
    if (!values.reportBug) values.reportBug = bugReport_->action();
}

std::vector<QWidget*> DeviceWindow::tabParts() const {
    return {handoffBanners_->banners(), routed_->current(), routed_};
}

bool DeviceWindow::focusNextPrevChild(bool next) {
    return TabOrder::move(this, next) || QWidget::focusNextPrevChild(next);
}

// Qt sends a show event also when a minimised window is restored, so onScreen_ limits the steps
// below to the first one until leaveScreen() clears it. A window closed and shown again repeats
// them.
void DeviceWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (onScreen_) return;
    onScreen_ = true;
    delegate_.setModel(model_);
    model_->start();
    model_->setDetached(udid_, true);
    WindowManager* windows = &windows_;
    model_->toolCalls().showApprovals = WindowManager::approvalsShower(windows);
    model_->toolCalls().openApprovals = WindowManager::approvalsOpener(windows);
}

// The base class handles the event before its state is read: a refused close leaves the window on
// screen and the device detached.
void DeviceWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (event->isAccepted()) leaveScreen();
}

// Both closeEvent() and the destructor come here; the flag makes the second call do nothing, and
// the destructor covers a window that goes without being closed.
void DeviceWindow::leaveScreen() {
    if (!onScreen_) return;
    onScreen_ = false;
    model_->setDetached(udid_, false);
}

void DeviceWindow::refresh() {
    // Making a session tells of it at once; that change is taken up after
    // this pass.
    if (refreshing_) {
        // A nested call returns without touching the view, which the outer pass may be halfway
        // through replacing. Several nested calls in one pass add up to one more pass, which reads
        // everything afresh.
        refreshAgain_ = true;
        return;
    }
    refreshing_ = true;
    do {
        // Cleared before the facts are read, so a change that arrives later in this pass sets it
        // again and isn't lost.
        refreshAgain_ = false;
        using Content = DetailRoute::WindowContent;
        const auto facts = DetailRoute::read(*model_, udid_);
        content_ = DetailRoute::windowContent(facts);
        // The detail view of a session carries the banners over its mirror.
        handoffBanners_->follow(facts.hasSession ? std::nullopt : std::optional<std::string>(udid_));
        const auto record = model_->registry()->device(udid_);
        switch (content_) {
            case Content::removed:
                routed_->show(QStringLiteral("removed"), [this]() -> QWidget* {
                    auto* view = new ContentUnavailableView(
                        tr("Removed from List"), "eye.slash",
                        tr("Tolvane doesn’t mirror it, and agents can’t use it."));
                    std::weak_ptr<AppModel> weak = model_;
                    view->addAction(tr("Add Back"), [weak, udid = udid_] {
                        if (auto model = weak.lock()) model->removal().addRemovedDevice(udid);
                    });
                    return view;
                });
                break;
            case Content::disconnected:
                routed_->show(QStringLiteral("disconnected"), [this] {
                    return new ContentUnavailableView(tr("Device disconnected"), "cable.connector.slash",
                                                      tr("Reconnect it to continue."));
                });
                break;
            case Content::deviceDetail:
            // deviceDetail takes a session from the model's list, while openSession asks for one
            // and needs the device's record for it. With no session in hand, the connecting view
            // stands in. Both cases build the same key for one session object, so going from
            // openSession to deviceDetail on the next pass keeps the view.
            case Content::openSession: {
                std::shared_ptr<DeviceSession> session;
                if (content_ == Content::deviceDetail) {
                    session = model_->sessions().at(udid_);
                } else if (record) {
                    session = model_->session(*record);
                }
                if (session) {
                    routed_->show(deviceWindowSessionKey("detail", session), [this, session] {
                        return new DeviceDetailView(
                            model_, session, openWindowAction(windows_),
                            std::make_shared<SceneStorage>(model_->defaults(), "device/" + udid_));
                    });
                } else {
                    showConnecting(record);
                }
                break;
            }
            case Content::viewScreen:
                // The factory borrows `record` from this pass, so it has to run inside show(), not
                // later, and it needs the device to be listed. The callbacks handed to the view
                // outlive the pass and so hold the model by shared pointer.
                routed_->show(QStringLiteral("viewScreen"), [this, &record] {
                    return new ViewScreenView(
                        {model_->autoMirror(), [model = model_](bool on) { model->setAutoMirror(on); },
                         [model = model_](const std::string& udid) { model->startMirroring(udid); }},
                        *record);
                });
                break;
            case Content::startView:
                routed_->show(QStringLiteral("startView"), [this, &record] {
                    return new SimulatorStartView(
                        model_, *record,
                        [model = model_](const DeviceRecord& device, const DeviceIssue& issue) {
                            return new DeviceIssueView({model, shareService(model, &AppModel::androidSDK)},
                                                       device, issue);
                        });
                });
                break;
            // The connecting and issue views stay while the content does and
            // follow the device's record and issue.
            case Content::connecting:
                showConnecting(record);
                break;
            case Content::issue: {
                // An unlisted device gets a record made of its UDID alone, and an issue the model
                // doesn't name becomes an unknown one, so the view has something to show.
                const auto shown = record.value_or(DeviceRecord(udid_, udid_));
                const auto issue = model_->issue(shown).value_or(DeviceIssue::unknown({}));
                // show() returns false when the view under this key stays; the factory's values
                // then don't reach it, so the new record and issue are set on the view that is
                // there.
                if (!routed_->show(QStringLiteral("issue"), [this, &shown, &issue] {
                        return new DeviceIssueView({model_, shareService(model_, &AppModel::androidSDK)},
                                                   shown, issue);
                    }))
                    if (auto* view = qobject_cast<DeviceIssueView*>(routed_->current()))
                        view->setIssue(shown, issue);
                break;
            }
        }
    } while (refreshAgain_);
    refreshing_ = false;
}

// Serves the connecting state and the case where no session could be had. The shared key lets one
// view pass between the two, taking the current record through setDevice().
void DeviceWindow::showConnecting(const std::optional<DeviceRecord>& record) {
    const auto shown = record.value_or(DeviceRecord(udid_, udid_));
    if (!routed_->show(QStringLiteral("connecting"), [this, &shown] {
            return new ConnectingView([model = model_](const std::string& udid) { model->reconnect(udid); },
                                      shown);
        }))
        if (auto* view = qobject_cast<ConnectingView*>(routed_->current())) view->setDevice(shown);
}

}  // namespace tolvane
