/*
 * Shows the buttons that suit one device's state and sends their clicks to the app model. Model
 * changes and new records lead to refresh, which updates the buttons in place, or calls rebuild
 * when kind gives a different answer; rebuild makes the buttons and ends in refresh, which ends in
 * arrange. kind_ tells which pointers are set: single_ for the one-button kinds, mirror_ and
 * trailing_ for full. Handlers that call the model hold it weakly, so a button never keeps it
 * alive. The Wi-Fi button does its work on a background queue and returns to the main queue to
 * report a failure.
 */
#include "detail/DeviceActions.h"

#include <QtGui/QResizeEvent>
#include <QtWidgets/QBoxLayout>
#include <algorithm>
#include <QtGui/QShortcut>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QToolButton>
#include <exception>

#include "analytics/AnalyticsEvent.h"
#include "appmodel/AndroidWiFiService.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceJobsService.h"
#include "appmodel/DeviceUnpairingService.h"
#include "common/CommandKeys.h"
#include "common/Icons.h"
#include "common/OutsideText.h"
#include "common/Theme.h"
#include "devices/AndroidEmulator.h"
#include "devices/AndroidPhone.h"
#include "devices/SimulatorTypes.h"
#include "foundation/DispatchQueue.h"
#include "foundation/MainQueue.h"

