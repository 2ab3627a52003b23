#include "hierarchy/HierarchySceneView.h"

#include <QtCore/QLineF>
#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPolygonF>
#include <QtGui/QTransform>
#include <QtWidgets/QMenu>
#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "common/BandPainting.h"
#include "common/Theme.h"
#include "hierarchy/SceneColors.h"
#include "viewhierarchy/ViewImage.h"

namespace tolvane {

namespace {

QColor colorOf(const ColorValue& value) {
    return QColor::fromRgbF(float(std::clamp(value.red, 0.0, 1.0)), float(std::clamp(value.green, 0.0, 1.0)),
                            float(std::clamp(value.blue, 0.0, 1.0)),
                            float(std::clamp(value.alpha, 0.0, 1.0)));
}

// A hole (snapshot coordinates) within the layout rectangle r, in the
// plane's coordinates (y upward); none unless it overlaps r with an area.
std::optional<Rect> holeInPlane(const Rect& hole, const Rect& r) {
    const Rect i = hole.intersection(r);
    if (i.isNull() || !(i.width() > 0) || !(i.height() > 0)) return std::nullopt;
    return Rect(i.minX() - r.minX(), r.maxY() - i.maxY(), i.width(), i.height());
}

// A rectangle of the plane's coordinates (y upward) in the coordinates the
// painter draws a plane in (y downward from its top).
QRectF downward(const Rect& rect, double planeHeight) {
    return QRectF(rect.minX(), planeHeight - rect.maxY(), rect.width(), rect.height());
}

// How far the perspective puts the middle of a segment of a plane from the
// middle of the segment's drawn ends: how much a straight map through the
// ends would be off inside it.
double bendAlong(const QTransform& perspective, QPointF a, QPointF b) {
    const QPointF middle = perspective.map((a + b) / 2);
    const QPointF straight = (perspective.map(a) + perspective.map(b)) / 2;
    return QLineF(middle, straight).length();
}

// The parts a bent segment is cut into for each to bend by no more than the
// tolerance: the bend falls with the square of a part's length.
int cutsFor(double bend, double tolerance) {
    constexpr int mostCuts = 24;
    if (!(bend > tolerance)) return 1;
    return std::min(mostCuts, int(std::ceil(std::sqrt(bend / tolerance))));
}

// The cells, across and down, that a plane of w × h is cut into for the
// perspective to bend each cell's edges and diagonals by no more than the
// tolerance: first by its edges, then more while a corner cell's diagonal
// still bends more.
std::pair<int, int> cellsOf(const QTransform& perspective, double w, double h, double tolerance) {
    constexpr int mostCells = 24;
    int across = cutsFor(
        std::max(bendAlong(perspective, {0, 0}, {w, 0}), bendAlong(perspective, {0, h}, {w, h})), tolerance);
    int down = cutsFor(
        std::max(bendAlong(perspective, {0, 0}, {0, h}), bendAlong(perspective, {w, 0}, {w, h})), tolerance);
    while (across < mostCells || down < mostCells) {
        const double cw = w / across, ch = h / down;
        double worst = 0, wide = 0, tall = 0;
        for (const QPointF corner :
             {QPointF(0, 0), QPointF(w - cw, 0), QPointF(0, h - ch), QPointF(w - cw, h - ch)}) {
            worst = std::max({worst, bendAlong(perspective, corner, corner + QPointF(cw, ch)),
                              bendAlong(perspective, corner + QPointF(cw, 0), corner + QPointF(0, ch))});
            wide = std::max(
                wide, QLineF(perspective.map(corner), perspective.map(corner + QPointF(cw, 0))).length());
            tall = std::max(
                tall, QLineF(perspective.map(corner), perspective.map(corner + QPointF(0, ch))).length());
        }
        if (!(worst > tolerance)) break;
        if ((wide >= tall && across < mostCells) || down == mostCells)
            ++across;
        else
            ++down;
    }
    return {across, down};
}

// The affine map that takes three points to three others; none when the
// first three lie in a line.
std::optional<QTransform> affineThrough(const QPointF (&from)[3], const QPointF (&to)[3]) {
    const QPointF e1 = from[1] - from[0], e2 = from[2] - from[0];
    const QPointF f1 = to[1] - to[0], f2 = to[2] - to[0];
    const double determinant = e1.x() * e2.y() - e2.x() * e1.y();
    if (!(std::fabs(determinant) > 1e-12)) return std::nullopt;
    const double xx = (f1.x() * e2.y() - f2.x() * e1.y()) / determinant;
    const double xy = (f2.x() * e1.x() - f1.x() * e2.x()) / determinant;
    const double yx = (f1.y() * e2.y() - f2.y() * e1.y()) / determinant;
    const double yy = (f2.y() * e1.x() - f1.y() * e2.x()) / determinant;
    return QTransform(xx, yx, xy, yy, to[0].x() - xx * from[0].x() - xy * from[0].y(),
                      to[0].y() - yx * from[0].x() - yy * from[0].y());
}

}  // namespace

HierarchySceneView::HierarchySceneView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    motion_ = new QVariantAnimation(this);
    motion_->setDuration(350);
    QEasingCurve easeInEaseOut(QEasingCurve::BezierSpline);
    easeInEaseOut.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    motion_->setEasingCurve(easeInEaseOut);
    motion_->setStartValue(0.0);
    motion_->setEndValue(1.0);
    connect(motion_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        if (!shownCamera_) return;
        const double t = value.toDouble();
        const auto between = [t](double a, double b) { return a + (b - a) * t; };
        const Camera& a = motionFrom_;
        const Camera& b = motionTo_;
        shownCamera_ = Camera{between(a.yaw, b.yaw),
                              between(a.pitch, b.pitch),
                              between(a.zoom, b.zoom),
                              {between(a.pan.x, b.pan.x), between(a.pan.y, b.pan.y)}};
        QWidget::update();
    });
    connect(motion_, &QVariantAnimation::finished, this, [this] {
        shownCamera_.reset();
        QWidget::update();
    });
}

