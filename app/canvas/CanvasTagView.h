#pragma once
// A tile's name tag: the device's name in a capsule above it, filled with
// the accent colour while the device is selected. Grabbing it moves the
// tile.
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include "common/OutsideText.h"

namespace tolvane {

class CanvasTileView;

class CanvasTagView : public QWidget {
    Q_OBJECT
  public:
    explicit CanvasTagView(QWidget* parent = nullptr);

    const QString& name() const { return name_; }
    void setName(const QString& name);
    bool isSelected() const { return isSelected_; }
    void setSelected(bool selected);
    OutsideTextLabel* label() const { return label_; }
    // The label's natural width.
    double labelWidth() const;

    QPointer<CanvasTileView> tile;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void updateAppearance();
    void layoutLabel();

    OutsideTextLabel* label_;
    QString name_;
    bool isSelected_ = false;
};

}  // namespace tolvane
