#include "detail/SessionMenu.h"

#include <QtWidgets/QMenu>

#include "analytics/AnalyticsEvent.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/HostPasteboard.h"
#include "appmodel/SharedMembers.h"
#include "common/LiveStreamMenu.h"
#include "foundation/UserDefaults.h"

namespace tolvane {

SessionMenu::SessionMenu(std::shared_ptr<AppModel> model, std::shared_ptr<DeviceSession> session,
                         OpenWindowAction openWindow, QWidget* parent)
    : BarButton(tr("More"), "ellipsis", tr("More"), nullptr, parent),
      model_(std::move(model)),
      session_(std::move(session)),
      openWindow_(std::move(openWindow)),
      menu_(new QMenu(this)) {
    setObjectName(QStringLiteral("sessionMenu"));
    connect(this, &QAbstractButton::clicked, this, &SessionMenu::popUp);
    rebuild();
}

SessionMenu::~SessionMenu() = default;

QString SessionMenu::copyTitle(const DeviceRecord& device) {
    if (device.isEmulator()) return tr("Copy AVD Name");
    if (device.isAndroidPhone()) return tr("Copy Serial Number");
    return tr("Copy UDID");
}

QMenu* SessionMenu::menu() {
    rebuild();
    return menu_;
}

void SessionMenu::popUp() {
    menu()->popup(mapToGlobal(QPoint(0, height())));
}

void SessionMenu::rebuild() {
    // The last live-stream submenu goes with the items it hung from.
    for (auto* old : menu_->findChildren<LiveStreamMenu*>(Qt::FindDirectChildrenOnly)) old->deleteLater();
    menu_->clear();
    const DeviceRecord device = session_->device().get();
    std::weak_ptr<AppModel> weakModel = model_;
    const std::string udid = session_->udid;

    connect(menu_->addAction(tr("Reconnect")), &QAction::triggered, this, [weakModel, udid] {
        if (auto model = weakModel.lock()) model->reconnect(udid);
    });
    connect(menu_->addAction(tr("Stop Mirroring")), &QAction::triggered, this, [weakModel, udid] {
        auto model = weakModel.lock();
        if (!model) return;
        if (model->featureUsed) model->featureUsed(std::string(rawValue(AnalyticsFeature::stopMirroring)));
        model->stopMirroring(udid);
    });
    menu_->addSeparator();
    if (!device.isVirtual() && !device.isAndroid()) {
        connect(menu_->addAction(tr("Connection Settings…")), &QAction::triggered, this,
                [this] { openSettings(openWindow_, model_->defaults(), "general"); });
        menu_->addSeparator();
    }
    connect(menu_->addAction(copyTitle(device)), &QAction::triggered, this, [udid] {
        auto pasteboard = HostPasteboard::general();
        if (!pasteboard) return;
        pasteboard->clearContents();
        pasteboard->writeString(udid);
    });
    auto openWindow = openWindow_;
    auto defaults = model_->defaults();
    menu_->addMenu(new LiveStreamMenu(
        shareService(model_, &AppModel::media), udid,
        [openWindow, defaults](const std::string& pane) { openSettings(openWindow, defaults, pane); },
        menu_));
}

}  // namespace tolvane
