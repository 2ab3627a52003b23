#pragma once
// The connection guide's drawings, painted with QPainter in points: the
// phone or tablet with its screen, this computer, the Developer Mode badge,
// the connection line with its dots, the cable and the ripple at the
// phone's port. The moving values are plain functions of time, so a frame
// is the same whenever it is drawn for the same moment.
//
//   GuideArt::paintPhone(painter, body, {isIPad, false, ring}, [&](QPainter& p, QRectF screen) { ... });
#include <QtCore/QRectF>
#include <QtGui/QFont>
#include <QtGui/QPainterPath>
#include <functional>
#include <string_view>
#include <vector>

#include "guide/GuideState.h"
#include "platform/MacKind.h"

class QPainter;

namespace tolvane::GuideArt {

// The illustration's own size, scaled as a whole.
constexpr double sceneWidth = 370;
constexpr double sceneHeight = 190;

// The scale of the whole scene in a reader of that size.
double guideScale(double width, double height, bool guidePhase);

// A font for text drawn in the scene, sized in the scene's points.
QFont sceneFont(QFont font);

// ---- Phone or tablet
struct PhoneBody {
    double width = 60;
    double height = 120;
    double radius = 15;
};
PhoneBody phoneBody(bool isIPad);
enum class Camera { inkDot, blackDot, island };
Camera cameraOf(bool isIPad, bool isAndroid);
struct PhoneLook {
    bool isIPad = false;
    bool isAndroid = false;
    double attention = 0;  // the orange ring's opacity
};
// The body's frame is `body` (its top-left and the size of phoneBody);
// `screen` paints the screen's content, already clipped to it.
void paintPhone(QPainter& painter, const QRectF& body, const PhoneLook& look,
                const std::function<void(QPainter&, const QRectF&)>& screen);

// ---- This computer
QSizeF macSize(MacKind kind);
struct ScreenLight {
    double light = 0;  // the lit screen's opacity
    double glyph = 0;  // the small phone's progress in (0: gone, 1: there)
};
// `frame` is the layout frame of macSize(kind).
void paintMac(QPainter& painter, const QRectF& frame, MacKind kind, const ScreenLight& screen);
QSizeF standSize(double neck);
struct BoxLook {
    QSizeF size;
    double radius = 6;
    bool grille = false;
    double lightUp = 6;  // the status light's height over the bottom edge
};
BoxLook boxLook(MacKind kind);

// ---- Developer Mode badge, a disc 24 across centred on `centre`.
void paintBadge(QPainter& painter, const QPointF& centre);

// ---- Connection line
struct Dot {
    double x = 0;        // the left edge of its 8-point square
    double opacity = 0;  // of its colour
    bool invite = false;
};
// The dots at time t (seconds since 2001) along a band `width` wide.
std::vector<Dot> dotsAt(double t, bool invite, double width);
// Whether the line carries dots at all.
bool showsDots(Guide::Flow flow, bool running, bool reduceMotion);
// `band` is 8 tall; `fill` the blue fill's share of its width.
void paintLine(QPainter& painter, const QRectF& band, double fill, const std::vector<Dot>& dots);

// ---- Cable
// The plug's bobbing offset while waiting at time t; the resting offsets
// otherwise.
bool cableBobs(bool plugged, bool running, bool reduceMotion);
double cableRest(bool plugged, bool running, bool reduceMotion);
double cableBob(double t);
// The cable's top centre lies at `top`.
void paintCable(QPainter& painter, const QPointF& top);

// ---- Port ripple
struct Ring {
    double scale = 0.3;
    double opacity = 0;
};
// The ring `elapsed` seconds after the trigger changed.
Ring rippleAt(double elapsed);
constexpr double rippleDuration = 1.05;
void paintRipple(QPainter& painter, const QPointF& centre, const Ring& ring);
// The phone's bump after a plug-in: its vertical offset.
double bumpAt(double elapsed);
constexpr double bumpDuration = 0.6;

// ---- Walkthrough pictures
// The spinning symbol's angle in degrees at time t.
double spinAngle(double t, bool reduceMotion);
// The callout's outline in `rect`, its arrow's tip at `arrowX` from the
// left edge (kept `radius` + 8 clear of either side).
double calloutTipX(const QRectF& rect, double arrowX, double radius);
QPainterPath calloutPath(const QRectF& rect, double arrowX, double radius);
// A drawn on/off switch `width` wide; `on` between 0 and 1 moves its knob.
void paintSwitch(QPainter& painter, const QPointF& topLeft, double width, double on);
// A symbol of the app's table drawn in `rect` in one colour, turned about
// its centre by `degrees`.
void paintSymbol(QPainter& painter, std::string_view name, const QRectF& rect, const QColor& color,
                 double degrees = 0);
// A small spinner's ring of strokes in `rect`, turned by `degrees`.
void paintSpinner(QPainter& painter, const QRectF& rect, const QColor& color, double degrees);

// The phone's own screen, `elapsed` seconds after its glyph appeared.
struct ScreenMoment {
    Guide::Glyph glyph;
    double elapsed = 0;
    double lead = 0;
    double now = 0;  // seconds since 2001
    bool reduceMotion = false;
    bool spins = true;    // the window appears active
    double spinFrom = 0;  // the angle it stood at when spinning stopped
};
// The screen's passcode dots filled `elapsed` seconds after they appeared.
int passcodeFilled(double elapsed, double lead, int count);
// The screen's switch at that moment (0 off, 1 on).
double toggleOn(double elapsed, double delay);
void paintScreen(QPainter& painter, const QRectF& screen, const ScreenMoment& moment);

}  // namespace tolvane::GuideArt
