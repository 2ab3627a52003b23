/*
 * Draws the guide's scene with QPainter, a phone, a computer, the line and cable between them, the
 * callout and the phone's screen, and works out where its moving parts stand. The motion functions
 * turn a time passed in by the caller into a number, such as an angle, a share or a list of dots,
 * and the paint functions take such numbers, so no animation state is held here. Painting goes
 * from back to front, and later shapes cover earlier ones. paintPhone hands its clipped inner
 * rectangle to a callback, whose arguments lead naturally into paintScreen. Sizes are in unscaled
 * scene units, and painter transforms do the scaling.
 */
#include "guide/GuideArt.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QLocale>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <algorithm>
#include <cmath>

#include "common/Icons.h"
#include "common/Theme.h"
#include "guide/GuideMotion.h"
#include "guide/GuidePalette.h"

namespace tolvane::GuideArt {

namespace {

const GuidePalette& palette() {
    return GuidePalette::shared();
}

// Multiplies the colour's own alpha instead of replacing it, so a palette colour that is already
// translucent stays so: alpha 0.5 with opacity 0.18 gives 0.09. The clamp also takes care of
// negative opacities, which end up fully transparent.
QColor withOpacity(QColor color, double opacity) {
    color.setAlphaF(float(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
    return color;
}

QColor orange() {
    return Theme::color(Theme::Color::orange);
}
QColor green() {
    return Theme::color(Theme::Color::green);
}

// The radius is held between 0 and half the shorter side, so a radius that is too large gives a
// capsule instead of overlapping corners. A 16 by 4 rectangle asked for radius 6 gets 2.
QPainterPath rounded(const QRectF& rect, double radius) {
    QPainterPath path;
    const double r = std::max(0.0, std::min(radius, std::min(rect.width(), rect.height()) / 2));
    path.addRoundedRect(rect, r, r);
    return path;
}

QPainterPath capsule(const QRectF& rect) {
    return rounded(rect, std::min(rect.width(), rect.height()) / 2);
}

// A rectangle with its own radius at the top corners and another at the bottom.
QPainterPath uneven(const QRectF& rect, double top, double bottom) {
    // Runs clockwise from the top left. Qt measures positive angles counterclockwise, hence the
    // sweeps of -90. Unlike rounded(), the radii are not limited here: twice either radius must
    // fit the width, and top plus bottom must fit the height.
    QPainterPath path;
    path.moveTo(rect.left() + top, rect.top());
    path.lineTo(rect.right() - top, rect.top());
    // With radius 0 the preceding line already ends in the corner, so the arc is left out.
    if (top > 0) path.arcTo(QRectF(rect.right() - 2 * top, rect.top(), 2 * top, 2 * top), 90, -90);
    path.lineTo(rect.right(), rect.bottom() - bottom);
    if (bottom > 0)
        path.arcTo(QRectF(rect.right() - 2 * bottom, rect.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 0,
                   -90);
    path.lineTo(rect.left() + bottom, rect.bottom());
    if (bottom > 0)
        path.arcTo(QRectF(rect.left(), rect.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 270, -90);
    path.lineTo(rect.left(), rect.top() + top);
    if (top > 0) path.arcTo(QRectF(rect.left(), rect.top(), 2 * top, 2 * top), 180, -90);
    path.closeSubpath();
    return path;
}

// An outline of `width` drawn inside the shape made for `rect`.
void strokeInside(QPainter& painter, const QRectF& rect, double width, const QColor& color,
                  const std::function<QPainterPath(const QRectF&)>& shape) {
    // A pen paints half its width on each side of the path, so the rectangle is drawn in by that
    // half to keep the outer edge on rect. The shape receives the smaller rectangle and has to
    // take the same half off its corner radius: a corner of 6 with a 2.5 outline is passed as 6 -
    // 1.25.
    painter.save();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, width));
    const double half = width / 2;
    painter.drawPath(shape(rect.adjusted(half, half, -half, -half)));
    painter.restore();
}

void fill(QPainter& painter, const QPainterPath& path, const QColor& color) {
    painter.fillPath(path, color);
}

QPointF centreOf(const QRectF& rect) {
    return rect.center();
}

// The lit screen and the small phone on this computer's screen.
void paintScreenFace(QPainter& painter, const QRectF& rect, const QPainterPath& outline,
                     const std::function<QPainterPath(const QRectF&)>& shape, bool stroked,
                     const ScreenLight& screen) {
    if (screen.light > 0) {
        painter.save();
        // Multiplying by the opacity already set keeps a fade that the caller has put on the
        // painter; setting the light alone would override it.
        painter.setOpacity(painter.opacity() * std::clamp(screen.light, 0.0, 1.0));
        fill(painter, outline, withOpacity(palette().accent.color(), 0.18));
        painter.restore();
    }
    // The shape is called just when stroked is set. The iMac passes an empty function with stroked
    // off, and calling that would throw.
    if (stroked) strokeInside(painter, rect, 2.5, palette().ink.color(), shape);
    const double glyph = screen.glyph;
    if (glyph > 0.001) {
        painter.save();
        const QPointF centre = centreOf(rect);
        painter.translate(centre);
        // The small phone grows from half size while it fades in: glyph 0.5 gives scale 0.75 and
        // opacity 0.5. The opacity is clamped but the scale is not, so a value that overshoots 1
        // shows as a brief swell. Translating to the centre first makes it grow around its middle.
        const double scale = 0.5 + 0.5 * glyph;
        painter.scale(scale, scale);
        painter.setOpacity(painter.opacity() * std::clamp(glyph, 0.0, 1.0));
        strokeInside(painter, QRectF(-5.5, -10, 11, 20), 1.5, palette().accent.color(),
                     [](const QRectF& r) { return rounded(r, 3.5 - 0.75); });
        painter.restore();
    }
}

// A neck 10 high on a foot 4 high and twice as wide. The total of 14 is what standSize() reports
// and what macSize() counts in, so the three change together.
void paintStand(QPainter& painter, const QPointF& topCentre, double neck) {
    fill(painter, rounded(QRectF(topCentre.x() - neck / 2, topCentre.y(), neck, 10), 0),
         palette().faintInk.color());
    fill(painter, capsule(QRectF(topCentre.x() - neck, topCentre.y() + 10, 2 * neck, 4)),
         palette().ink.color());
}

// Placed by the bottom left corner so that boxes of different heights rest on the same ground line
// as the stand beside them.
void paintBox(QPainter& painter, const QPointF& bottomLeft, MacKind kind) {
    const auto look = boxLook(kind);
    const QRectF body(bottomLeft.x(), bottomLeft.y() - look.size.height(), look.size.width(),
                      look.size.height());
    fill(painter, rounded(body, look.radius), Theme::color(Theme::Color::windowBackground));
    strokeInside(painter, body, 2.5, palette().ink.color(),
                 [&](const QRectF& r) { return rounded(r, look.radius - 1.25); });
    if (look.grille) {
        // Four columns and seven rows of dots 3 wide with gaps of 3.5 make a block of 22.5 by 42,
        // centred in the body. The step of 6.5 used below is dot plus gap, so both places must
        // change together.
        const double width = 4 * 3 + 3 * 3.5 - 0 * 1, height = 7 * 3 + 6 * 3.5;
        const QPointF origin(body.center().x() - width / 2, body.center().y() - height / 2);
        for (int row = 0; row < 7; ++row)
            for (int column = 0; column < 4; ++column) {
                QPainterPath dot;
                dot.addEllipse(QRectF(origin.x() + column * 6.5, origin.y() + row * 6.5, 3, 3));
                fill(painter, dot, palette().faintInk.color());
            }
    } else {
        QPainterPath light;
        // lightUp is the gap between the body's bottom edge and the light's lower edge; the 3
        // taken off as well is the light's own height.
        light.addEllipse(QRectF(body.left() + 6, body.bottom() - look.lightUp - 3, 3, 3));
        fill(painter, light, palette().strongInk.color());
    }
}

}  // namespace

// Turns the point size into the same number of pixels, so 16 points become 16 pixels whatever the
// display's resolution. A font already sized in pixels reports a point size of -1 and is returned
// unchanged.
QFont sceneFont(QFont font) {
    // The scene is drawn in points as pixels before it is scaled.
    if (font.pointSizeF() > 0) font.setPixelSize(std::max(1, int(std::lround(font.pointSizeF()))));
    return font;
}

double guideScale(double width, double height, bool guidePhase) {
    // The upper limit for the scale. In the guide phase it is 1; otherwise it follows the height
    // between 1 and 1.3, so extra height enlarges the scene by 30 percent at most.
    const double c = guidePhase ? 1.0 : std::min(1.3, std::max(1.0, 0.4 * height / sceneHeight));
    // The width less 64 may bring the scale below that limit, but the floor of 0.6 is applied last
    // and wins. In a very narrow space the scene therefore stops shrinking and can be wider than
    // the room it was given.
    return std::max(0.6, std::min((width - 64) / sceneWidth, c));
}

PhoneBody phoneBody(bool isIPad) {
    return isIPad ? PhoneBody{86, 120, 11} : PhoneBody{60, 120, 15};
}

// The iPad is tested first, so isAndroid has no effect when isIPad is set.
Camera cameraOf(bool isIPad, bool isAndroid) {
    if (isIPad) return Camera::inkDot;
    return isAndroid ? Camera::blackDot : Camera::island;
}

// The body rectangle is the phone's outline without its side buttons, which stick out 6 on each
// side; leave that margin when clipping or repainting. The corner radius comes from look and not
// from the rectangle, so the body should have the size phoneBody() gives for the same kind.
void paintPhone(QPainter& painter, const QRectF& body, const PhoneLook& look,
                const std::function<void(QPainter&, const QRectF&)>& screen) {
    const double r = phoneBody(look.isIPad).radius;
    // The frame is 3 thick, so the screen is inset by 3 and its corners are 3 tighter: a radius of
    // 15 outside leaves 12 inside.
    const QRectF inner = body.adjusted(3, 3, -3, -3);
    const QPainterPath innerPath = rounded(inner, r - 3);
    fill(painter, innerPath, palette().screenBackground.color());
    if (screen) {
        painter.save();
        // Intersecting keeps a clip the caller has set, while the rounded path stops the callback
        // from painting over the corners. The restore lifts the clip before the camera and frame
        // are drawn on top.
        painter.setClipPath(innerPath, Qt::IntersectClip);
        screen(painter, inner);
        painter.restore();
    }
    QPainterPath camera;
    switch (cameraOf(look.isIPad, look.isAndroid)) {
        case Camera::inkDot:
            camera.addEllipse(QRectF(body.center().x() - 2, body.top() + 7, 4, 4));
            fill(painter, camera, palette().ink.color());
            break;
        case Camera::blackDot:
            camera.addEllipse(QRectF(body.center().x() - 3, body.top() + 7, 6, 6));
            fill(painter, camera, Qt::black);
            break;
        case Camera::island:
            fill(painter, capsule(QRectF(body.center().x() - 9, body.top() + 8, 18, 5)), Qt::black);
            break;
    }
    const auto shape = [r](const QRectF& rect) { return rounded(rect, r - 1.5); };
    strokeInside(painter, body, 3, palette().ink.color(), shape);
    // The orange outline goes over the ink one with the same shape, so partial attention blends
    // the two colours and 0 leaves the plain frame.
    if (look.attention > 0.001) {
        painter.save();
        painter.setOpacity(painter.opacity() * std::clamp(look.attention, 0.0, 1.0));
        strokeInside(painter, body, 3, orange(), shape);
        painter.restore();
    }
    // This bar lies from 3 to 0.5 above the bottom edge, which is inside the frame's own band, so
    // it has to be drawn after the frame to be seen.
    fill(painter, capsule(QRectF(body.center().x() - 6, body.bottom() - 0.5 - 2.5, 12, 2.5)),
         withOpacity(Qt::black, 0.55));
    for (int i = 0; i < 2; ++i)
        fill(painter, capsule(QRectF(body.left() - 6, body.top() + 28 + i * 19, 3, 13)),
             palette().ink.color());
    fill(painter, capsule(QRectF(body.right() + 6 - 3, body.top() + 36, 3, 22)), palette().ink.color());
}

// These sizes are sums of the parts paintMac() draws: 67 of screen and 6 of base make 73, 70 of
// body and 14 of stand make 84, and 58 of screen and 14 of stand make 72. Changing a part there
// means changing the sum here.
QSizeF macSize(MacKind kind) {
    switch (kind) {
        case MacKind::laptop:
            return {120, 73};
        case MacKind::iMac:
            return {102, 84};
        default:
            return {90, 72};
    }
}

QSizeF standSize(double neck) {
    return {2 * neck, 14};
}

BoxLook boxLook(MacKind kind) {
    switch (kind) {
        case MacKind::mini:
            return {{40, 14}, 5, false, 5};
        case MacKind::studio:
            return {{35, 23}, 6, false, 6};
        case MacKind::pro:
            return {{30, 53}, 6, true, 6};
        default:
            return {{30, 53}, 6, false, 6};
    }
}

// Parts are placed from the frame's edges and centre but have fixed sizes, so the frame should be
// macSize() of the same kind; a larger one does not enlarge the drawing.
void paintMac(QPainter& painter, const QRectF& frame, MacKind kind, const ScreenLight& screen) {
    switch (kind) {
        case MacKind::laptop: {
            const QRectF face(frame.center().x() - 51, frame.top(), 102, 67);
            const auto shape = [](const QRectF& r) { return uneven(r, 6 - 1.25, 0); };
            paintScreenFace(painter, face, uneven(face, 6, 0), shape, true, screen);
            fill(painter, uneven(QRectF(frame.left(), face.bottom(), 120, 6), 0, 4), palette().ink.color());
            break;
        }
        case MacKind::iMac: {
            const QRectF body(frame.left(), frame.top(), 102, 70);
            const QRectF face(body.left(), body.top(), body.width(), 58);
            // Lights just the display part of the body. The outline follows separately below
            // because it runs round the display and the chin together, and the thin bar at 57
            // marks the border between them.
            paintScreenFace(painter, face, uneven(face, 6, 0), {}, false, screen);
            strokeInside(painter, body, 2.5, palette().ink.color(),
                         [](const QRectF& r) { return rounded(r, 6 - 1.25); });
            fill(painter, rounded(QRectF(body.left() + 2, body.top() + 57, body.width() - 4, 2), 0),
                 palette().ink.color());
            paintStand(painter, QPointF(body.center().x(), body.bottom()), 21);
            break;
        }
        default: {
            const double centre = frame.center().x();
            // The screen is moved 12 left of the centre to make room for the box, whose middle is
            // 35 right of it. With a mini the drawing runs from 57 left to 55 right of the centre,
            // which is wider than the 90 of macSize().
            const QRectF face(centre - 45 - 12, frame.bottom() - 72, 90, 58);
            paintScreenFace(
                painter, face, rounded(face, 5), [](const QRectF& r) { return rounded(r, 5 - 1.25); }, true,
                screen);
            paintStand(painter, QPointF(face.center().x(), face.bottom()), 16);
            const auto look = boxLook(kind);
            paintBox(painter, QPointF(centre - look.size.width() / 2 + 35, frame.bottom()), kind);
            break;
        }
    }
}

void paintBadge(QPainter& painter, const QPointF& centre) {
    const QRectF disc(centre.x() - 12, centre.y() - 12, 24, 24);
    QPainterPath circle;
    circle.addEllipse(disc);
    fill(painter, circle, Theme::color(Theme::Color::windowBackground));
    // The tint is laid over a disc in the window's colour, so it is mixed with that and not
    // directly with the lines the badge sits on.
    fill(painter, circle, withOpacity(orange(), 0.18));
    paintSymbol(painter, "hammer.fill", QRectF(centre.x() - 6.5, centre.y() - 6.5, 13, 13), orange());
    strokeInside(painter, disc, 0.5, withOpacity(orange(), 0.45), [](const QRectF& r) {
        QPainterPath path;
        path.addEllipse(r);
        return path;
    });
}

// Gives the dots for time t in seconds, with x as the left edge of a dot 8 wide; that is why the
// path is width - 8. Two dots run half a period apart, or a single fainter, slower one for an
// invitation. At t = 0.7 with width 108 the first dot is halfway, at x = 50 and full opacity,
// while the second has wrapped to the start and is invisible.
std::vector<Dot> dotsAt(double t, bool invite, double width) {
    std::vector<Dot> dots;
    const std::vector<double> offsets = invite ? std::vector<double>{0} : std::vector<double>{0, 0.5};
    const double period = invite ? 2.4 : 1.4;
    for (const double offset : offsets) {
        double p = std::fmod(offset + t / period, 1.0);
        // Eases the invitation's dot in and out at the ends of its path. The fade below uses the
        // eased position, so it depends on where the dot is and not on the time.
        if (invite) p = 0.5 - 0.5 * std::cos(M_PI * p);
        // Fades over the first and last 15 percent of the path, which hides the jump from the end
        // back to the start.
        const double fade = std::min(1.0, std::min(p, 1 - p) / 0.15);
        dots.push_back({p * (width - 8), invite ? 0.35 * fade : fade, invite});
    }
    return dots;
}

bool showsDots(Guide::Flow flow, bool running, bool reduceMotion) {
    return flow != Guide::Flow::none && running && !reduceMotion;
}

// Dots hang from the band's top and are 8 high, while the line runs through its middle, so the
// band should be 8 high for the dots to sit on the line.
void paintLine(QPainter& painter, const QRectF& band, double fillShare, const std::vector<Dot>& dots) {
    painter.save();
    QPen track(palette().faintInk.color(), 2);
    track.setCapStyle(Qt::RoundCap);
    // Qt counts dashes in pen widths: 5 points drawn, 5 left out.
    track.setDashPattern({2.5, 2.5});
    painter.setPen(track);
    painter.drawLine(QPointF(band.left(), band.center().y()), QPointF(band.right(), band.center().y()));
    painter.restore();
    const double width = band.width() * std::clamp(fillShare, 0.0, 1.0);
    // Nothing is filled at share 0, and shares outside 0 to 1 are clamped so the fill cannot leave
    // the band.
    if (width > 0)
        fill(painter, capsule(QRectF(band.left(), band.center().y() - 1, width, 2)),
             palette().accent.color());
    for (const auto& dot : dots) {
        const QColor colour = dot.invite
                                  ? withOpacity(GuideColor{GuideColor::Base::primary, 1}.color(), dot.opacity)
                                  : withOpacity(palette().accent.color(), dot.opacity);
        QPainterPath circle;
        circle.addEllipse(QRectF(band.left() + dot.x, band.top(), 8, 8));
        fill(painter, circle, colour);
    }
}

bool cableBobs(bool plugged, bool running, bool reduceMotion) {
    return running && !plugged && !reduceMotion;
}

// The cable's offset when it is not bobbing: 0 when plugged in and 12 when it is out and nothing
// runs or motion is reduced. The 19 is the middle of cableBob()'s swing, so the two must agree.
double cableRest(bool plugged, bool running, bool reduceMotion) {
    if (!(running && !plugged)) return plugged ? 0 : 12;
    return reduceMotion ? 12 : 19;
}

// Swings between 10 and 28 once every 2.2 seconds; t = 0 gives 28 and t = 1.1 gives 10. It stays
// above 0, so a bobbing cable does not reach the plugged position.
double cableBob(double t) {
    return 19 + 9 * std::cos(2 * M_PI * t / 2.2);
}

// The point is the tip of the plug, and everything hangs below it. The parts overlap, the grip by
// 3 and the wire by 2, so that no gap shows between them.
void paintCable(QPainter& painter, const QPointF& top) {
    const double x = top.x(), y = top.y();
    fill(painter, rounded(QRectF(x - 5, y, 10, 10), 2), palette().strongInk.color());
    fill(painter, rounded(QRectF(x - 8, y + 7, 16, 24), 6), palette().ink.color());
    const QRectF wire(x - 2.5, y + 29, 5, 40);
    QLinearGradient fade(wire.topLeft(), wire.bottomLeft());
    const QColor ink = palette().ink.color();
    fade.setColorAt(0, ink);
    // The wire keeps its full colour for the first fifth, 8 of its 40, and then fades to nothing,
    // so it has no visible end.
    fade.setColorAt(0.2, ink);
    fade.setColorAt(1, withOpacity(ink, 0));
    painter.fillPath(capsule(wire), fade);
}

Ring rippleAt(double elapsed) {
    using Motion::Keyframe;
    if (elapsed < 0) return {};
    // The durations of both tracks add up to 1.05, 0.35 + 0.7 for the scale and 0.35 + 0.01 + 0.69
    // for the opacity. Keep the sums equal when changing one, or ring and fade come apart.
    return {Motion::keyframes(0.3, {{0.3, 0.35, false}, {2.4, 0.7, true}}, elapsed),
            Motion::keyframes(0, {{0, 0.35, false}, {0.9, 0.01, false}, {0, 0.69, false}}, elapsed)};
}

void paintRipple(QPainter& painter, const QPointF& centre, const Ring& ring) {
    if (ring.opacity <= 0.001) return;
    painter.save();
    painter.translate(centre);
    painter.scale(ring.scale, ring.scale);
    painter.setOpacity(painter.opacity() * std::clamp(ring.opacity, 0.0, 1.0));
    strokeInside(painter, QRectF(-12, -12, 24, 24), 2, palette().accent.color(), [](const QRectF& r) {
        QPainterPath path;
        path.addEllipse(r);
        return path;
    });
    painter.restore();
}

// Starts and ends at 0 with -3 in between, so whatever is moved by it returns to its place.
double bumpAt(double elapsed) {
    if (elapsed < 0) return 0;
    return Motion::keyframes(0, {{0, 0.3, true}, {-3, 0.12, true}, {0, 0.18, true}}, elapsed);
}

// One turn takes 1.2 seconds at 300 degrees per second; the remainder keeps the angle below 360.
double spinAngle(double t, bool reduceMotion) {
    return reduceMotion ? 0 : std::fmod(t * 300, 360);
}

// arrowX counts from the rectangle's left edge. The tip stays 8, half the arrow's base, clear of
// the rounded corners: with radius 10 and width 300 it is held between 18 and 282. When the
// rectangle is too narrow for both limits, the right one wins.
double calloutTipX(const QRectF& rect, double arrowX, double radius) {
    return rect.left() + std::min(std::max(arrowX, radius + 8), rect.width() - radius - 8);
}

// The arrow takes up the top 8 of the rectangle and the body starts below it, so contents need
// that much extra room at the top. The radius is not limited here and must fit the body twice in
// both directions.
QPainterPath calloutPath(const QRectF& rect, double arrowX, double r) {
    const double top = rect.top() + 8;
    const double tip = calloutTipX(rect, arrowX, r);
    QPainterPath path;
    path.moveTo(rect.left() + r, top);
    path.lineTo(tip - 8, top);
    path.lineTo(tip, rect.top());
    path.lineTo(tip + 8, top);
    path.lineTo(rect.right() - r, top);
    path.arcTo(QRectF(rect.right() - 2 * r, top, 2 * r, 2 * r), 90, -90);
    path.lineTo(rect.right(), rect.bottom() - r);
    path.arcTo(QRectF(rect.right() - 2 * r, rect.bottom() - 2 * r, 2 * r, 2 * r), 0, -90);
    path.lineTo(rect.left() + r, rect.bottom());
    path.arcTo(QRectF(rect.left(), rect.bottom() - 2 * r, 2 * r, 2 * r), 270, -90);
    path.lineTo(rect.left(), top + r);
    path.arcTo(QRectF(rect.left(), top, 2 * r, 2 * r), 180, -90);
    path.closeSubpath();
    return path;
}

void paintSwitch(QPainter& painter, const QPointF& topLeft, double width, double on) {
    const double height = 0.6 * width;
    // The colour needs components between 0 and 1, so it uses the clamped share. The knob below
    // uses the raw value and can run slightly past its end when a spring overshoots.
    const double share = std::clamp(on, 0.0, 1.0);
    const QColor off = palette().faintInk.color(), lit = green();
    QColor colour;
    colour.setRgbF(off.redF() + (lit.redF() - off.redF()) * share,
                   off.greenF() + (lit.greenF() - off.greenF()) * share,
                   off.blueF() + (lit.blueF() - off.blueF()) * share,
                   off.alphaF() + (lit.alphaF() - off.alphaF()) * share);
    fill(painter, capsule(QRectF(topLeft.x(), topLeft.y(), width, height)), colour);
    const double knob = height - 4;
    // The knob keeps 2 from each edge. At width 26 the switch is 15.6 high, the knob 11.6 across
    // and its travel 10.4, so a value of 0.5 puts it 7.2 from the left.
    const double x = topLeft.x() + 2 + (width - 4 - knob) * on;
    QPainterPath shadow, circle;
    shadow.addEllipse(QRectF(x, topLeft.y() + 2.5, knob, knob));
    fill(painter, shadow, withOpacity(Qt::black, 0.15));
    circle.addEllipse(QRectF(x, topLeft.y() + 2, knob, knob));
    fill(painter, circle, Qt::white);
}

void paintSymbol(QPainter& painter, std::string_view name, const QRectF& rect, const QColor& color,
                 double degrees) {
    painter.save();
    // Moving the origin to the middle first makes the symbol turn on the spot, and the picture is
    // then drawn around 0, 0.
    painter.translate(rect.center());
    if (degrees != 0) painter.rotate(degrees);
    const QIcon icon = Icons::symbol(name, color);
    const double scale = std::max(1.0, painter.transform().m11());
    // Asks for twice the scaled size, so 13 units at scale 1 become 26 pixels and the symbol stays
    // sharp on dense displays.
    const QSize pixels(int(std::ceil(rect.width() * scale * 2)), int(std::ceil(rect.height() * scale * 2)));
    const QPixmap picture = icon.pixmap(pixels);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The whole picture is stretched over the rectangle, so an icon that comes back in another
    // size than asked still fills the same space.
    painter.drawPixmap(QRectF(-rect.width() / 2, -rect.height() / 2, rect.width(), rect.height()), picture,
                       QRectF(picture.rect()));
    painter.restore();
}

void paintSpinner(QPainter& painter, const QRectF& rect, const QColor& color, double degrees) {
    painter.save();
    painter.translate(rect.center());
    // Turns in steps of a stroke, like the desktop's own spinners.
    painter.rotate(std::floor(degrees / 45) * 45);
    const double radius = std::min(rect.width(), rect.height()) / 2;
    for (int i = 0; i < 8; ++i) {
        // Opacity rises from 0.2 on the first stroke to 1 on the last, which makes the bright end
        // lead as the spinner turns clockwise.
        QPen pen(withOpacity(color, 0.2 + 0.8 * i / 7.0), std::max(1.2, radius / 4));
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius));
        painter.rotate(45);
    }
    painter.restore();
}

// The first dot fills at lead and each further one 0.3 seconds later. With lead 0.3 and four dots,
// 1.0 seconds gives 3, and from 1.2 on the count stays at 4.
int passcodeFilled(double elapsed, double lead, int count) {
    int filled = 0;
    for (int i = 1; i <= count; ++i)
        if (elapsed >= lead + 0.3 * (i - 1)) filled = i;
    return filled;
}

double toggleOn(double elapsed, double delay) {
    if (elapsed < delay) return 0;
    // The curve is the same for every call, so it is built once and kept.
    static const auto curve = Motion::spring(0.3, 0.85);
    return curve.progress((elapsed - delay) / curve.duration);
}

void paintScreen(QPainter& painter, const QRectF& screen, const ScreenMoment& moment) {
    using Kind = Guide::Glyph::Kind;
    const QColor secondary = Theme::color(Theme::Color::secondary);
    const QColor primary = Theme::color(Theme::Color::primary);
    const QPointF centre = screen.center();
    // The box is 30 high to hold the two lines of a caption such as the Developer Mode one. The
    // font and pen are restored afterwards so later drawing is not affected.
    const auto caption = [&](const QString& text, double top) {
        painter.save();
        painter.setFont(sceneFont(Theme::systemFont(10)));
        painter.setPen(secondary);
        painter.drawText(QRectF(screen.left(), top, screen.width(), 30), Qt::AlignHCenter | Qt::AlignTop,
                         text);
        painter.restore();
    };
    const auto tile = [&](const QRectF& frame) {
        fill(painter, rounded(frame, 8), withOpacity(primary, 0.1));
    };
    // While it spins the angle follows the clock; otherwise it stays at spinFrom, so a stopped
    // spinner can hold a given position.
    const double spinning =
        moment.spins && !moment.reduceMotion ? spinAngle(moment.now, false) : moment.spinFrom;
    switch (moment.glyph.kind) {
        case Kind::clock: {
            paintSymbol(painter, "lock.fill", QRectF(centre.x() - 4.5, centre.y() - 18, 9, 9), primary);
            // Qt counts milliseconds from 1970, so the guide's clock is shifted to that start and
            // multiplied by 1000. The result needs 64 bits.
            const auto when = QDateTime::fromMSecsSinceEpoch(qint64((moment.now + 978307200.0) * 1000));
            QString format = QLocale().timeFormat(QLocale::ShortFormat);
            // Reduces the locale's short time to hours and minutes, so "h:mm AP" becomes "h:mm"
            // once the space left over is trimmed. The pairs go before the single letters, since
            // removing A first would leave a stray P.
            format.remove(QStringLiteral("AP"))
                .remove(QStringLiteral("ap"))
                .remove(QLatin1Char('A'))
                .remove(QLatin1Char('a'));
            format.remove(QStringLiteral(":ss")).remove(QStringLiteral("t"));
            painter.save();
            QFont font = sceneFont(Theme::systemFont(16, QFont::DemiBold));
            painter.setFont(font);
            painter.setPen(primary);
            painter.drawText(QRectF(screen.left(), centre.y() - 6, screen.width(), 24),
                             Qt::AlignHCenter | Qt::AlignTop,
                             QLocale().toString(when.time(), format.trimmed()));
            painter.restore();
            break;
        }
        case Kind::connecting:
            paintSpinner(painter, QRectF(centre.x() - 8, centre.y() - 8, 16, 16), secondary, spinning);
            break;
        case Kind::restarting:
            // The screen is black whatever the theme, so the spinner has a fixed light grey
            // instead of a theme colour that might be too dark to see.
            painter.fillRect(screen, Qt::black);
            paintSpinner(painter, QRectF(centre.x() - 8, centre.y() - 8, 16, 16), QColor(230, 230, 230),
                         spinning);
            break;
        case Kind::connected: {
            QPainterPath disc;
            disc.addEllipse(QRectF(centre.x() - 13, centre.y() - 22, 26, 26));
            fill(painter, disc, withOpacity(green(), 0.16));
            paintSymbol(painter, "checkmark", QRectF(centre.x() - 6, centre.y() - 15, 12, 12), green());
            caption(QCoreApplication::translate("ConnectionGuideView", "Connected"), centre.y() + 10);
            break;
        }
        case Kind::step: {
            const QRectF frame(centre.x() - 13, centre.y() - 24, 26, 26);
            switch (moment.glyph.step) {
                case 0:
                    tile(frame);
                    paintSymbol(painter, "gearshape.fill", frame.adjusted(6, 6, -6, -6), secondary);
                    caption(QCoreApplication::translate("ConnectionGuideView", "Settings"),
                            frame.bottom() + 6);
                    break;
                case 1:
                    // The switch starts to turn 0.7 seconds after the moment's lead, so the off
                    // position is seen first.
                    paintSwitch(painter, QPointF(centre.x() - 13, centre.y() - 16), 26,
                                toggleOn(moment.elapsed, moment.lead + 0.7));
                    caption(QCoreApplication::translate("ConnectionGuideView", "Developer\nMode"),
                            centre.y() + 6);
                    break;
                case 2:
                    tile(frame);
                    // With reduced motion the arrow stands upright, whatever angle spinFrom holds.
                    paintSymbol(painter, "arrow.clockwise", frame.adjusted(6, 6, -6, -6), secondary,
                                moment.reduceMotion ? 0 : spinning);
                    caption(QCoreApplication::translate("ConnectionGuideView", "Restart"),
                            frame.bottom() + 6);
                    break;
                default: {
                    // Also serves steps beyond 2. The first dot waits 0.3 seconds after the lead
                    // and the fourth fills at 1.2.
                    const int filled = passcodeFilled(moment.elapsed, moment.lead + 0.3, 4);
                    const double width = 4 * 6 + 3 * 4;
                    for (int i = 0; i < 4; ++i) {
                        // Four dots of 6 with gaps of 4 are 36 wide, so their left edges lie at
                        // -18, -8, 2 and 12 from the centre. The step of 10 is dot plus gap.
                        const QRectF dot(centre.x() - width / 2 + i * 10, centre.y() - 10, 6, 6);
                        QPainterPath circle;
                        circle.addEllipse(dot);
                        if (i < filled) fill(painter, circle, secondary);
                        strokeInside(painter, dot, 1, secondary, [](const QRectF& r) {
                            QPainterPath path;
                            path.addEllipse(r);
                            return path;
                        });
                    }
                    caption(QCoreApplication::translate("ConnectionGuideView", "Passcode"), centre.y() + 2);
                    break;
                }
            }
            break;
        }
    }
}

}  // namespace tolvane::GuideArt
