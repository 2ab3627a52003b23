#include "agent/MenuBarExtra.h"

#include <QtCore/QTimer>
#include <QtGui/QCursor>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>
#include <algorithm>
#include <chrono>

#include "agent/MenuBarIcon.h"
#include "appmodel/AppModel.h"
#include "appmodel/DeviceSession.h"
#include "appmodel/ScreenMediaService.h"
#include "common/Icons.h"

namespace tolvane {

bool MenuBarExtra::available() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

MenuBarExtra::MenuBarExtra(std::shared_ptr<AppModel> model, MenuBarMenu::Actions actions, QObject* parent)
    : QObject(parent), model_(std::move(model)), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("menuBarExtra"));
    menu_ = new QMenu();
    menu_->setObjectName(QStringLiteral("menuBarMenu"));
    connect(menu_, &QMenu::aboutToShow, this, [this] { MenuBarMenu::build(menu_, model_, actions_); });
    MenuBarMenu::build(menu_, model_, actions_);
    tray_ = new QSystemTrayIcon(this);
    tray_->setToolTip(QStringLiteral("Tolvane"));
    tray_->setContextMenu(menu_);
    // A click on the item opens the same menu where the desktop sends it as
    // an activation.
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
    });
    nextChange_ = new QTimer(this);
    nextChange_->setSingleShot(true);
    connect(nextChange_, &QTimer::timeout, this, [this] { refreshIcon(); });

    watch_.on(model_->media().recorders().changed(), [this] { refreshIcon(); });
    watch_.on(model_->sessionsChanged, [this] {
        followSessions();
        refreshIcon();
    });
    followSessions();
    refreshIcon();
    tray_->show();
}

MenuBarExtra::~MenuBarExtra() {
    tray_->hide();
    delete menu_;
}

void MenuBarExtra::followSessions() {
    sessionWatch_.clear();
    for (const auto& [udid, session] : model_->sessions()) {
        sessionWatch_.on(session->status().changed(), [this] { refreshIcon(); });
        sessionWatch_.on(session->lastAgentAction().changed(), [this] { refreshIcon(); });
    }
}

void MenuBarExtra::refreshIcon() {
    // A redraw that comes a little before its scheduled time still counts
    // as on time.
    auto at = model_->now();
    if (scheduled_ && *scheduled_ > at && !nextChange_->isActive()) at = *scheduled_;
    const std::string symbol = MenuBarIcon::symbolName(model_->media(), model_->sessions(), at);
    if (symbol != symbol_) {
        symbol_ = symbol;
        tray_->setIcon(Icons::symbol(symbol_));
    }
    nextChange_->stop();
    scheduled_ = MenuBarIcon::nextChange(model_->sessions());
    if (!scheduled_ || *scheduled_ <= at) {
        scheduled_.reset();
        return;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*scheduled_ - at).count();
    nextChange_->start(int(std::clamp<long long>(wait, 1, 24LL * 3600 * 1000)));
}

}  // namespace tolvane
