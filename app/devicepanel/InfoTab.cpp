/*
 * Fills the Info tab with rows about the selected device and its mirroring session, or says that
 * no device is selected. The constructor builds the sections and rows once; after that each change
 * of the selection, the registry, the sessions or the followed session runs refresh, which finds
 * device and session again and rewrites the rows through showDevice and showSession. Rows that
 * only some devices need are made on first use inside holders that keep their place. What the pane
 * can't do itself, making the simulator version row and confirming an unpairing, comes from an
 * environment shared by all panes, which may be left empty.
 */
#include "devicepanel/InfoTab.h"

#include <QtCore/QLocale>
#include <QtCore/QPointer>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QVBoxLayout>
#include <cmath>

#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "common/AccessibleRole.h"
#include "common/Theme.h"
#include "detail/DeviceActions.h"
#include "devices/AndroidEmulator.h"
#include "devices/SimulatorTypes.h"
#include "engine/DeviceEngine.h"
#include "devicepanel/AndroidPhoneDetails.h"
#include "devicepanel/DevicePanelTab.h"
#include "devicepanel/InfoTabRow.h"
#include "devicepanel/PanelTabs.h"
#include "devicepanel/SlowWiFiNotice.h"
#include "devicepanel/WiFiConnectionsRow.h"
#include "registry/DeviceRegistry.h"

