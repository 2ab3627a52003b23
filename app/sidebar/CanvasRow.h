#pragma once
// A canvas's row in the sidebar: its symbol, its name (or, while renaming,
// a field to type the new one) and how many devices it holds; the names of
// those devices are its tooltip. The row reads as one element to assistive
// tools, except while renaming, so the field can be reached.
//
// Renaming is the sidebar's: it puts one row at a time into rename mode;
// the row commits on Return or when the field loses the focus, drops the
// draft on Escape, and says when it has left rename mode.
#include <QtWidgets/QWidget>
#include <memory>
#include <string>
#include <vector>

#include "common/MainQueueBridge.h"
#include "common/OutsideText.h"

class QLabel;
class QLineEdit;

namespace tolvane {

class DeviceCanvas;
class DeviceCanvases;

class CanvasRow : public QWidget {
    Q_OBJECT
  public:
    CanvasRow(std::shared_ptr<DeviceCanvases> canvases, std::shared_ptr<DeviceCanvas> canvas,
              std::vector<std::string> names, QWidget* parent = nullptr);

    void setNames(std::vector<std::string> names);
    void setRenaming(bool renaming);
    bool isRenaming() const { return renaming_; }
    const std::shared_ptr<DeviceCanvas>& canvas() const { return canvas_; }
    QLabel* nameLabel() const { return name_; }
    QLineEdit* renameField() const { return field_; }
    QLabel* countLabel() const { return count_; }

  Q_SIGNALS:
    // The row left rename mode (committed or not).
    void renamingEnded();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void commit();
    void endRenaming();
    void refresh();

    std::shared_ptr<DeviceCanvases> canvases_;
    std::shared_ptr<DeviceCanvas> canvas_;
    std::vector<std::string> names_;
    bool renaming_ = false;
    OutsideTextLabel* name_;
    QLineEdit* field_;
    QLabel* count_;
    ModelWatch watch_{this};
};

}  // namespace tolvane
