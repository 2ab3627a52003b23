#pragma once
// The accent ring around a selected tile that shows no mirror (a mirror
// draws its own). It never takes the mouse.
#include <QtWidgets/QWidget>

#include "canvas/CanvasTileLayout.h"
#include "foundation/Geometry.h"

namespace tolvane {

class CanvasRingView : public QWidget {
    Q_OBJECT
  public:
    explicit CanvasRingView(QWidget* parent = nullptr);

    // The ring just outside `rect`, its corners following `cornerRadius`.
    void update(const Rect& around, double cornerRadius);
    const CanvasTileLayout::Ring& ring() const { return ring_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    CanvasTileLayout::Ring ring_;
};

}  // namespace tolvane