HierarchySceneView::~HierarchySceneView() = default;

// ---- state

std::optional<Rect> HierarchySceneView::rectOf(std::int64_t index) const {
    if (!stack_ || index < 0 || std::size_t(index) >= stack_->rects.size()) return std::nullopt;
    return stack_->rects[std::size_t(index)];
}

std::int64_t HierarchySceneView::levelOf(std::int64_t index) const {
    if (!stack_ || index < 0 || std::size_t(index) >= stack_->levels.size()) return -1;
    return stack_->levels[std::size_t(index)];
}

const ViewNode* HierarchySceneView::nodeOf(std::int64_t index) const {
    return snapshot_ ? snapshot_->node(index) : nullptr;
}

std::vector<std::int64_t> HierarchySceneView::shownByLevel() const {
    if (!stack_) return {};
    std::vector<std::int64_t> indices = stack_->shown;
    std::stable_sort(indices.begin(), indices.end(), [this](std::int64_t a, std::int64_t b) {
        const auto la = levelOf(a), lb = levelOf(b);
        return la != lb ? la < lb : a < b;
    });
    return indices;
}

double HierarchySceneView::screenHeight() const {
    return snapshot_ ? snapshot_->screenSize.height : 0;
}

double HierarchySceneView::backingScale() const {
    return window() && window()->windowHandle() ? devicePixelRatioF() : 2;
}

