#include "mirror/DeviceScreenPainter.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QPaintEngine>
#include <QtGui/QPaintEvent>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <cmath>
#include <numbers>

#include "common/BandPainting.h"
#include "media/DisplayLayer.h"
#include "mirror/DeviceFrameOverlay.h"
#include "mirror/DeviceScreenView.h"
#include "mirror/FoldedDevice.h"
#include "mirror/LayerPicture.h"
#include "mirror/MirrorPaint.h"
#include "mirror/ScreenTurn.h"

namespace tolvane {

namespace {

// How far below the plain bezel its shadow falls.
constexpr double bezelShadowDrop = 6;

}  // namespace

DeviceScreenPainter::DeviceScreenPainter(DeviceScreenView& view, std::shared_ptr<DisplayLayer> layer)
    : QObject(&view), view_(view), layer_(std::move(layer)) {
    if (layer_) {
        // The layer tells of new pictures on whichever thread shows them.
        // Only the first after a paint reaches the main thread; the paint
        // then draws whatever the layer shows by that time.
        QPointer<DeviceScreenPainter> painter(this);
        layerWatch_ = layer_->shownChanged.connect(repaint_.asker(
            [painter] {
                if (painter) painter->repaintScreen();
            },
            OnePendingPost::OnMainThread::runsAtOnce));
    }
}

DeviceScreenPainter::~DeviceScreenPainter() = default;

void DeviceScreenPainter::takeLayout(QPainterPath bezel, bool framed) {
    bezel_ = std::move(bezel);
    // The shadow's rings, widest first, made once a layout rather than on
    // every frame.
    shadow_.clear();
    ++layoutCount_;
    if (!bezel_.isEmpty() && !framed)
        for (int i = 6; i >= 1; --i) {
            QPainterPathStroker widen;
            widen.setWidth(i * 3);
            shadow_.push_back(widen.createStroke(bezel_).united(bezel_));
        }
}

bool DeviceScreenPainter::drawingMoves() const {
    return view_.shakeOffset() != 0 || view_.zoomMotion() || view_.isTurning();
}

void DeviceScreenPainter::repaintScreen() {
    if (view_.frameOverlay().isStepping()) {
        // Each step of the board paints the whole view with the newest
        // picture, a display period apart: a picture between two steps
        // waits for the next rather than painting the screen once more.
        // Should the steps stop without a paint, it paints by itself.
        if (!heldPicture_) {
            heldPicture_ = new QTimer(this);
            heldPicture_->setSingleShot(true);
            heldPicture_->setTimerType(Qt::PreciseTimer);
            connect(heldPicture_, &QTimer::timeout, this, [this] { view_.update(); });
        }
        if (!heldPicture_->isActive()) {
            const QScreen* shown = view_.screen();
            const double rate = shown && shown->refreshRate() > 1 ? shown->refreshRate() : 60.0;
            heldPicture_->start(std::max(1, int(std::lround(1000 / rate))));
        }
        return;
    }
    // A new frame changes the screen alone, unless the drawing moves.
    if (drawingMoves()) {
        view_.update();
        return;
    }
    view_.update(qRect(view_.pictureRect()).toAlignedRect().adjusted(-1, -1, 1, 1));
}

void DeviceScreenPainter::paint(QPaintEvent* event) {
    // Cleared before the layer is read: a frame shown from here on asks
    // for the next paint.
    repaint_.begin();
    // A paint of all the screen shows of itself shows the held picture.
    if (heldPicture_ && heldPicture_->isActive() &&
        ((QRegion(qRect(view_.pictureRect()).toAlignedRect()) & view_.visibleRegion()) - event->region()).isEmpty())
        heldPicture_->stop();
    QPainter painter(&view_);
    painter.setRenderHint(QPainter::Antialiasing);
    if (view_.screenRect().isEmpty()) return;
    // While a board moves in steps (a pan, a zoom), the region to paint
    // comes in a few rectangles (what of the view the step moved). Painted through each in
    // turn, every clip the paint makes stays a rectangle, which keeps Qt's
    // raster engine on its fast paths.
    const QRegion& region = event->region();
    if (view_.frameOverlay().isStepping() && region.rectCount() > 1 && region.rectCount() <= 4) {
        for (const QRect& part : region) {
            painter.save();
            painter.setClipRect(part);
            paintDevice(painter);
            painter.restore();
        }
        return;
    }
    paintDevice(painter);
}

void DeviceScreenPainter::paintDevice(QPainter& painter) {
    // The drawn device, turning, shaken or carried by a zoom's motion.
    if (const auto turning = view_.screenTurn().transform()) painter.setTransform(*turning, true);
    painter.translate(view_.shakeOffset(), 0);
    if (const auto& zoomMotion = view_.zoomMotion()) {
        const QPointF centre(view_.width() / 2.0, view_.height() / 2.0);
        painter.translate(centre + QPointF(zoomMotion->translation.dx, zoomMotion->translation.dy));
        painter.scale(zoomMotion->scale, zoomMotion->scale);
        painter.translate(-centre);
    }
    if (!view_.selectionRing().isEmpty() && view_.selectionRingColor()) {
        // Behind the device, around it.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(*view_.selectionRingColor(), selectionRingWidth));
        painter.drawPath(view_.selectionRing());
    }
    if (view_.foldedDevice().isActive()) {
        // The folded drawing stands in for the flat device.
        view_.foldedDevice().paint(painter);
    } else {
        paintFlat(painter);
    }
    painter.setTransform(QTransform());
    paintTapMarks(painter);
}

void DeviceScreenPainter::paintFlat(QPainter& painter) {
    DeviceFrameOverlay& overlay = view_.frameOverlay();
    const ScreenTurn& turn = view_.screenTurn();
    const Rect& pictureRect = view_.pictureRect();
    const double screenRadius = view_.screenRadius();
    // The shadows keep falling down the screen while the device turns.
    // The live picture covers its rounded rectangle opaquely; the part
    // clear of its corners needs no shadow under it.
    const double cornerDepth = screenRadius * (1 - std::numbers::sqrt2 / 2) + 1;
    const Rect covered = pictureRect.insetBy(cornerDepth, cornerDepth);
    overlay.paintBehindScreen(
        painter, turn.shadowOffset(Vector{0, DeviceFrameOverlay::shadowDrop}),
        covered.width() > 0 && covered.height() > 0 ? std::optional<Rect>(covered) : std::nullopt);
    if (!bezel_.isEmpty()) {
        // A soft shadow below the body, then the body: drawn once for the
        // layout and the shadow's fall, and copied into every paint (each
        // new frame repaints the screen over them).
        const Vector drop = turn.shadowOffset(Vector{0, bezelShadowDrop});
        const double scale = view_.devicePixelRatioF();
        if (bezelPicture_.image.isNull() || bezelPicture_.layout != layoutCount_ ||
            bezelPicture_.drop != drop || bezelPicture_.image.devicePixelRatio() != scale) {
            QRectF reach = bezel_.boundingRect();
            for (const auto& ring : shadow_) reach |= ring.boundingRect().translated(drop.dx, drop.dy);
            reach.adjust(-2, -2, 2, 2);
            const QPointF at(std::floor(reach.left() * scale) / scale,
                             std::floor(reach.top() * scale) / scale);
            QImage image(QSize(int(std::ceil((reach.right() - at.x()) * scale)),
                               int(std::ceil((reach.bottom() - at.y()) * scale)))
                             .expandedTo(QSize(1, 1)),
                         QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(scale);
            image.fill(Qt::transparent);
            QPainter draw(&image);
            draw.setRenderHint(QPainter::Antialiasing);
            draw.translate(-at);
            draw.setPen(Qt::NoPen);
            draw.setBrush(QColor(0, 0, 0, 14));
            draw.translate(drop.dx, drop.dy);
            for (const auto& ring : shadow_) draw.drawPath(ring);
            draw.translate(-drop.dx, -drop.dy);
            draw.setBrush(QColor(20, 20, 20));
            draw.setPen(QPen(QColor(89, 89, 89), 1));
            draw.drawPath(bezel_);
            draw.end();
            bezelPicture_ = BezelPicture{std::move(image), at, drop, layoutCount_};
        }
        painter.drawImage(bezelPicture_.at, bezelPicture_.image);
    }

    const QRectF screen = qRect(pictureRect);
    const auto sample = layer_ ? layer_->shown() : std::nullopt;
    const QImage picture = sample ? layerPicture(sample->buffer) : QImage();
    // While a board moves in steps, each step's picture is sampled the fast
    // way, clipped by rectangles but for the corners: the next step
    // replaces it, and the paint after the last is smooth with shaded edges.
    const bool smooth = !overlay.isStepping();
    const auto paintScreen = [&] {
        painter.fillRect(screen, Qt::black);
        // The live part of the picture (the rest is the stream's margin),
        // turned into place when its turns differ from the drawn device's.
        drawPicture(painter, picture, screen, view_.contentRect(),
                    view_.geometry().pictureTurns(view_.effectiveTurns()), smooth);
    };
    if (smooth || painter.transform().type() > QTransform::TxScale) {
        painter.save();
        painter.setClipPath(screenClip(screen, screenRadius, view_.roundedCorners()), Qt::IntersectClip);
        paintScreen();
        painter.restore();
    } else {
        // Sampling the large live picture is most of a step's paint: it is
        // sampled once into the screen's pixels, in bands on the pool, and
        // copied into each piece.
        const auto sampled = sampledPicture(painter, picture, screen);
        paintScreenInPieces(painter, screen, screenRadius, view_.roundedCorners(), [&] {
            if (!sampled) {
                paintScreen();
                return;
            }
            painter.save();
            painter.setWorldTransform(QTransform());
            const QTransform toDevice = painter.deviceTransform();
            QImage shown = sampled->second;
            shown.setDevicePixelRatio(toDevice.m11());
            painter.drawImage(toDevice.inverted().map(QPointF(sampled->first)), shown);
            painter.restore();
        });
    }
    overlay.paintOverScreen(painter);
}

std::optional<std::pair<QPoint, QImage>> DeviceScreenPainter::sampledPicture(QPainter& painter,
                                                                             const QImage& picture,
                                                                             const QRectF& screen) {
    const QTransform toDevice = painter.deviceTransform();
    if (picture.isNull() || toDevice.type() > QTransform::TxScale) return std::nullopt;
    // Only the part this paint shows.
    QRect pixels = toDevice.mapRect(screen).toAlignedRect();
    if (painter.hasClipping()) pixels &= toDevice.mapRect(painter.clipBoundingRect()).toAlignedRect();
    if (const QRegion system = painter.paintEngine()->systemClip(); !system.isEmpty())
        pixels &= system.boundingRect();
    if (pixels.isEmpty()) return std::nullopt;
    // Kept between paints and grown as needed: each step is a new size.
    if (sampledFrame_.width() < pixels.width() || sampledFrame_.height() < pixels.height())
        sampledFrame_ = QImage(pixels.size().expandedTo(sampledFrame_.size()), QImage::Format_RGB32);
    QImage frame(sampledFrame_.bits(), pixels.width(), pixels.height(), sampledFrame_.bytesPerLine(),
                 QImage::Format_RGB32);
    const std::int64_t turns = view_.geometry().pictureTurns(view_.effectiveTurns());
    const Rect& source = view_.contentRect();
    paintInBands(frame, 4, [&](QPainter& band, int top, int bottom) {
        band.fillRect(QRect(0, 0, pixels.width(), bottom - top), Qt::black);
        band.setTransform(toDevice * QTransform::fromTranslate(-pixels.left(), -pixels.top() - top));
        drawPicture(band, picture, screen, source, turns, false);
    });
    return std::pair{pixels.topLeft(), frame};
}

void DeviceScreenPainter::showTapMark(QPointF at, bool small) {
    auto mark = std::make_shared<TapMark>(TapMark{at, small ? 7.0 : 15.0, small ? 0.25 : 0.4});
    tapMarks_.push_back(mark);
    auto* fade = new QVariantAnimation(this);
    fade->setObjectName(QStringLiteral("fade"));
    fade->setDuration(small ? 250 : 500);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    // Each step of the fade repaints the mark alone (with its edge), not the
    // whole picture, unless the drawing moves meanwhile.
    const auto repaintMark = [this, mark] {
        if (drawingMoves()) {
            view_.update();
            return;
        }
        const double reach = mark->radius + 2;
        view_.update(QRectF(mark->at.x() - reach, mark->at.y() - reach, 2 * reach, 2 * reach).toAlignedRect());
    };
    connect(fade, &QVariantAnimation::valueChanged, this, [mark, repaintMark](const QVariant& value) {
        mark->fade = value.toDouble();
        repaintMark();
    });
    connect(fade, &QVariantAnimation::finished, this, [this, mark, repaintMark] {
        std::erase(tapMarks_, mark);
        repaintMark();
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
    repaintMark();
}

void DeviceScreenPainter::paintTapMarks(QPainter& painter) {
    for (const auto& mark : tapMarks_) {
        const double opacity = 1 - mark->fade;
        painter.setOpacity(opacity);
        painter.setBrush(QColor::fromRgbF(1, 1, 1, mark->alpha));
        painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.3), 1));
        painter.drawEllipse(mark->at, mark->radius, mark->radius);
    }
}

}  // namespace tolvane