namespace tolvane {

namespace {

// A borderless button in one colour, at its own size.
void paintBorderless(QPushButton* button, const QColor& colour) {
    // Starting from the button's own palette changes the text colour and nothing else. The fixed
    // policy stops a layout from stretching the button beyond its size hint, the width that
    // arrange counts with.
    button->setFlat(true);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, colour);
    button->setPalette(palette);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

bool contains(const std::set<std::string>& set, const std::string& udid) {
    return set.find(udid) != set.end();
}

}  // namespace

// ---- The Wi-Fi button

bool AndroidWiFiButton::offersUnpair(const DeviceRecord& device) {
    // A device without an Android phone record offers nothing to unpair.
    return device.androidPhone && device.androidPhone->offersUnpair();
}

// A USB link counts only while it is online; one in any other state leaves Connect disabled.
bool AndroidWiFiButton::onUSB(const DeviceRecord& device) {
    if (!device.androidPhone) return false;
    for (const auto& link : device.androidPhone->links)
        if (link.isUSB && link.state == AndroidPhone::State::online) return true;
    return false;
}

// Watching the connecting set lets the label change to Connecting… and back without a new record
// from outside.
AndroidWiFiButton::AndroidWiFiButton(std::shared_ptr<AppModel> model, DeviceRecord device, QWidget* parent)
    : QPushButton(parent), model_(std::move(model)), device_(std::move(device)) {
    connect(this, &QPushButton::clicked, this, [this] { act(); });
    watch_.on(model_->androidWiFi().connecting().changed(), [this] { refresh(); });
    refresh();
}

// Replaces the record but keeps the widget, so a failure alert that is open survives an update
// from DeviceActions.
void AndroidWiFiButton::setDevice(DeviceRecord device) {
    device_ = std::move(device);
    refresh();
}

// Connecting wins over the other two labels, while icon, colour and tooltip still follow whether
// the phone offers Unpair.
void AndroidWiFiButton::refresh() {
    const bool unpairs = offersUnpair(device_);
    const bool connecting = contains(model_->androidWiFi().connecting().get(), device_.udid.text());
    const bool usb = onUSB(device_);
    setText(connecting ? tr("Connecting…") : unpairs ? tr("Unpair") : tr("Connect over Wi-Fi"));
    const std::string symbol = unpairs ? (device_.isTablet() ? "ipad.gen2.slash" : "iphone.slash") : "wifi";
    const QColor colour = Theme::color(unpairs ? Theme::Color::red : Theme::Color::accent);
    setIcon(Icons::symbol(symbol, colour));
    paintBorderless(this, colour);
    // Unpair needs no cable, Connect does. A phone with no online USB link and nothing to unpair
    // gets a disabled button, whose tooltip asks for the cable.
    setEnabled(!connecting && (unpairs || usb));
    const QString name = OutsideText::quoted(device_.name);
    if (unpairs)
        OutsideText::setToolTip(
            this, tr("Unpair ") + name +
                      tr(": end its Wi-Fi link and stop reconnecting it (on USB, the mirror goes on there)"));
    else if (!usb)
        OutsideText::setToolTip(this, tr("Connect it with a USB cable first"));
    else
        OutsideText::setToolTip(this,
                                tr("Mirror ") + name + tr(" over Wi-Fi too: it stays mirrored when you unplug it"));
}

void AndroidWiFiButton::act() {
    // What the button offered when it was clicked, even if the phone's
    // links change meanwhile.
    const bool unpairing = offersUnpair(device_);
    // The job must not prolong the life of the model or the button, so it holds both weakly. The
    // UDID is copied because setDevice can replace device_ while the job runs.
    std::weak_ptr<AppModel> weak = model_;
    QPointer<AndroidWiFiButton> self(this);
    // Connecting and disconnecting happen off the main thread, so the window stays responsive. The
    // catch turns an exception into a message, since nothing above this block could show it.
    DispatchQueue::global().async([weak, self, unpairing, udid = device_.udid.text()] {
        auto model = weak.lock();
        if (!model) return;
        std::optional<std::string> failed;
        try {
            if (unpairing)
                model->androidWiFi().disconnect(udid);
            else
                model->androidWiFi().connect(udid);
        } catch (const std::exception& e) {
            failed = e.what();
        }
        // Success reports nothing here; the button changes through the watch and the next record.
        if (!failed) return;
        // Widgets belong to the main thread, so the alert is made there. The button may be gone by
        // then, for instance after a rebuild, and self is then null.
        MainQueue::post([self, unpairing, message = *failed] {
            if (self) self->showFailure(QString::fromStdString(message), unpairing);
        });
    });
}

// The failure is stored before the alert opens and cleared when it finishes, so failure() has a
// value while the alert shows. open() returns at once, and the alert deletes itself on closing.
void AndroidWiFiButton::showFailure(const QString& message, bool unpairing) {
    failure_ = message;
    auto* alert = new QMessageBox(QMessageBox::Warning,
                                  unpairing ? tr("Couldn't Unpair") : tr("Couldn't Connect over Wi-Fi"),
                                  message, QMessageBox::Ok, this);
    alert->setObjectName(QStringLiteral("wifiFailure"));
    OutsideText::plain(alert);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    QPointer<AndroidWiFiButton> self(this);
    // However it is dismissed, the failure is gone with it.
    connect(alert, &QMessageBox::finished, this, [self] {
        if (self) self->failure_.reset();
    });
    alert->open();
}

// ---- The device's actions

DeviceActions::Kind DeviceActions::kind(const DeviceRecord& device, const std::set<std::string>& starting) {
    // This test has to come first: an emulator that is running or being started but not yet
    // connected would otherwise be judged by the rules below, which offer Start to an unconnected
    // virtual device. A real device gets the full set even when it is not connected.
    if (device.isEmulator() && !device.isConnected() &&
        ((device.emulator && device.emulator->state != AndroidEmulator::State::shutdown) ||
         contains(starting, device.udid.text())))
        return Kind::shutDownOnly;
    if (!device.isVirtual() || device.isConnected()) return Kind::full;
    return Kind::startOnly;
}

DeviceActions::DeviceActions(std::shared_ptr<AppModel> model, DeviceRecord device, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), device_(std::move(device)) {
    layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
    layout_->setContentsMargins(0, 0, 0, 0);
    // The host's width decides between the row and the column.
    layout_->setSizeConstraint(QLayout::SetNoConstraint);
    // One handler serves all these signals because refresh reads the whole state again. It relies
    // on buttons that exist only after rebuild, so rebuild must run before any refresh.
    const auto changed = [this] { refresh(); };
    watch_.on(model_->simulatorsStarting().changed(), changed);
    watch_.on(model_->simulatorsStopping().changed(), changed);
    watch_.on(model_->sessionsChanged, changed);
    watch_.on(model_->stoppedUDIDs().changed(), changed);
    watch_.on(model_->mirrorRequested().changed(), changed);
    watch_.on(model_->autoMirror().changed(), changed);
    rebuild();
}

void DeviceActions::setDevice(DeviceRecord device) {
    // The buttons' handlers hold the UDID they were made for: another
    // device, even of the same kind, gets buttons of its own.
    const bool another = device.udid.text() != device_.udid.text();
    // The comparison above needs the old record, and both calls below read the new one, so the
    // assignment belongs between them.
    device_ = std::move(device);
    if (another)
        rebuild();
    else
        refresh();
}

void DeviceActions::rebuild() {
    // takeAt hands over the layout item but not its widget, so the two are released separately.
    // deleteLater matters because a click on one of these buttons can lead here, and deleting it
    // at once would destroy it inside its own signal.
    while (QLayoutItem* item = layout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) widget->deleteLater();
        delete item;
    }
    // The old widgets live on until the event loop runs; clearing the pointers keeps refresh and
    // arrange away from them.
    mirror_ = nullptr;
    trailing_ = nullptr;
    single_ = nullptr;
    kind_ = kind(device_, model_->simulatorsStarting().get());
    // Handlers copy the UDID, which is why setDevice rebuilds for another device.
    const std::string udid = device_.udid.text();
    std::weak_ptr<AppModel> weak = model_;
    if (kind_ != Kind::full) {
        single_ = new QPushButton(this);
        if (kind_ == Kind::shutDownOnly) {
            single_->setText(tr("Shut Down"));
            single_->setIcon(Icons::symbol("power"));
            connect(single_, &QPushButton::clicked, this, [weak, udid] {
                if (auto model = weak.lock()) model->deviceJobs().shutDownVirtualDevice(udid);
            });
        } else {
            single_->setText(tr("Start"));
            connect(single_, &QPushButton::clicked, this, [weak, udid] {
                if (auto model = weak.lock()) model->deviceJobs().startVirtualDevice(udid);
            });
        }
        layout_->addWidget(single_, 0, Qt::AlignLeft);
        layout_->addStretch(1);
        refresh();
        return;
    }
    // Reconnect, with the mirror's start or stop in its menu.
    mirror_ = new QToolButton(this);
    mirror_->setText(tr("Reconnect"));
    mirror_->setIcon(Icons::symbol("arrow.clockwise"));
    mirror_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    mirror_->setPopupMode(QToolButton::MenuButtonPopup);
    mirror_->setToolTip(tr("Reconnect the mirror (%1)").arg(keyText(reconnectKey())));
    mirror_->setMenu(new QMenu(mirror_));
    // Its ▾ half is no Tab stop of its own: the keyboard opens the menu as
    // a desktop's split buttons do, with Alt+Down, and with the Menu key or
    // Shift+F10.
    auto* openMenu = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Down), mirror_);
    // Alt+Down works only while this button has the focus, so it doesn't catch the key for the
    // rest of the window.
    openMenu->setContext(Qt::WidgetShortcut);
    connect(openMenu, &QShortcut::activated, mirror_, &QToolButton::showMenu);
    mirror_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(mirror_, &QWidget::customContextMenuRequested, mirror_, &QToolButton::showMenu);
    mirror_->setAccessibleDescription(tr("Reconnect the mirror (%1); Alt+Down opens its menu")
                                          .arg(keyText(reconnectKey())));
    connect(mirror_, &QToolButton::clicked, this, [weak, udid] {
        if (auto model = weak.lock()) model->reconnect(udid);
    });
    // The Wi-Fi button connects its own click and sets its own text, colour and tooltip, so
    // nothing more is wired here.
    if (device_.isAndroidPhone()) {
        trailing_ = new AndroidWiFiButton(model_, device_, this);
    } else {
        trailing_ = new QPushButton(this);
        paintBorderless(trailing_, Theme::color(Theme::Color::red));
        const QString name = OutsideText::quoted(device_.name);
        if (device_.isVirtual()) {
            trailing_->setText(tr("Shut Down"));
            trailing_->setIcon(Icons::symbol("power", Theme::color(Theme::Color::red)));
            OutsideText::setToolTip(trailing_, tr("Shut down ") + name);
            connect(trailing_, &QPushButton::clicked, this, [weak, udid] {
                if (auto model = weak.lock()) model->deviceJobs().shutDownVirtualDevice(udid);
            });
        } else {
            trailing_->setText(tr("Unpair"));
            trailing_->setIcon(Icons::symbol(device_.isIPad() ? "ipad.gen2.slash" : "iphone.slash",
                                             Theme::color(Theme::Color::red)));
            OutsideText::setToolTip(trailing_, tr("Unpair ") + name + tr(" and this computer"));
            // Unlike the other handlers, this one reads device_ at the click, so the host receives
            // the latest record. With no onUnpair set, the click does nothing.
            connect(trailing_, &QPushButton::clicked, this, [this] {
                if (onUnpair) onUnpair(device_);
            });
        }
    }
    layout_->addWidget(mirror_);
    layout_->addSpacing(12);
    layout_->addStretch(1);
    layout_->addWidget(trailing_);
    // kind_ was computed above from the same record and starting set, so this refresh goes on to
    // the buttons and doesn't rebuild again.
    refresh();
}