void HierarchySceneView::update(const ViewHierarchySnapshot* snapshot, const HierarchyLayout& layout,
                                CanvasContent content, double spacing, LevelRange levels,
                                std::optional<std::int64_t> selection,
                                const std::vector<ConstraintLine>& lines,
                                const std::optional<std::string>& highlightedLine,
                                std::optional<std::int64_t> focus) {
    const bool sameSnapshot = snapshot_ && snapshot && snapshot_->id == snapshot->id;
    bool rebuild = false;
    std::optional<Camera> cameraChange;
    bool replace = false, restyleNeeded = false, linesNeeded = false;
    if (!sameSnapshot) {
        rebuild = true;
        cameraChange = Camera::turned();
    } else if (focus_ != focus || snapshot_->screenSize.width != snapshot->screenSize.width ||
               snapshot_->screenSize.height != snapshot->screenSize.height) {
        rebuild = true;
        Camera reset = camera_;
        reset.zoom = 1;
        reset.pan = {};
        cameraChange = reset;
    } else if (snapshot_->capturedAt != snapshot->capturedAt || !stack_ || stack_->shown != layout.shown ||
               stack_->rects != layout.rects || stack_->holes != layout.holes) {
        rebuild = true;
    }
    if (rebuild) {
        restyleNeeded = linesNeeded = true;
    } else {
        replace = spacing_ != spacing;
        restyleNeeded = content_ != content || levels_ != levels || selection_ != selection ||
                        stack_->faded != layout.faded;
        linesNeeded = !(selection_ == selection && lines_ == lines && highlightedLine_ == highlightedLine);
    }

    if (!snapshot)
        snapshot_.reset();
    else if (!snapshot_ || snapshot_->id != snapshot->id || snapshot_->capturedAt != snapshot->capturedAt ||
             snapshot_->screenSize != snapshot->screenSize)
        snapshot_ = std::make_shared<const ViewHierarchySnapshot>(*snapshot);
    stack_ = layout;
    content_ = content;
    levels_ = levels;
    selection_ = selection;
    lines_ = lines;
    highlightedLine_ = highlightedLine;
    spacing_ = spacing;
    focus_ = focus;

    if (rebuild) {
        rebuildPlanes();
        if (cameraChange) {
            stopMotion();
            camera_ = *cameraChange;
        }
        applyCamera();
    } else if (replace) {
        placePlanes();
        applyCamera();
        restyle();
    }
    if (restyleNeeded) restyle();
    if (linesNeeded) drawConstraintLines();
    if (hovered_ && !rectOf(*hovered_)) hover(std::nullopt, std::nullopt);
}

void HierarchySceneView::rebuildPlanes() {
    planes_.clear();
    order_.clear();
    constraintsLayer_.reset();
    constraintsPlane_.reset();
    QWidget::update();
    if (!snapshot_ || !stack_) {
        pictures_.clear();
        return;
    }
    const double H = screenHeight();
    const Rect content =
        stack_->bounds.isNull() ? Rect(0, 0, snapshot_->screenSize.width, H) : stack_->bounds;
    contentBounds_ = Rect(content.minX(), H - content.maxY(), std::max(content.width(), 1.0),
                          std::max(content.height(), 1.0));

    std::map<const ViewImage*, Picture> kept;
    for (const auto index : stack_->shown) {
        const auto r = rectOf(index);
        const ViewNode* node = nodeOf(index);
        if (!r || !node) continue;
        ScenePlane plane;
        plane.serial = nextSerial_++;
        plane.bounds = Rect(0, 0, r->width(), r->height());
        if (node->image && node->image->picture && node->image->picture->isValid()) {
            plane.image = node->image;
            const Rect& f = node->frame;
            if (f.width() > 0 && f.height() > 0) {
                const double height = r->height() / f.height();
                plane.contentsRect =
                    Rect((r->minX() - f.minX()) / f.width(), 1 - (r->minY() - f.minY()) / f.height() - height,
                         r->width() / f.width(), height);
            }
            if (const auto holes = stack_->holes.find(index); holes != stack_->holes.end()) {
                plane.masked = true;
                const double area = r->width() * r->height();
                const bool hasBackground = node->appearance && node->appearance->background;
                for (const auto& hole : holes->second) {
                    const auto cut = holeInPlane(hole, *r);
                    if (!cut) continue;
                    plane.cutOut.push_back(*cut);
                    if (hasBackground && cut->width() * cut->height() <= 0.3 * area)
                        plane.backdrop.push_back(*cut);
                }
                if (hasBackground) plane.backdropColor = colorOf(*node->appearance->background);
            }
            if (const auto found = pictures_.find(plane.image.get()); found != pictures_.end())
                kept.insert(*found);
        }
        planes_.emplace(index, std::move(plane));
    }
    // Pictures of the planes gone are let go; those still drawn stay converted.
    pictures_ = std::move(kept);
    placePlanes();
    orderPlanes();
}

