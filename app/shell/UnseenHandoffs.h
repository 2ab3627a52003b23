#pragma once
// Hand-offs that no window shows: a request whose banner is drawn in no
// window on screen (its device is shown nowhere) asks for the desktop's
// attention even while the user is in the app, where otherwise only a
// desktop notification, which the desktop may not have, would tell of it;
// the asking ends once every open request shows or is done.
//
//   new UnseenHandoffs(model, attention, app);
#include <QtCore/QObject>
#include <memory>

#include "common/MainQueueBridge.h"

namespace tolvane {

class AppModel;
class DesktopAttention;
class Uuid;

class UnseenHandoffs : public QObject {
    Q_OBJECT
  public:
    UnseenHandoffs(std::shared_ptr<AppModel> model, std::shared_ptr<DesktopAttention> attention,
                   QObject* parent = nullptr);

    // Whether the request's banner shows in a window on screen.
    static bool inView(const Uuid& request);

  private:
    // Asks no more once nothing open is out of view.
    void checkSeen();

    std::weak_ptr<AppModel> model_;
    std::weak_ptr<DesktopAttention> attention_;
    ModelWatch watch_{this};
};

}  // namespace tolvane
