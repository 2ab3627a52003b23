#pragma once
// The canvas's dotted background: a lattice of small dots that drifts
// with panning and keeps its spacing between 18 and 72 points however far
// the canvas zooms. It never takes the mouse.
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <array>
#include <optional>
#include <utility>

#include "canvas/CanvasTileLayout.h"
#include "foundation/Geometry.h"

namespace tolvane {

class CanvasDotsView : public QWidget {
    Q_OBJECT
  public:
    explicit CanvasDotsView(QWidget* parent = nullptr);

    // Lays the dots out for the zoom and offset shown; a zoom without a
    // usable spacing leaves them as they were.
    void update(double zoom, Point offset);
    const std::optional<CanvasTileLayout::Dots>& dots() const { return dots_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // A dot's radius, and how far it reaches with its smoothed edge.
    static constexpr double dotRadius = 1;
    static constexpr double dotReach = 2;
    // Places of a dot's middle within a pixel, in each direction.
    static constexpr int spriteSteps = 8;
    const QImage& dotSprite(int stepX, int stepY, const QColor& colour, double scale);
    // A row of the lattice's dots whose middles lie `stepY` eighths down
    // a pixel, across the whole view.
    const QImage& dotRow(int stepY, const QColor& colour, double scale);
    // A place in points as a whole device pixel and eighths of one.
    static std::pair<double, int> placeInPixels(double at, double scale);

    std::optional<CanvasTileLayout::Dots> dots_;
    std::array<QImage, spriteSteps * spriteSteps> sprites_;
    QColor spriteColour_;
    double spriteScale_ = 0;
    std::array<QImage, spriteSteps> rows_;
    std::optional<CanvasTileLayout::Dots> rowsFor_;
    QColor rowsColour_;
    double rowsScale_ = 0;
    int rowsWidth_ = 0;
    double zoom_ = 1;
    Point offset_;
};

}  // namespace tolvane