void HierarchySceneView::placePlanes() {
    const double H = screenHeight();
    for (auto& [index, plane] : planes_) {
        const auto r = rectOf(index);
        if (!r) continue;
        plane.position = {r->midX(), H - r->midY()};
        plane.depth = double(levelOf(index)) * spacing_;
    }
    QWidget::update();
}

void HierarchySceneView::orderPlanes() {
    if (!stack_) return;
    auto indices = shownByLevel();
    if (!facingFront_) std::reverse(indices.begin(), indices.end());
    order_.clear();
    for (const auto index : indices)
        if (planes_.count(index)) order_.push_back(index);
    QWidget::update();
}

double HierarchySceneView::currentScale() const {
    return std::max(fitScale() * camera_.zoom, 0.01);
}

void HierarchySceneView::restyle() {
    if (!snapshot_ || !stack_) return;
    const double s = currentScale();
    const QColor wireframe = SceneColors::wireframe();
    for (auto& [index, plane] : planes_) {
        const ViewNode* node = nodeOf(index);
        if (!node) continue;
        plane.hidden = !levels_.contains(levelOf(index));
        plane.showsPicture = content_ != CanvasContent::wireframes && plane.image;
        plane.backdropHidden = content_ == CanvasContent::wireframes;
        const bool filled = content_ != CanvasContent::wireframes && !node->image && node->children.empty() &&
                            node->appearance && node->appearance->background;
        plane.fill = filled ? std::optional<QColor>(colorOf(*node->appearance->background)) : std::nullopt;
        plane.cornerRadius = filled ? node->appearance->cornerRadius : 0;
        plane.opacity = stack_->faded.count(index) ? 0.3 : 1;
        QColor accent = SceneColors::accent();
        if (selection_ == index) {
            plane.borderWidth = 2 / s;
            plane.borderColor = accent;
            accent.setAlphaF(0.1f);
            setHighlight(index, accent);
        } else if (hovered_ == index) {
            plane.borderWidth = 1.5 / s;
            accent.setAlphaF(0.75f);
            plane.borderColor = accent;
            accent.setAlphaF(0.06f);
            setHighlight(index, accent);
        } else {
            plane.borderWidth = content_ == CanvasContent::contents ? 0 : 1 / s;
            plane.borderColor = node->hasAmbiguousLayout ? SceneColors::purple() : wireframe;
            setHighlight(index, std::nullopt);
        }
    }
    QWidget::update();
}

void HierarchySceneView::setHighlight(std::int64_t index, std::optional<QColor> color) {
    const auto plane = planes_.find(index);
    if (plane == planes_.end()) return;
    plane->second.highlight = color;
}

QImage HierarchySceneView::pictureOf(const std::shared_ptr<const ViewImage>& image, int level) {
    // The bands of a frame are painted at once and share the pictures.
    const std::lock_guard lock(picturesLock_);
    auto found = pictures_.find(image.get());
    if (found == pictures_.end()) {
        // Converted once to the painter's own format: drawing a straight-alpha
        // picture would convert it again on every frame.
        const auto& picture = *image->picture;
        const QImage straight(picture.pixels.data(), picture.width, picture.height,
                              int(picture.bytesPerRow()), QImage::Format_RGBA8888);
        Picture entry{image, {straight.convertToFormat(QImage::Format_ARGB32_Premultiplied)}};
        found = pictures_.emplace(image.get(), std::move(entry)).first;
    }
    auto& levels = found->second.levels;
    while (int(levels.size()) <= level) {
        const QImage& larger = levels.back();
        if (larger.width() < 2 || larger.height() < 2) break;
        levels.push_back(larger.scaled(larger.width() / 2, larger.height() / 2, Qt::IgnoreAspectRatio,
                                       Qt::SmoothTransformation));
    }
    return levels[std::size_t(std::min(level, int(levels.size()) - 1))];
}

