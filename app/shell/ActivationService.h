#pragma once
// The desktop's application interface on the session bus, under the app's
// own name: Activate brings the app to the front (what `tolvane-cli app
// open --foreground` asks for); the action "show-main-window" opens the
// main window, or brings it to the front (what a second launch of the app
// asks for); Open and any other action do what Activate does, the app
// having no files or other actions to take that way. A session without a
// bus, or with the name taken, simply has none.
//
//   ActivationService::serve([&] { attention->activate(); }, [&] { app.showMainWindow(); }, &application);
#include <QtCore/QObject>
#include <QtCore/QStringList>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>
#include <functional>

namespace tolvane {

class ActivationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
  public:
    // Owns the name and serves the interface for the parent's lifetime;
    // false when the bus can't be had.
    static bool serve(std::function<void()> activate, std::function<void()> showMainWindow, QObject* parent);

  public Q_SLOTS:
    Q_SCRIPTABLE void Activate(const QVariantMap& platformData);
    Q_SCRIPTABLE void Open(const QStringList& uris, const QVariantMap& platformData);
    Q_SCRIPTABLE void ActivateAction(const QString& action, const QVariantList& parameter,
                                     const QVariantMap& platformData);

  private:
    ActivationService(std::function<void()> activate, std::function<void()> showMainWindow, QObject* parent);
    std::function<void()> activate_;
    std::function<void()> showMainWindow_;
};

}  // namespace tolvane
