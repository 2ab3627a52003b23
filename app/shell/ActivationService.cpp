/*
 * Exports one object on the session bus and turns each incoming call into one of the two callbacks
 * given to serve. Of a call's arguments, only the action name is used.
 */
#include "shell/ActivationService.h"

#include <QtDBus/QDBusConnection>

#include "platform/ApplicationActivation.h"

namespace tolvane {

ActivationService::ActivationService(std::function<void()> activate, std::function<void()> showMainWindow,
                                     QObject* parent)
    : QObject(parent), activate_(std::move(activate)), showMainWindow_(std::move(showMainWindow)) {}

bool ActivationService::serve(std::function<void()> activate, std::function<void()> showMainWindow,
                              QObject* parent) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    auto* service = new ActivationService(std::move(activate), std::move(showMainWindow), parent);
    // The object is registered before the name, so a caller that finds the name also finds the
    // object. If either step fails, the object is taken off its path and deleted; otherwise the
    // parent owns it.
    if (!bus.registerObject(QString::fromLatin1(applicationActivation::objectPath), service,
                            QDBusConnection::ExportScriptableSlots) ||
        !bus.registerService(QString::fromLatin1(applicationActivation::busName))) {
        bus.unregisterObject(QString::fromLatin1(applicationActivation::objectPath));
        delete service;
        return false;
    }
    return true;
}

void ActivationService::Activate(const QVariantMap&) {
    if (activate_) activate_();
}

void ActivationService::Open(const QStringList&, const QVariantMap&) {
    if (activate_) activate_();
}

void ActivationService::ActivateAction(const QString& action, const QVariantList&, const QVariantMap&) {
    if (action == QLatin1String(applicationActivation::showMainWindowAction)) {
        // Returns even with no callback set, so this action doesn't fall back to activate_.
        if (showMainWindow_) showMainWindow_();
        return;
    }
    if (activate_) activate_();
}

}  // namespace tolvane
