/*
 * Drives an icon-only tool button whose menu is emptied and filled again whenever it is about to
 * open, so its items follow the device record, recording and fold state of that moment. Between
 * openings, a changed device record reaches just the tooltip, through refresh(). Device actions go
 * to runDeviceAction(), recording to the media service, and the screenshot and web view items to
 * hooks the owner sets. Those hooks are tested at the click, so the owner may set them after
 * construction.
 */
#include "detail/DeviceActionsMenu.h"

#include <QtGui/QAction>
#include <QtGui/QActionGroup>
#include <QtWidgets/QMenu>

#include "appmodel/DeviceSession.h"
#include "appmodel/ScreenMediaService.h"
#include "common/BarButtonStyle.h"
#include "common/Icons.h"
#include "common/OutsideText.h"
#include "detail/ControlBarItems.h"
#include "detail/DeviceAction.h"
#include "detail/OrientationItems.h"
#include "devices/DevicePose.h"
#include "foundation/Localization.h"

namespace tolvane {

namespace {

// For texts that arrive at run time from tables or functions; texts written out in this class go
// through tr() instead.
QString menuText(const std::string& text) { return QString::fromStdString(Localization::lookup(text)); }

const char* menuPostureSymbol(FoldPosture posture) {
    switch (posture) {
    case FoldPosture::open: return "iphone.duo.open.landscape";
    case FoldPosture::book: return "iphone.duo.open.partial.landscape";
    case FoldPosture::closed: return "iphone.duo";
    }
    // Reached just by a value outside the three postures; without a return, control would run off
    // the end of the function.
    return "";
}

}  // namespace

DeviceActionsMenu::DeviceActionsMenu(std::shared_ptr<ScreenMediaService> media,
                                     std::shared_ptr<DeviceSession> session, bool includesCapture,
                                     QWidget* parent)
    : InstantMenuButton(parent),
      media_(std::move(media)),
      session_(std::move(session)),
      includesCapture_(includesCapture),
      menu_(new QMenu(this)) {
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIcon(Icons::symbol("ellipsis"));
    setIconSize(QSize(BarButtonStyle::symbolSize, BarButtonStyle::symbolSize));
    setFixedSize(34, 28);
    // A tool button with a menu gets a small arrow from the style, which would take room from the
    // symbol in the fixed 34 by 28.
    setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    setAccessibleName(tr("More Device Controls"));
    setMenu(menu_);
    connect(menu_, &QMenu::aboutToShow, this, &DeviceActionsMenu::rebuild);
    watch_.on(session_->device().changed(), [this] { refresh(); });
    refresh();
    // Filled once here so that itemsMenu() has items before the first opening.
    rebuild();
}

void DeviceActionsMenu::refresh() {
    OutsideText::setToolTip(this, menuText(
        ControlBarItems::actionsMenuHelp(OutsideText::named(session_->device().get()), includesCapture_)));
}

void DeviceActionsMenu::rebuild() {
    menu_->clear();
    const DeviceRecord device = session_->device().get();
    std::weak_ptr<DeviceSession> weak = session_;

    if (includesCapture_) {
        auto* shot = menu_->addAction(Icons::symbol("camera.viewfinder"), tr("Save Screenshot"));
        connect(shot, &QAction::triggered, this, [this] {
            if (saveScreenshot) saveScreenshot();
        });
        // Read while building, so title and symbol show the state at opening; the click just calls
        // toggleRecording().
        const bool recording = media_->recorders().get().count(session_->udid) > 0;
        auto* record = menu_->addAction(Icons::symbol(recording ? "stop.circle" : "record.circle"),
                                        recording ? tr("Stop Recording") : tr("Record Screen"));
        connect(record, &QAction::triggered, this, [this] { media_->toggleRecording(session_->udid); });
        if (ControlBarItems::rotates(device)) {
            auto* rotate = menu_->addMenu(Icons::symbol("rotate.left"), tr("Rotate"));
            OrientationItems::fill(rotate, session_);
        }
        if (session_->foldPosture().get()) {
            auto* fold = menu_->addMenu(Icons::symbol("iphone.duo.open.landscape"), tr("Fold"));
            // An action group is exclusive by default, so ticking one posture unticks the others;
            // as a child of the submenu it is deleted with it.
            auto* choices = new QActionGroup(fold);
            // A requested posture wins over the reported one: reported closed with open requested
            // ticks open.
            const auto chosen = session_->requestedFoldPosture()
                                    ? session_->requestedFoldPosture()
                                    : session_->foldPosture().get() ? session_->foldPosture().get()
                                                                    : std::optional(FoldPosture::closed);
            for (const auto posture : {FoldPosture::open, FoldPosture::book, FoldPosture::closed}) {
                auto* choice = fold->addAction(Icons::symbol(menuPostureSymbol(posture)), menuText(std::string(title(posture))));
                choice->setCheckable(true);
                choice->setChecked(chosen == posture);
                choices->addAction(choice);
                connect(choice, &QAction::triggered, this, [weak, posture] {
                    auto held = weak.lock();
                    if (!held) return;
                    // Compares angles, not postures: a hinge that is off the preset is sent there
                    // even when this posture is already ticked. An unknown angle also lets the
                    // request through.
                    if (const auto angle = held->hingeAngle(); angle && *angle == hingeAngle(posture)) return;
                    held->requestHinge(HingePosition::preset(posture));
                });
            }
        }
        menu_->addSeparator();
    }

    for (auto& section : ControlBarItems::actionSections(device)) {
        if (section.header.empty())
            menu_->addSeparator();
        else
            menu_->addSection(menuText(section.header));
        for (auto& item : section.items) {
            auto* action = menu_->addAction(Icons::symbol(item.symbol), menuText(item.title));
            // Verb, feature and operation are copied, since item belongs to a section list that
            // ends with this loop.
            connect(action, &QAction::triggered, this,
                    [weak, verb = item.verb, feature = item.feature, operation = item.operation] {
                        runDeviceAction(weak.lock(), verb, feature, operation);
                    });
        }
    }

    if (ControlBarItems::offersWebViews(device)) {
        menu_->addSeparator();
        auto* web = menu_->addAction(Icons::symbol("safari"), tr("Inspect Web Views…"));
        connect(web, &QAction::triggered, this, [this] {
            if (openWebViews) openWebViews(session_->udid);
        });
    }
}

}  // namespace tolvane
