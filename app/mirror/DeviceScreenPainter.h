#pragma once
// The paint of a device screen view: the drawn device as its last layout
// placed it (the selection ring, the plain bezel and its shadow or the
// frame's art, the live picture clipped to the screen, the folded drawing
// in the flat device's stead) and the marks left by touches. It watches
// the display layer the engine draws into and asks the view for at most
// one repaint at a time however fast frames come: a new frame repaints the
// screen alone, and while the board moves in steps a frame waits for the
// next step's paint.
//
// Made and owned by the view, which forwards its paint events:
//
//   painter_ = new DeviceScreenPainter(*this, surface ? surface->layer() : nullptr);
//   void DeviceScreenView::paintEvent(QPaintEvent* event) { painter_->paint(event); }
#include <QtCore/QObject>
#include <QtCore/QPoint>
#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtGui/QImage>
#include <QtGui/QPainterPath>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/Geometry.h"
#include "foundation/OnePendingPost.h"
#include "foundation/Signal.h"

class QPaintEvent;
class QPainter;
class QTimer;

namespace tolvane {

class DeviceScreenView;
class DisplayLayer;

class DeviceScreenPainter : public QObject {
    Q_OBJECT
  public:
    // The stroke of the selection ring around a selected canvas tile's
    // device.
    static constexpr double selectionRingWidth = 2.5;

    // `layer` is the layer the engine draws the picture into; none for an
    // engine without a surface.
    DeviceScreenPainter(DeviceScreenView& view, std::shared_ptr<DisplayLayer> layer);
    ~DeviceScreenPainter() override;

    // The plain bezel a layout shaped (empty while the frame's art is drawn
    // or there is no screen); its shadow is made here, once a layout.
    void takeLayout(QPainterPath bezel, bool framed);
    // Paints what the event asks for of the view.
    void paint(QPaintEvent* event);
    // A new frame was shown: asks for the paint that shows it.
    void repaintScreen();
    // A mark where a touch began (or, small, where it moved), fading out.
    void showTapMark(QPointF at, bool small);

  private:
    // Whether the drawing moves (shaken, zooming or turning), so a part of
    // it can't be repainted alone.
    bool drawingMoves() const;
    void paintDevice(QPainter& painter);
    void paintFlat(QPainter& painter);
    // The live picture sampled the fast way into the pixels of `screen`
    // that `painter` paints, and where they start on its device; none
    // where that can't be a plain copy (a turn or a tilt).
    std::optional<std::pair<QPoint, QImage>> sampledPicture(QPainter& painter, const QImage& picture,
                                                            const QRectF& screen);
    void paintTapMarks(QPainter& painter);

    DeviceScreenView& view_;
    std::shared_ptr<DisplayLayer> layer_;
    // Set by the first frame after a paint, cleared when the paint begins:
    // frames that come meanwhile ask for nothing more.
    OnePendingPost repaint_;
    // A picture that came during a run of steps, waiting for the next step's
    // paint; runs out after a display period.
    QTimer* heldPicture_ = nullptr;
    // What sampledPicture samples into.
    QImage sampledFrame_;
    Connection layerWatch_;

    QPainterPath bezel_;
    std::vector<QPainterPath> shadow_;
    // The bezel and its shadow as last drawn: for which layout and fall.
    struct BezelPicture {
        QImage image;
        QPointF at;
        Vector drop;
        std::uint64_t layout = 0;
    };
    BezelPicture bezelPicture_;
    std::uint64_t layoutCount_ = 0;

    struct TapMark {
        QPointF at;
        double radius;
        double alpha;
        double fade = 0;  // 0 … 1 of its fading
    };
    std::vector<std::shared_ptr<TapMark>> tapMarks_;
};

}  // namespace tolvane
