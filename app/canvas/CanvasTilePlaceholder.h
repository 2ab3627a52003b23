#pragma once
// The card a canvas tile shows while its device has no mirror here: why
// there is no picture ("Not connected", "Shut down", "Starting…" …), with
// the one action that would bring it back. It follows the app model and
// the device list by itself; a click on it selects its tile, and its
// menu takes the device off the canvas.
#include <QtCore/QPointF>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/MainQueueBridge.h"
#include "common/OpenWindowAction.h"
#include "devices/DeviceRecord.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace tolvane {

class AppModel;
class OutsideTextLabel;

class CanvasTilePlaceholder : public QWidget {
    Q_OBJECT
  public:
    CanvasTilePlaceholder(std::shared_ptr<AppModel> model, std::string udid, QWidget* parent = nullptr);

    struct Content {
        QString title;
        std::optional<QString> actionTitle;
        std::function<void()> action;  // present exactly with actionTitle
        bool showsProgress = false;
    };
    // What the card says about the device of the UDID now.
    Content content(const std::optional<DeviceRecord>& device) const;

    std::function<void()> onSelect;
    // A drag of the card moves its tile: told the drag's total translation
    // since it began, then none when it ends. Travel under 3 points is a
    // click, not a drag.
    std::function<void(std::optional<QPointF> translation)> onDrag;
    // Opens a device's own window; none: "Show Window" does nothing.
    OpenWindowAction openWindow;

    // The title wraps onto at most titleLineLimit lines, the last cut with
    // "…" where it needs more; its whole text is then its tooltip, and
    // always its accessible name.
    static constexpr int titleLineLimit = 4;
    OutsideTextLabel* titleLabel() const { return title_; }
    QPushButton* actionButton() const { return button_; }
    QProgressBar* progress() const { return progress_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void refresh();

    std::weak_ptr<AppModel> model_;
    std::string udid_;
    QLabel* symbol_;
    QProgressBar* progress_;
    OutsideTextLabel* title_;
    QPushButton* button_;
    std::function<void()> action_;
    // Where a press began (screen coordinates), and whether it became a drag.
    std::optional<QPointF> pressedAt_;
    bool dragging_ = false;
    ModelWatch watch_{this};
};

}  // namespace tolvane
