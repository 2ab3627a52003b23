/*
 * Keeps three ready-made rows of controls as child widgets and shows the one ControlBarItems picks
 * for the present width. Device, fold and recording changes go through rebuildLater_ to rebuild(),
 * which compares a small Shape key with the last one and replaces rows just when it differs; size
 * changes go straight to chooseVariant(). Row members call back into the bar, which passes web
 * view and window requests on to hooks its host sets. A separate path turns the session's action
 * warning into a popup, where popover_ tells a popup closed from outside from one the bar closes
 * itself.
 */
#include "detail/DeviceControlBar.h"

#include <QtGui/QResizeEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QFrame>

#include "agent/MCPButton.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceJobsService.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/HostPasteboard.h"
#include "appmodel/ScreenMediaService.h"
#include "appmodel/SharedMembers.h"
#include "appmodel/SimulatorRestartService.h"
#include "common/CommandKeys.h"
#include "common/ScreenshotPlaces.h"
#include "detail/ActionWarningView.h"
#include "detail/BarButton.h"
#include "detail/BarGroup.h"
#include "detail/ControlBarItems.h"
#include "detail/DeviceAction.h"
#include "detail/DeviceActionsMenu.h"
#include "detail/FoldButtons.h"
#include "detail/MirrorStatusChip.h"
#include "detail/RecordButton.h"
#include "detail/RotateMenu.h"
#include "detail/ViewHierarchyButton.h"
#include "foundation/Localization.h"

namespace tolvane {

namespace {

constexpr int barSpacing = 10;
constexpr int barHeight = 38;

QString barText(const std::string& text) { return QString::fromStdString(Localization::lookup(text)); }

QFrame* barDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(18);
    return line;
}

}  // namespace

DeviceControlBar::DeviceControlBar(std::shared_ptr<AppModel> model, std::shared_ptr<DeviceSession> session,
                                   QWidget* parent)
    : QWidget(parent), model_(std::move(model)), session_(std::move(session)) {
    desktopFolder = &screenshotFolder;
    playShutterSound = &playDesktopShutterSound;
    setFixedHeight(barHeight);
    watch_.on(session_->device().changed(), [this] { rebuildLater_.ask(); });
    watch_.on(session_->foldPosture().changed(), [this] { rebuildLater_.ask(); });
    // recorders() is keyed by udid, so a change may concern another device; rebuild() then finds
    // an equal Shape and returns.
    watch_.on(model_->media().recorders().changed(), [this] { rebuildLater_.ask(); });
    watch_.on(session_->actionWarning().changed(), [this] { showWarning(); });
    rebuild();
    showWarning();
}

// The popup is a child widget, so the base class would delete it after this class's members are
// gone, and its destroyed handler would then use them. Cutting the connection and deleting it here
// prevents that, and leaves the session's warning as it is when the bar goes away.
DeviceControlBar::~DeviceControlBar() {
    if (auto* popup = popover_) {
        popover_ = nullptr;
        popup->disconnect(this);
        delete popup;
    }
}

void DeviceControlBar::rebuild() {
    // The kind of device, its fold and its recording decide the rows'
    // members; any other change of the record leaves them as they are.
    const DeviceRecord& device = session_->device().get();
    std::string kind;
    // One digit per test, in this order: a record for which just isAndroid() and isEmulator() hold
    // gives 0110000. A further test that changes the rows' members needs a digit here, or
    // rebuild() won't notice it.
    for (bool is : {device.isTV(), device.isAndroid(), device.isEmulator(), device.isWatch(), device.isVision(),
                    device.isAndroidTV(), device.isSimulator()})
        kind += is ? '1' : '0';
    const Shape wanted{kind, session_->foldPosture().get().has_value(),
                       model_->media().recordingStarted(session_->udid).has_value()};
    // An empty shape_ equals no Shape, so the first call gets past this and, with onlyRecording
    // false, builds the three rows.
    if (shape_ == wanted) return;
    // A recording that starts or stops changes only the narrow row; the
    // others (and whatever popover their members show) stay.
    const bool onlyRecording = shape_ && shape_->device == wanted.device && shape_->fold == wanted.fold;
    // Stored before the loop because buildRow() takes fold and recording from shape_.
    shape_ = wanted;
    for (int v = onlyRecording ? 2 : 0; v < ControlBarItems::variantCount; ++v) {
        delete rows_[v];
        rows_[v] = buildRow(v);
    }
    // The size hints come from rows 0 and 2, so the parent has to ask for them again.
    updateGeometry();
    chooseVariant();
}

