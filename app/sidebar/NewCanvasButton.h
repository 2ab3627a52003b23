#pragma once
// "New Canvas", the add menu's last item: a new canvas, shown at once, that
// starts with the device the app model suggests, named on its second line.
//
//   NewCanvasButton::add(menu, model->suggestedCanvasDevice(), [model] { model->newCanvas(); });
#include <QtCore/QObject>
#include <functional>
#include <optional>

class QAction;
class QMenu;

namespace tolvane {

struct DeviceRecord;

class NewCanvasButton : public QObject {
    Q_OBJECT
  public:
    // Appends the item to `menu`, its second line naming the device the
    // model suggests now; choosing it runs `newCanvas`.
    static QAction* add(QMenu* menu, const std::optional<DeviceRecord>& suggested,
                        std::function<void()> newCanvas);
};

}  // namespace tolvane
