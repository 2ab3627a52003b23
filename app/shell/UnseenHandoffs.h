#pragma once
// Hand-offs that no window shows: a request whose banner is drawn in no
// window on screen (its device is shown nowhere) asks for the desktop's
// attention even while the user is in the app, where otherwise only a
// desktop notification, which the desktop may not have, would tell of it;
// the asking ends once every open request shows or is done.
//
//   new UnseenHandoffs(model->handoff(), model->selectedUDID(), attention, app);
#include <QtCore/QObject>
#include <memory>
#include <optional>
#include <string>

#include "appmodel/ModelProperty.h"
#include "common/MainQueueBridge.h"

namespace tolvane {

class DesktopAttention;
class HandoffCenter;
class Uuid;

class UnseenHandoffs : public QObject {
    Q_OBJECT
  public:
    // The requests are `center`'s; a change of `selection` (the selected
    // device) may bring one into view.
    UnseenHandoffs(std::shared_ptr<HandoffCenter> center,
                   const ModelProperty<std::optional<std::string>>& selection,
                   std::shared_ptr<DesktopAttention> attention, QObject* parent = nullptr);

    // Whether the request's banner shows in a window on screen.
    static bool inView(const Uuid& request);

  private:
    // Asks no more once nothing open is out of view.
    void checkSeen();

    std::weak_ptr<HandoffCenter> center_;
    std::weak_ptr<DesktopAttention> attention_;
    ModelWatch watch_{this};
};

}  // namespace tolvane
