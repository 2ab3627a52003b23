#pragma once
// "New Canvas", the add menu's last item: a new canvas, shown at once, that
// starts with the device the app model suggests, named on its second line.
//
//   NewCanvasButton::add(menu, model);
#include <QtCore/QObject>
#include <memory>

class QAction;
class QMenu;

namespace tolvane {

class AppModel;

class NewCanvasButton : public QObject {
    Q_OBJECT
  public:
    // Appends the item to `menu`, its second line as the model suggests now.
    static QAction* add(QMenu* menu, const std::shared_ptr<AppModel>& model);
};

}  // namespace tolvane