void DeviceActions::refresh() {
    // A changed kind needs other buttons. rebuild calls refresh itself, so this call has nothing
    // left to do and must not go on with the old state.
    if (kind(device_, model_->simulatorsStarting().get()) != kind_) {
        rebuild();
        return;
    }
    const std::string& udid = device_.udid.text();
    const bool stopping = contains(model_->simulatorsStopping().get(), udid);
    const bool starting = contains(model_->simulatorsStarting().get(), udid);
    if (kind_ == Kind::shutDownOnly) single_->setEnabled(!stopping);
    // Start is blocked both while the model is starting the device and while the simulator itself
    // reports that it is booting.
    if (kind_ == Kind::startOnly)
        single_->setEnabled(!starting &&
                            !(device_.simulator && device_.simulator->state == SimulatorState::booting));
    if (kind_ != Kind::full) return;
    std::weak_ptr<AppModel> weak = model_;
    QMenu* menu = mirror_->menu();
    // clear() also deletes the old action, which the menu owns, together with its connection. The
    // menu therefore holds exactly one entry, Start or Stop.
    menu->clear();
    if (model_->isMirroringStopped(udid)) {
        QAction* start = menu->addAction(Icons::symbol("play.circle"), tr("Start Mirroring"));
        connect(start, &QAction::triggered, this, [weak, udid] {
            if (auto model = weak.lock()) model->startMirroring(udid);
        });
    } else {
        QAction* stop = menu->addAction(Icons::symbol("stop.circle"), tr("Stop Mirroring"));
        connect(stop, &QAction::triggered, this, [weak, udid] {
            auto model = weak.lock();
            if (!model) return;
            if (model->featureUsed)
                model->featureUsed(std::string(rawValue(AnalyticsFeature::stopMirroring)));
            model->stopMirroring(udid);
        });
    }
    // The Wi-Fi button decides for itself whether it is enabled and only needs the record.
    // Otherwise the trailing button is Shut Down for a virtual device or Unpair for a real one,
    // each with its own condition.
    if (auto* wifi = qobject_cast<AndroidWiFiButton*>(trailing_)) {
        wifi->setDevice(device_);
    } else if (device_.isVirtual()) {
        trailing_->setEnabled(!stopping);
    } else {
        trailing_->setEnabled(model_->unpairing().canUnpair(device_));
    }
    // A new label can change the width of the trailing button, so the choice between row and
    // column is made again.
    arrange();
}