namespace tolvane {

namespace {

// Made empty on first use, so each of its functions has to be tested before it is called.
DeviceInfoPane::Environment& infoTabEnvironment() {
    static DeviceInfoPane::Environment environment;
    return environment;
}

QString infoTabText(const std::string& text) {
    return QString::fromStdString(text);
}

const QString& infoTabDash() {
    static const QString dash = QStringLiteral("—");
    return dash;
}

QString infoTabOrDash(const std::string& text) {
    return text.empty() ? infoTabDash() : infoTabText(text);
}

}  // namespace

void DeviceInfoPane::setEnvironment(Environment environment) {
    infoTabEnvironment() = std::move(environment);
}

const DeviceInfoPane::Environment& DeviceInfoPane::environment() {
    return infoTabEnvironment();
}

// ---- Texts

QString DeviceInfoPane::modelText(const DeviceRecord& device) {
    if (const auto marketing = device.marketingName())
        return infoTabText(*marketing) + QStringLiteral(" (") + infoTabText(device.productType.value_or("")) +
               QStringLiteral(")");
    if (device.productType) return infoTabText(*device.productType);
    return infoTabDash();
}

// Version "14" with API level 34 reads "14 (API 34)"; without an API level the version stands
// alone.
QString DeviceInfoPane::systemText(const DeviceRecord& device) {
    if (!device.osVersion) return infoTabDash();
    QString text = infoTabText(*device.osVersion);
    if (device.androidPhone && device.androidPhone->apiLevel)
        text +=
            QStringLiteral(" (API ") + QString::number(*device.androidPhone->apiLevel) + QStringLiteral(")");
    return text;
}

QString DeviceInfoPane::engineText(EngineKind kind) {
    const auto label = rawValue(kind);
    // The simulator's and adb's labels are names; the native engine's are words.
    if (kind == EngineKind::native) return tr(std::string(label).c_str());
    return QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
}

QString DeviceInfoPane::resolutionText(const Size& size) {
    // The dash stands only for a size with both sides 0. Fractions are cut, not rounded: 1178.9 by
    // 2556 reads "1178×2556".
    if (size.width == 0 && size.height == 0) return infoTabDash();
    const auto whole = [](double value) {
        return QString::number(static_cast<long long>(std::trunc(value)));
    };
    return whole(size.width) + QStringLiteral("×") + whole(size.height);
}

std::optional<std::pair<QString, QString>> DeviceInfoPane::pairedPhones(const DeviceRecord& device,
                                                                        const SimulatorList& simulators) {
    // The phones the watch's own record names come first, and the label turns plural from two on.
    // The simulator list is asked only when that record names none.
    if (device.watch && !device.watch->phones.empty()) {
        const auto& phones = device.watch->phones;
        QStringList names;
        for (const auto& name : phones) names << infoTabText(name);
        return std::pair{phones.size() == 1 ? tr("Paired iPhone") : tr("Paired iPhones"),
                         QLocale().createSeparatedList(names)};
    }
    if (device.isSimulator() && device.isWatch())
        if (const auto phone = simulators.pairedPhone(device.udid))
            return std::pair{tr("Paired iPhone"), infoTabText(phone->name)};
    return std::nullopt;
}

QString DeviceInfoPane::statusWithoutSession(const AppModel& model, const DeviceRecord& device) {
    // The first reason that applies wins. A simulator or emulator that isn't booted gives its own
    // state, before a stop or an issue is looked at.
    if (device.simulator && device.simulator->state != SimulatorState::booted)
        return infoTabText(title(device.simulator->state));
    if (device.emulator && device.emulator->state != AndroidEmulator::State::booted)
        return infoTabText(AndroidEmulator::title(device.emulator->state));
    // Tested before the issue, so a device that was stopped and also has an issue reads as
    // stopped.
    if (model.stoppedUDIDs().get().contains(device.udid.text())) return tr("Mirroring stopped");
    const auto issue = model.issue(device);
    if (!issue) return tr("Not mirrored");
    return infoTabText(issue->label(device).localized);
}

// ---- The pane

DeviceInfoPane::DeviceInfoPane(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    setObjectName(QStringLiteral("deviceInfoPane"));
    // refresh picks the pages by index, so the order in which they are added matters: 0 is the
    // empty page, 1 the details.
    pages_ = new QStackedLayout(this);

    auto* empty = new QWidget(this);
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setContentsMargins(16, 16, 16, 16);
    noDevice_ = new QLabel(tr("No device selected"), empty);
    Theme::setForeground(noDevice_, Theme::Color::secondary);
    emptyColumn->addWidget(noDevice_, 0, Qt::AlignTop | Qt::AlignLeft);
    emptyColumn->addStretch(1);
    pages_->addWidget(empty);

    auto* scroll = new QScrollArea(this);
    // It takes the focus on its way through the inspector (its arrow keys
    // scroll the details): a screen reader says which pane it is.
    AccessibleRole::set(scroll, QAccessible::Pane);
    scroll->setAccessibleName(inspectorTabLabel(InspectorTab::info));
    // The content takes the viewport's width, as there is no horizontal scroll bar to reach
    // anything beyond it.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);
    // Each section gets a QVBoxLayout, which the cast in sectionLayout relies on.
    const auto section = [&](const QString& title, const char* name) {
        auto* box = new QGroupBox(title, content);
        box->setObjectName(QLatin1String(name));
        auto* rows = new QVBoxLayout(box);
        rows->setSpacing(4);
        column->addWidget(box);
        return box;
    };
    slowWiFi_ = section(QString(), "slowWiFi");
    sectionLayout(slowWiFi_)->addWidget(new SlowWiFiNotice(slowWiFi_));
    deviceBox_ = section(tr("Device"), "device");
    sessionBox_ = section(tr("Session"), "session");
    actionsBox_ = section(QString(), "actions");
    column->addStretch(1);
    scroll->setWidget(content);
    pages_->addWidget(scroll);

    // The Device rows in their order; the ones that don't apply stay hidden.
    QVBoxLayout* device = sectionLayout(deviceBox_);
    name_ = addRow(device, tr("Name"));
    modelRow_ = addRow(device, tr("Model"));
    // The caption is the platform's name, so it stays empty until showDevice knows the device.
    system_ = addRow(device, QString());
    // An empty widget that keeps a place among the Device rows. The rows inside are made later,
    // and without a holder they would be appended after the UDID.
    const auto holder = [&](const char* name) {
        auto* widget = new QWidget(deviceBox_);
        widget->setObjectName(QLatin1String(name));
        auto* layout = new QVBoxLayout(widget);
        layout->setContentsMargins(0, 0, 0, 0);
        device->addWidget(widget);
        return widget;
    };
    simulatorHolder_ = holder("simulatorVersion");
    androidHolder_ = holder("androidPhone");
    connection_ = addRow(device, tr("Connection"));
    wifiHolder_ = holder("wifiConnections");
    paired_ = addRow(device, tr("Paired iPhone"));
    udid_ = addRow(device, QStringLiteral("UDID"));
    udid_->setSelectableCaption();

    QVBoxLayout* session = sectionLayout(sessionBox_);
    engine_ = addRow(session, tr("Engine"));
    mirror_ = addRow(session, tr("Mirror"));
    quality_ = addRow(session, tr("Quality"));
    resolution_ = addRow(session, tr("Resolution"));
    frameRate_ = addRow(session, tr("Frame rate"));
    input_ = addRow(session, tr("Input"));
    status_ = addRow(session, tr("Status"));

    const auto again = [this] { refresh(); };
    watch_.on(model_->selectedUDID().changed(), again);
    watch_.on(model_->sessionsChanged, again);
    watch_.on(model_->stoppedUDIDs().changed(), again);
    // The transport is an input of the Wi-Fi connections row, so a change of it has to redraw the
    // pane.
    watch_.on(model_->nativeTransport().changed(), again);
    watch_.on(model_->registry()->allDevicesChanged(), again);
    // pairedPhones looks a watch simulator's phone up in this list.
    watch_.on(model_->registry()->simulatorListChanged(), again);
    refresh();
}

QVBoxLayout* DeviceInfoPane::sectionLayout(QGroupBox* box) const {
    return static_cast<QVBoxLayout*>(box->layout());
}

InfoTabRow* DeviceInfoPane::addRow(QVBoxLayout* section, const QString& label) {
    auto* row = new InfoTabRow(label, section->parentWidget());
    section->addWidget(row);
    return row;
}

void DeviceInfoPane::refresh() {
    // The selected session's device; else the selected record.
    std::shared_ptr<DeviceSession> session = model_->selectedSession();
    std::optional<DeviceRecord> device;
    if (session)
        device = session->device().get();
    else if (const auto& udid = model_->selectedUDID().get())
        device = model_->registry()->device(*udid);
    // A record that came from the selection may still have a session under its UDID. The Session
    // rows then show that session, while the device shown stays the registry's record.
    if (device && !session) {
        const auto& sessions = model_->sessions();
        if (const auto found = sessions.find(device->udid.text()); found != sessions.end())
            session = found->second;
    }
    // Done before the early return below, so that a pane left without a device is handed the null
    // session too. The followed session's signals keep the frame rate, size and status rows up to
    // date.
    sessionWatch_.follow(session, [this](ModelWatch& watch, DeviceSession& followed) {
        const auto again = [this] { refresh(); };
        watch.on(followed.status().changed(), again);
        watch.on(followed.device().changed(), again);
        watch.on(followed.frameSize().changed(), again);
        watch.on(followed.fps().changed(), again);
    });
    device_ = device;
    if (!device) {
        pages_->setCurrentIndex(0);
        return;
    }
    // With no session there is no status to read, and the notice hides.
    slowWiFi_->setVisible(session && session->status().get().slowWiFi);
    showDevice(*device, session);
    showSession(*device, session);

    // Compares UDIDs, not whole records: a renamed device keeps its buttons and goes to setDevice
    // below. The old buttons must go before the next block, which makes new ones only when there
    // are none.
    if (actions_ && actionsDevice_ && actionsDevice_->udid.text() != device->udid.text()) {
        // The buttons act on the device they were made for: another device
        // gets buttons of its own.
        delete actions_;
        actions_ = nullptr;
    }
    if (!actions_) {
        actions_ = new DeviceActions(model_, *device, actionsBox_);
        // The buttons only ask; the question and its state belong to the pane.
        actions_->onUnpair = [this](const DeviceRecord& asked) { askUnpair(asked); };
        sectionLayout(actionsBox_)->addWidget(actions_);
    } else if (actionsDevice_ != device) {
        actions_->setDevice(*device);
    }
    // Not reached while no device is selected, so going from one device to none and back to it
    // finds the same UDID and keeps the buttons.
    actionsDevice_ = device;
    pages_->setCurrentIndex(1);
}

void DeviceInfoPane::showDevice(const DeviceRecord& device, const std::shared_ptr<DeviceSession>&) {
    name_->setValue(infoTabText(device.name));
    modelRow_->setValue(modelText(device));
    system_->setLabel(infoTabText(device.platformName()));
    system_->setValue(systemText(device));
    placeSimulatorRow(device);

    const bool phone = device.isAndroidPhone();
    // isAndroidPhone has to imply that androidPhone holds a value, as it is dereferenced below
    // without a further test.
    if (phone) {
        // Made for the first Android phone shown. For other devices it is only hidden with its
        // holder, and the next phone reuses it.
        if (!androidDetails_) {
            androidDetails_ = new AndroidPhoneDetails(*device.androidPhone, androidHolder_);
            androidHolder_->layout()->addWidget(androidDetails_);
        } else {
            androidDetails_->setPhone(*device.androidPhone);
        }
    }
    androidHolder_->setVisible(phone);

    connection_->setVisible(!phone);
    if (!phone) connection_->setValue(infoTabText(device.localizedConnectionLabel()));

    // An Android phone is given neither Wi-Fi connections nor a paired phone here, and its
    // connection row is hidden as well.
    const auto wifi = phone ? std::nullopt : device.wifiConnections(model_->nativeTransport().get());
    if (wifi) {
        if (!wifiRow_) {
            wifiRow_ = new WiFiConnectionsRow(device, *wifi, wifiHolder_);
            wifiHolder_->layout()->addWidget(wifiRow_);
        } else {
            wifiRow_->setState(device, *wifi);
        }
    }
    wifiHolder_->setVisible(wifi.has_value());

    const auto paired = phone ? std::nullopt : pairedPhones(device, model_->registry()->simulatorList());
    paired_->setVisible(paired.has_value());
    if (paired) {
        // The label is set along with the value, since it depends on the number of phones.
        paired_->setLabel(paired->first);
        paired_->setValue(paired->second);
    }

    udid_->setLabel(phone ? tr("Serial Number") : QStringLiteral("UDID"));
    udid_->setValue(infoTabText(device.udid.text()));
}

void DeviceInfoPane::placeSimulatorRow(const DeviceRecord& device) {
    const bool wanted = device.simulator && device.simulator->isMirrorable();
    // An unwanted row gets an empty UDID, which differs from the one stored for the existing row.
    // The test below therefore removes the row both for another simulator and for a device that
    // should have none.
    const std::string udid = wanted ? device.simulator->udid.text() : std::string();
    if (simulatorRow_ && udid != simulatorRowUDID_) {
        // The row follows one simulator; another one gets a row of its own.
        delete simulatorRow_;
        simulatorRow_ = nullptr;
    }
    if (wanted && !simulatorRow_) {
        // Without a maker, or when it returns null, there is no row and the holder hides. The next
        // refresh tries again.
        if (const auto& make = environment().simulatorVersionRow) {
            simulatorRow_ = make(model_, *device.simulator, simulatorHolder_);
            if (simulatorRow_) simulatorHolder_->layout()->addWidget(simulatorRow_);
        }
    }
    // Stored only for a row that exists, so that the UDID and the row are set and cleared
    // together.
    simulatorRowUDID_ = simulatorRow_ ? udid : std::string();
    simulatorHolder_->setVisible(simulatorRow_ != nullptr);
}

void DeviceInfoPane::showSession(const DeviceRecord& device, const std::shared_ptr<DeviceSession>& session) {
    // Status is left out of this list because it has something to say without a session too: why
    // the device isn't mirrored.
    for (auto* row : {engine_, mirror_, quality_, resolution_, frameRate_, input_})
        row->setVisible(session != nullptr);
    if (!session) {
        // The hidden rows keep their old values, which are rewritten below before a later session
        // relies on them.
        status_->setValue(statusWithoutSession(*model_, device));
        return;
    }
    const EngineStatus status = session->status().get();
    // A session may have no engine, which reads as the dash.
    engine_->setValue(session->engine ? engineText(session->engine->kind()) : infoTabDash());
    mirror_->setValue(infoTabOrDash(status.mirrorPath));
    quality_->setValue(infoTabOrDash(status.mirrorQuality));
    resolution_->setValue(resolutionText(session->frameSize().get()));
    frameRate_->setValue(tr("%1 fps").arg(session->fps().get()));
    input_->setValue(status.inputReady ? tr("Ready", "Info pane: the device takes input")
                                       : tr("Unavailable", "Info pane: the device doesn't take input"));
    status_->setValue(infoTabText(status.message));
}

void DeviceInfoPane::askUnpair(const DeviceRecord& device) {
    const auto& confirm = environment().confirmUnpair;
    // Never unpaired without the user's yes.
    if (!confirm) return;
    unpairing_ = device;
    // Numbers the questions so that a late answer can't clear a newer one. If question 1 is still
    // open when question 2 is asked, the answer to 1 finds the counter at 2 and leaves unpairing_
    // alone.
    const int question = ++unpairQuestion_;
    // The answer may come after the pane is deleted; the pointer is null by then and the callback
    // does nothing.
    QPointer<DeviceInfoPane> self(this);
    confirm(model_, device, this, [self, question] {
        // A question asked since owns the state now.
        if (self && self->unpairQuestion_ == question) self->unpairing_.reset();
    });
}

std::vector<std::pair<QString, QString>> DeviceInfoPane::shownRows(QGroupBox* section) const {
    std::vector<std::pair<QString, QString>> rows;
    // isHidden tells whether a widget itself is hidden, not whether it is on screen, so the rows
    // can be read while the pane isn't shown.
    if (!section || section->isHidden()) return rows;
    // Rows in layout order, each only while it and its holder show.
    std::function<void(QWidget*)> collect = [&](QWidget* widget) {
        if (widget->isHidden()) return;
        if (auto* row = qobject_cast<InfoTabRow*>(widget)) {
            rows.emplace_back(row->labelText(), row->valueText());
            // A row is a leaf: the widgets inside it are not searched for more rows.
            return;
        }
        // A holder such as the one for Wi-Fi connections is walked through its layout, so its rows
        // come out at the holder's place. Items that hold no widget, such as stretches, are
        // skipped.
        if (!widget->layout()) return;
        for (int i = 0; i < widget->layout()->count(); ++i)
            if (QWidget* child = widget->layout()->itemAt(i)->widget()) collect(child);
    };
    for (int i = 0; i < section->layout()->count(); ++i)
        if (QWidget* child = section->layout()->itemAt(i)->widget()) collect(child);
    return rows;
}

std::optional<QString> DeviceInfoPane::shownValue(QGroupBox* section, const QString& label) const {
    // The first row with this label wins. A hidden row isn't in the list, so it gives the same
    // empty result as a label that doesn't exist.
    for (const auto& [shown, value] : shownRows(section))
        if (shown == label) return value;
    return std::nullopt;
}

QWidget* makeInfoTab(std::shared_ptr<AppModel> model, QWidget* parent) {
    // The parent owns the pane, as usual for Qt widgets, so the caller deletes it only to remove
    // it early.
    return new DeviceInfoPane(std::move(model), parent);
}

}  // namespace tolvane