QWidget* DeviceControlBar::buildRow(int variant) {
    const DeviceRecord device = session_->device().get();
    const auto members = ControlBarItems::members(device, variant, shape_->fold, shape_->recording);
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(barSpacing);
    layout->setAlignment(Qt::AlignVCenter);

    layout->addWidget(new MirrorStatusChip(session_, members.chipShowsText, row), 0, Qt::AlignVCenter);

    std::weak_ptr<DeviceSession> weak = session_;
    auto* navigation = new BarGroup(Qt::Horizontal, row);
    for (auto& item : ControlBarItems::navigation(device)) {
        auto action = [weak, verb = item.verb, feature = item.feature, operation = item.operation] {
            runDeviceAction(weak.lock(), verb, feature, operation);
        };
        const QString help = item.key.isEmpty() ? barText(item.help) : barText(item.help).arg(keyText(item.key));
        navigation->add(new BarButton(barText(item.title), item.symbol, help, action, navigation));
    }
    layout->addWidget(navigation, 0, Qt::AlignVCenter);

    const auto media = shareService(model_, &AppModel::media);
    // Rotation and fold controls are added just along with the capture group; a row without it can
    // have those entries in its menu instead, when menuIncludesCapture is set.
    if (members.capture) {
        auto* capture = new BarGroup(Qt::Horizontal, row);
        capture->add(new BarButton(
            tr("Screenshot"), "camera.viewfinder",
            tr("Save a screenshot to %1 and copy it (%2)")
                .arg(screenshotFolderWords(), keyText(saveScreenshotKey())),
            [this] { saveScreenshotToDesktop(); }, capture));
        capture->add(new RecordButton(media, model_->clock(), session_, capture));
        layout->addWidget(capture, 0, Qt::AlignVCenter);
        if (members.rotation) layout->addWidget(new RotateMenu(session_, row), 0, Qt::AlignVCenter);
        if (members.fold) {
            layout->addWidget(barDivider(row), 0, Qt::AlignVCenter);
            layout->addWidget(new FoldButtons(session_, row), 0, Qt::AlignVCenter);
            layout->addWidget(barDivider(row), 0, Qt::AlignVCenter);
        }
    }
    if (members.recordOnly)
        layout->addWidget(new RecordButton(media, model_->clock(), session_, row), 0, Qt::AlignVCenter);
    auto* more = new DeviceActionsMenu(media, session_, members.menuIncludesCapture, row);
    more->saveScreenshot = [this] { saveScreenshotToDesktop(); };
    // Looks the hook up at the click and doesn't copy it: the constructor builds the rows before
    // the host has set openWebViews, so a copy would stay empty. The openWindow lambdas below work
    // the same way.
    more->openWebViews = [this](const std::string& udid) {
        if (openWebViews) openWebViews(udid);
    };
    layout->addWidget(more, 0, Qt::AlignVCenter);
    auto* hierarchy = new BarGroup(Qt::Horizontal, row);
    hierarchy->add(new ViewHierarchyButton(
        model_->viewInspector(),
        [model = model_](const std::string& feature) {
            if (model->featureUsed) model->featureUsed(feature);
        },
        session_,
        [this](const QString& identifier, const QString& value) {
            if (openWindow) openWindow(identifier, value);
        },
        hierarchy));
    layout->addWidget(hierarchy, 0, Qt::AlignVCenter);
    // Last, the way for agents in: the symbol alone in the narrowest row.
    auto forward = [this](const QString& identifier, const QString& value) {
        if (openWindow) openWindow(identifier, value);
    };
    layout->addWidget(
        new MCPButton({shareService(model_, &AppModel::mcp), shareHook(model_, &AppModel::featureUsed),
                       mcpPopoverMaker(model_, session_, forward)},
                      session_, variant != ControlBarItems::variantCount - 1, row),
        0, Qt::AlignVCenter);
    // An explicit hide keeps the row from appearing along with the bar; chooseVariant() shows the
    // one it picks.
    row->hide();
    return row;
}