void DeviceActions::arrange() {
    if (kind_ != Kind::full || !mirror_ || !trailing_) return;
    // Side by side when both fit at their own sizes, else a column.
    const QMargins margins = layout_->contentsMargins();
    // With no margins, buttons of 120 and 90 and a layout spacing of 6, the row needs 120 + 12 +
    // 90 = 222: a width of 222 keeps the row, 221 makes a column. In the column the spacing is 10,
    // so the gap counts as 20 and the row returns only at 230. A width of 0, before the first
    // layout, counts as a row.
    const int needed = margins.left() + mirror_->sizeHint().width() + std::max(12, 2 * layout_->spacing()) +
                       trailing_->sizeHint().width() + margins.right();
    const bool column = width() > 0 && width() < needed;
    // Returning when nothing changes avoids a new layout pass on every resize and refresh.
    if (column == column_ &&
        layout_->direction() == (column ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight))
        return;
    column_ = column;
    layout_->setDirection(column ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    // -1 gives the spacing back to the style.
    layout_->setSpacing(column ? 10 : -1);
    layout_->setAlignment(mirror_, column ? Qt::AlignLeft : Qt::Alignment());
    layout_->setAlignment(trailing_, column ? Qt::AlignLeft : Qt::Alignment());
}

// The layout's own minimum in a row is the sum of both buttons, and a host respecting it would
// never make the widget narrow enough for a column. Reporting the wider button alone, 120 for
// buttons of 120 and 90, allows that. The height is still that of the current arrangement.
QSize DeviceActions::minimumSizeHint() const {
    const QSize least = QWidget::minimumSizeHint();
    if (kind_ != Kind::full || !mirror_ || !trailing_) return least;
    const QMargins margins = layout_->contentsMargins();
    const int widest = std::max(mirror_->sizeHint().width(), trailing_->sizeHint().width());
    return {margins.left() + widest + margins.right(), least.height()};
}

// width() already holds the new size here, so arrange can decide at once.
void DeviceActions::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

}  // namespace tolvane