// ---- drawing

void HierarchySceneView::paintEvent(QPaintEvent*) {
    // The scene is painted in bands of a frame that is then copied, on
    // threads of the application's pool (paintInBands says why): for the
    // hundreds of outlines and pictures of a frame, the hand-overs of
    // painting on the main thread cost more than the fills.
    // While a drag or a camera motion moves the stack, pictures are sampled
    // from their nearest pixel, which costs little more than half as much,
    // and planes are drawn in straight pieces rather than in perspective;
    // the frame after the motion ends is smooth and exact again.
    movingFrame_ = (dragStart_ && dragged_) || panning_ || isAnimating();
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (pixels.isEmpty()) return;
    if (frame_.size() != pixels) frame_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    frame_.setDevicePixelRatio(ratio);
    paintInBands(frame_, 2, [this, ratio](QPainter& painter, int top, int bottom) {
        paintScene(painter, QRectF(0, top / ratio, width(), (bottom - top) / ratio));
    });
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPointF(0, 0), frame_);
}

void HierarchySceneView::paintScene(QPainter& painter, const QRectF& area) {
    const QTransform band = QTransform::fromTranslate(-area.left(), -area.top());
    painter.setTransform(band);
    painter.fillRect(rect(), SceneColors::background());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !movingFrame_);
    SceneGeometry geometry = sceneGeometry();
    const SceneProjection projection(shownCamera_.value_or(camera_), geometry);
    for (const auto index : order_) {
        const auto plane = planes_.find(index);
        if (plane != planes_.end() && !plane->second.hidden)
            paintPlane(painter, projection, band, area, index, plane->second);
    }
    painter.setTransform(band);
    painter.setOpacity(1);
    if (tooltipShown_) {
        const QRectF frame(tooltipFrame_.minX(), height() - tooltipFrame_.maxY(), tooltipFrame_.width(),
                           tooltipFrame_.height());
        QPainterPath background;
        background.addRoundedRect(frame, 6, 6);
        painter.fillPath(background, QColor::fromRgbF(0.08f, 0.08f, 0.08f, 0.88f));
        painter.setPen(Qt::white);
        painter.setFont(Theme::systemFont(11, QFont::Medium));
        const QRectF text(frame.left() + tooltipTextFrame_.minX(), frame.bottom() - tooltipTextFrame_.maxY(),
                          tooltipTextFrame_.width(), tooltipTextFrame_.height());
        painter.drawText(text, Qt::AlignLeft | Qt::AlignTop, tooltipText_);
    }
}

