#include "shell/ActivationService.h"

#include <QtDBus/QDBusConnection>

#include "platform/ApplicationActivation.h"

namespace tolvane {

ActivationService::ActivationService(std::function<void()> activate, QObject* parent)
    : QObject(parent), activate_(std::move(activate)) {}

bool ActivationService::serve(std::function<void()> activate, QObject* parent) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    auto* service = new ActivationService(std::move(activate), parent);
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

void ActivationService::ActivateAction(const QString&, const QVariantList&, const QVariantMap&) {
    if (activate_) activate_();
}

}  // namespace tolvane