QSize DeviceControlBar::sizeHint() const {
    return {rows_[0] ? rows_[0]->sizeHint().width() : 0, barHeight};
}

QSize DeviceControlBar::minimumSizeHint() const {
    return {rows_[2] ? rows_[2]->sizeHint().width() : 0, barHeight};
}

// Uses the rows without a null check, so rebuild() calls it after its loop has filled them.
void DeviceControlBar::chooseVariant() {
    std::vector<int> widths;
    for (auto* row : rows_) widths.push_back(row->sizeHint().width());
    variant_ = ControlBarItems::variantFitting(widths, width());
    for (int v = 0; v < ControlBarItems::variantCount; ++v) {
        auto* row = rows_[v];
        if (v != variant_) {
            row->hide();
            continue;
        }
        // Centres the row and squeezes it when the bar is narrower: a 500 wide row in a 700 wide
        // bar starts at 100, a 420 wide one in a 400 wide bar gets 400 from 0.
        const int w = std::min(widths[v], width());
        row->setGeometry((width() - w) / 2, 0, w, height());
        row->show();
    }
}

void DeviceControlBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    chooseVariant();
}

// The bar has no layout of its own, so a row's changed size hint arrives here as a LayoutRequest,
// and the variant is chosen again without a resize.
bool DeviceControlBar::event(QEvent* event) {
    // A member's size changed (the chip's text, the record time).
    if (event->type() == QEvent::LayoutRequest) chooseVariant();
    return QWidget::event(event);
}

void DeviceControlBar::saveScreenshotToDesktop() {
    const auto pasteboard = HostPasteboard::general();
    // Without a pasteboard nothing is saved to the folder either.
    if (!pasteboard) return;
    session_->saveScreenshot(desktopFolder ? desktopFolder() : screenshotFolder(), *pasteboard,
                             playShutterSound);
}

void DeviceControlBar::closePopover() {
    if (auto* popup = popover_) {
        // Emptied before close(), so the destroyed handler finds that this popup isn't the current
        // one and leaves the session's warning alone, which may already be a newer one.
        popover_ = nullptr;
        popoverWarning_.clear();
        popup->close();
    }
}

void DeviceControlBar::showWarning() {
    const auto& warning = session_->actionWarning().get();
    if (!warning) {
        closePopover();
        return;
    }
    // A repeated notice of the same warning keeps its popup; a new id closes the old popup and
    // opens another.
    if (popover_ && popoverWarning_ == warning->id) return;
    closePopover();

    std::function<void()> restart;
    if (warning->restartsSimulator) {
        restart = [this] {
            session_->clearActionWarning();
            const DeviceRecord device = session_->device().get();
            // The job may run after the bar is gone, so it holds the model weakly and a copy of
            // the udid, not this.
            std::weak_ptr<AppModel> weakModel = model_;
            model_->deviceJobs().run(device, Localization::lookup("Couldn't restart the simulator"),
                                 [weakModel, udid = device.udid] {
                                     if (auto model = weakModel.lock())
                                         model->simulatorRestart().restart(udid);
                                 });
        };
    }
    auto* popup = new QWidget(this, Qt::Popup | Qt::FramelessWindowHint);
    // Closing has to destroy the popup, because the destroyed handler below is what clears the
    // session's warning.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setObjectName(QStringLiteral("actionWarningPopover"));
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ActionWarningView(*warning, std::move(restart), popup));
    popover_ = popup;
    popoverWarning_ = warning->id;
    // Closing it by the platform's means dismisses the warning.
    connect(popup, &QObject::destroyed, this, [this, popup] {
        if (popover_ != popup) return;
        popover_ = nullptr;
        popoverWarning_.clear();
        session_->clearActionWarning();
    });
    // The move below uses the popup's size, so it is settled first. With the bar's top middle at
    // (800, 800), a 240 by 120 popup goes to (680, 674).
    popup->adjustSize();
    const QPoint top = mapToGlobal(QPoint(width() / 2, 0));
    popup->move(top.x() - popup->width() / 2, top.y() - popup->height() - 6);
    popup->show();
}

}  // namespace tolvane
