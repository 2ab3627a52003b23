#pragma once
// The handle at a selected tile's bottom-right corner that resizes it:
// three diagonal strokes under the resize cursor.
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

namespace tolvane {

class CanvasTileView;

class CanvasGripView : public QWidget {
    Q_OBJECT
  public:
    explicit CanvasGripView(QWidget* parent = nullptr);

    QPointer<CanvasTileView> tile;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace tolvane