void HierarchySceneView::paintPlane(QPainter& painter, const SceneProjection& projection,
                                    const QTransform& band, const QRectF& area, std::int64_t index,
                                    const ScenePlane& plane) {
    const double scale = projection.scale();
    const double w = plane.bounds.width(), h = plane.bounds.height();
    if (!(w > 0) || !(h > 0)) return;
    const double left = plane.position.x - w / 2, bottom = plane.position.y - h / 2;
    // The plane's corners from its top left, clockwise on the screen.
    const Point corners[] = {{left, bottom + h}, {left + w, bottom + h}, {left + w, bottom}, {left, bottom}};
    QPolygonF quad;
    for (const auto& corner : corners) {
        const auto shown = projection.project(corner, plane.depth);
        if (!shown) return;
        quad << qtPoint(*shown);
    }
    QTransform transform;
    const QPolygonF square{QPointF(0, 0), QPointF(w, 0), QPointF(w, h), QPointF(0, h)};
    if (!QTransform::quadToQuad(square, quad, transform)) return;
    const bool overlaid = constraintsLayer_ && constraintsPlane_ == index;
    if (!overlaid && !quad.boundingRect().intersects(area)) return;

    // While the stack moves, a plane that the perspective bends by less
    // than a quarter of a pixel is drawn under the straight map through
    // three of its corners, which Qt draws several times faster; a larger
    // one has its picture drawn in straight pieces that bend as little.
    int across = 1, down = 1;
    bool inPieces = false;
    if (movingFrame_) {
        const double tolerance = 0.25 / std::max(painter.device()->devicePixelRatio(), 1.0);
        std::tie(across, down) = cellsOf(transform, w, h, tolerance);
        const QPointF ex = (quad[1] - quad[0]) / w, ey = (quad[3] - quad[0]) / h;
        const QTransform straight(ex.x(), ex.y(), ey.x(), ey.y(), quad[0].x(), quad[0].y());
        if (across == 1 && down == 1 && QLineF(straight.map(QPointF(w, h)), quad[2]).length() <= tolerance)
            transform = straight;
        else
            inPieces = true;
    }
    painter.setTransform(transform * band);
    painter.setOpacity(plane.opacity);
    const QRectF bounds(0, 0, w, h);

    if (plane.fill) {
        if (plane.cornerRadius > 0) {
            QPainterPath fill;
            fill.addRoundedRect(bounds, plane.cornerRadius, plane.cornerRadius);
            painter.fillPath(fill, *plane.fill);
        } else {
            painter.fillRect(bounds, *plane.fill);
        }
    }
    if (plane.masked && !plane.backdropHidden)
        for (const auto& part : plane.backdrop) painter.fillRect(downward(part, h), plane.backdropColor);
    if (plane.showsPicture && plane.image) {
        // Minified as a mipmap would be: from the halving nearest above the
        // size the plane is drawn at, which is sharper than sampling the
        // full picture sparsely and reads a fraction of its memory.
        const Rect& unit = plane.contentsRect;
        const auto& full = *plane.image->picture;
        const double drawn =
            std::max(QLineF(quad[0], quad[1]).length(), QLineF(quad[1], quad[2]).length() * w / h);
        const double ratio = drawn / std::max(unit.width() * full.width, 1.0);
        const int level = ratio > 0 && ratio < 1 ? int(std::floor(std::log2(1 / ratio))) : 0;
        const QImage picture = pictureOf(plane.image, level);
        const QRectF source(unit.minX() * picture.width(), (1 - unit.maxY()) * picture.height(),
                            unit.width() * picture.width(), unit.height() * picture.height());
        // Pictures are drawn without antialiased edges: under a perspective
        // the antialiasing rasteriser costs a third more for every pixel,
        // and it is pictures that fill the screen many times over.
        painter.setRenderHint(QPainter::Antialiasing, false);
        if (plane.masked && !plane.cutOut.empty()) {
            QPainterPath holes;
            holes.setFillRule(Qt::WindingFill);
            for (const auto& cut : plane.cutOut) holes.addRect(downward(cut, h));
            QPainterPath shown;
            shown.addRect(bounds);
            painter.save();
            painter.setClipPath(shown.subtracted(holes.simplified()));
            if (inPieces)
                paintPictureInPieces(painter, transform, band, w, h, picture, source, across, down);
            else
                painter.drawImage(bounds, picture, source);
            painter.restore();
        } else if (inPieces) {
            paintPictureInPieces(painter, transform, band, w, h, picture, source, across, down);
        } else {
            painter.drawImage(bounds, picture, source);
        }
        painter.setRenderHint(QPainter::Antialiasing, true);
    }
    if (plane.highlight) painter.fillRect(bounds, *plane.highlight);

    if (constraintsLayer_ && constraintsPlane_ == index) {
        for (const auto& item : constraintsLayer_->items) {
            if (item.outline) {
                QPen pen(item.outline->color, item.outline->width);
                pen.setDashPattern(
                    {item.outline->dash / item.outline->width, item.outline->gap / item.outline->width});
                painter.setPen(pen);
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(downward(item.outline->rect, h));
            }
            // The path is in the plane's own coordinates, y upward.
            const QTransform flip(1, 0, 0, -1, 0, h);
            painter.setPen(QPen(item.stroke.color, item.stroke.width, Qt::SolidLine, Qt::FlatCap));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(flip.map(item.stroke.path));
            const QRectF label = downward(item.label.frame, h);
            QPainterPath background;
            background.addRoundedRect(label, item.label.cornerRadius, item.label.cornerRadius);
            painter.fillPath(background, item.label.background);
            painter.setPen(item.label.textColor);
            painter.setFont(item.label.font);
            painter.drawText(label, Qt::AlignCenter, item.label.text);
        }
    }

    if (plane.borderWidth > 0) {
        const double inset = plane.borderWidth / 2;
        const QRectF edge = bounds.adjusted(inset, inset, -inset, -inset);
        if (plane.cornerRadius > inset) {
            QPainterPath border;
            border.addRoundedRect(edge, plane.cornerRadius - inset, plane.cornerRadius - inset);
            painter.setPen(QPen(plane.borderColor, plane.borderWidth));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(border);
        } else {
            // A square outline is drawn on the screen itself, where its width
            // is the scale times its width on the plane: stroking it under
            // the perspective would cost as much as a picture.
            const QPolygonF outline = transform.map(QPolygonF(edge));
            painter.setTransform(band);
            // A cosmetic pen: the rasteriser's own thin-line path, where a
            // geometric one goes through the stroker. The hairlines of the
            // many unselected planes are drawn without antialiasing, which
            // blends them pixel by pixel in small batches and costs ten
            // times as much; the selected and hovered outlines keep it.
            const double width = plane.borderWidth * scale;
            QPen pen(plane.borderColor, width);
            pen.setCosmetic(true);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            const bool hairline = selection_ != index && hovered_ != index;
            if (hairline) painter.setRenderHint(QPainter::Antialiasing, false);
            painter.drawPolygon(outline);
            if (hairline) painter.setRenderHint(QPainter::Antialiasing, true);
        }
    }
}

void HierarchySceneView::paintPictureInPieces(QPainter& painter, const QTransform& perspective,
                                              const QTransform& band, double w, double h,
                                              const QImage& picture, const QRectF& source, int across,
                                              int down) {
    // Each cell of a grid over the plane is drawn as two triangles whose
    // corners are where the perspective puts them, so that neighbouring
    // triangles share their edges exactly and leave neither gaps nor seams.
    // The triangles are given in the frame's coordinates, their picture by a
    // brush mapped onto them.
    painter.save();
    painter.setTransform(band);
    painter.setPen(Qt::NoPen);
    const QTransform pictureToPlane(w / source.width(), 0, 0, h / source.height(),
                                    -source.left() * w / source.width(), -source.top() * h / source.height());
    QBrush brush(picture);
    const auto at = [&](int i, int j) { return QPointF(w * i / across, h * j / down); };
    std::vector<QPointF> drawn;
    drawn.reserve(std::size_t((across + 1) * (down + 1)));
    for (int j = 0; j <= down; ++j)
        for (int i = 0; i <= across; ++i) drawn.push_back(perspective.map(at(i, j)));
    const auto shown = [&](int i, int j) { return drawn[std::size_t(j * (across + 1) + i)]; };
    for (int j = 0; j < down; ++j)
        for (int i = 0; i < across; ++i) {
            const QPointF planeTriangles[2][3] = {{at(i, j), at(i + 1, j), at(i + 1, j + 1)},
                                                  {at(i, j), at(i + 1, j + 1), at(i, j + 1)}};
            const QPointF shownTriangles[2][3] = {{shown(i, j), shown(i + 1, j), shown(i + 1, j + 1)},
                                                  {shown(i, j), shown(i + 1, j + 1), shown(i, j + 1)}};
            for (int t = 0; t < 2; ++t) {
                const auto straight = affineThrough(planeTriangles[t], shownTriangles[t]);
                if (!straight) continue;
                brush.setTransform(pictureToPlane * *straight);
                painter.setBrush(brush);
                painter.drawPolygon(shownTriangles[t], 3);
            }
        }
    painter.restore();
}

void HierarchySceneView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyCamera();
}

void HierarchySceneView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A change of the desktop's appearance recolours the background, the
    // tooltip and the wireframes.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) restyle();
}

}  // namespace tolvane
