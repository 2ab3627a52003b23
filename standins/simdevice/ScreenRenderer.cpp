/*
 * Paints a scene into the caller's pixels and measures text with the same font faces, so that line
 * breaks agree with what is drawn. A drawing wraps the target in a Cairo surface, sets a matrix
 * from interface points to pixels, and then works in points through Painter. The background comes
 * first, then the scene's items in their order, then the overlays; dark recolouring runs last, on
 * the finished pixels. The font faces are shared by the whole process, while each thread measures
 * on a context of its own.
 */
#include "ScreenRenderer.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include "Appearance.h"
#include "AssistiveTouchScene.h"

namespace tolvane::simdevice {

namespace {

// DejaVu Sans as fontconfig finds it, regular and bold; made once and kept
// for the life of the process.
cairo_font_face_t* fontFace(bool bold) {
    static cairo_font_face_t* faces[2] = {nullptr, nullptr};
    static std::once_flag once;
    // Threads that measure and draw at once all wait here until both faces exist. If the lambda
    // throws, the flag stays unset and the next call tries again.
    std::call_once(once, [] {
        for (int b = 0; b < 2; ++b) {
            FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(b ? "DejaVu Sans:bold" : "DejaVu Sans"));
            // Both substitutions have to come before the match: they add the user's configuration
            // and the default values that FcFontMatch expects in a pattern.
            FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
            FcDefaultSubstitute(pattern);
            FcResult result;
            FcPattern* match = FcFontMatch(nullptr, pattern, &result);
            FcPatternDestroy(pattern);
            if (!match) throw std::runtime_error("fontconfig found no DejaVu Sans");
            faces[b] = cairo_ft_font_face_create_for_pattern(match);
            FcPatternDestroy(match);
        }
    });
    return faces[bold ? 1 : 0];
}

// Measures text on a surface of its own: layout asks from any thread.
double measure(const std::string& s, double size, bool bold) {
    // A Cairo context must not be used by two threads at once, hence one per thread. One pixel is
    // enough because nothing is painted. The surface is declared before the context, so the
    // context is destroyed first.
    thread_local std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1), &cairo_surface_destroy);
    thread_local std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(cairo_create(surface.get()),
                                                                          &cairo_destroy);
    cairo_set_font_face(context.get(), fontFace(bold));
    cairo_set_font_size(context.get(), size);
    cairo_text_extents_t extents;
    cairo_text_extents(context.get(), s.c_str(), &extents);
    // The advance, unlike the width of the ink, counts blanks at the ends, so it tells where the
    // next text would start.
    return extents.x_advance;
}

// Channels run from 0 to 1, and alpha is kept apart from them (not premultiplied), as
// cairo_set_source_rgba takes them.
struct Colour {
    double r, g, b, a = 1;
};

constexpr Colour background{0.949, 0.949, 0.969};
constexpr Colour white{1, 1, 1};
constexpr Colour black{0, 0, 0};
constexpr Colour ink{0.05, 0.05, 0.07};
constexpr Colour grey{0.55, 0.55, 0.58};
constexpr Colour tint{0.0, 0.478, 1.0};
constexpr Colour green{0.204, 0.78, 0.349};
constexpr Colour keyboardGrey{0.82, 0.83, 0.85};
constexpr Colour specialKey{0.67, 0.69, 0.73};
constexpr Colour homeTop{0.10, 0.24, 0.43};
constexpr Colour room{0.36, 0.34, 0.31};  // what a headset shows around its windows
constexpr double lineHeight = 22;          // of wrapped text

// Reads 0xRRGGBB and ignores the bits above: 0xFF8000 gives 1.0, about 0.502 and 0.
Colour rgb(std::uint32_t value) {
    return {((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0};
}

// Borrows the context, which must outlive it. Coordinates and widths are in the context's user
// space, so the matrix set beforehand makes them points. Each shape sets its own colour, and
// filling or stroking uses up the path, so one shape leaves no path to the next.
class Painter {
public:
    explicit Painter(cairo_t* cr) : cr_(cr) {}

    void fill(const Rect& r, Colour c, double radius = 0) {
        path(r, radius);
        set(c);
        cairo_fill(cr_);
    }
    void stroke(const Rect& r, Colour c, double radius, double width) {
        path(r, radius);
        set(c);
        cairo_set_line_width(cr_, width);
        cairo_stroke(cr_);
    }
    void line(Point a, Point b, Colour c, double width) {
        cairo_move_to(cr_, a.x, a.y);
        cairo_line_to(cr_, b.x, b.y);
        set(c);
        cairo_set_line_width(cr_, width);
        cairo_stroke(cr_);
    }
    // Ink as a pen leaves it: rounded where it turns and at its ends, so a
    // stroke of one point is a dot.
    void polyline(const std::vector<Point>& points, Colour c, double width) {
        if (points.empty()) return;
        // Saved and restored so that the round caps and joins don't reach the lines and frames
        // drawn later.
        cairo_save(cr_);
        cairo_move_to(cr_, points.front().x, points.front().y);
        // The loop starts with the first point again on purpose: a lone point then has a segment
        // of no length, which the round cap turns into a dot.
        for (const auto& p : points) cairo_line_to(cr_, p.x, p.y);
        set(c);
        cairo_set_line_width(cr_, width);
        cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
        cairo_stroke(cr_);
        cairo_restore(cr_);
    }
    void ring(Point centre, double radius, Colour c) {
        // Text leaves a current point behind, and an arc would be joined to it by a stroked line.
        // The new sub-path prevents that.
        cairo_new_sub_path(cr_);
        cairo_arc(cr_, centre.x, centre.y, radius, 0, 2 * M_PI);
        set(c);
        cairo_set_line_width(cr_, 1.2);
        cairo_stroke(cr_);
    }
    void circle(Point centre, double radius, Colour c) {
        // A fill needs no new sub-path: a line that joins a full circle at its start encloses no
        // area.
        cairo_arc(cr_, centre.x, centre.y, radius, 0, 2 * M_PI);
        set(c);
        cairo_fill(cr_);
    }
    enum class Align { left, centre, right };
    // Text centred vertically in the rectangle; gives its width.
    double text(const std::string& s, const Rect& r, double size, Colour c, Align align = Align::left,
                bool bold = false) {
        // Callers pass optional texts such as a button's value unchecked; an empty one draws
        // nothing and takes no width.
        if (s.empty()) return 0;
        cairo_set_font_face(cr_, fontFace(bold));
        cairo_set_font_size(cr_, size);
        cairo_text_extents_t extents;
        cairo_text_extents(cr_, s.c_str(), &extents);
        cairo_font_extents_t font;
        cairo_font_extents(cr_, &font);
        double x = r.minX();
        // Nothing is cut or shrunk here: a text wider than the rectangle sticks out on both sides
        // when centred, and on the left when aligned right.
        if (align == Align::centre) x = r.midX() - extents.x_advance / 2;
        if (align == Align::right) x = r.maxX() - extents.x_advance;
        // The font's height is centred, not the ink of this text, so labels side by side share a
        // baseline. With y downwards, an ascent of 16, a descent of 4 and a middle of 100 give
        // 106, and the text spans 90 to 110.
        const double baseline = r.midY() + (font.ascent - font.descent) / 2;
        cairo_move_to(cr_, x, baseline);
        set(c);
        cairo_show_text(cr_, s.c_str());
        return extents.x_advance;
    }
    void clip(const Rect& r) {
        // Each clip needs its unclip: Cairo can only narrow a clip, so restoring the saved state
        // is what widens it again.
        cairo_save(cr_);
        cairo_rectangle(cr_, r.minX(), r.minY(), r.width(), r.height());
        cairo_clip(cr_);
    }
    void unclip() { cairo_restore(cr_); }

private:
    void set(Colour c) { cairo_set_source_rgba(cr_, c.r, c.g, c.b, c.a); }
    void path(const Rect& r, double radius) { roundedRectPath(cr_, r, radius); }
    cairo_t* cr_;
};

constexpr double bodySize = 17;  // points; at @3 large enough for text recognition
constexpr double windowRadius = 28;

// The time and the carrier run from the left; the battery, Wi-Fi, cellular bars and percentage are
// placed leftwards from the right edge. At a width of 390 the battery starts at 338, Wi-Fi ends at
// 330, the cellular bars start at 282 and the percentage ends at 274.
void drawStatusBar(Painter& p, const Scene& scene, Colour colour) {
    const double w = scene.size.width;
    const Rect left(24, 14, w / 2 - 24, 30);
    double x = left.minX();
    // The carrier starts 10 points after the time, however wide the time turns out.
    x += p.text(scene.statusTime, left, bodySize, colour, Painter::Align::left, true) + 10;
    if (scene.statusBar) {
        p.text(scene.statusBar->carrier, Rect(x, 14, w / 2 - x, 30), bodySize, colour);
        const auto& bar = *scene.statusBar;
        const int battery = bar.battery;
        const Rect body(w - 52, 20, 30, 16);
        p.stroke(body, colour, 4, 1.5);
        // The charge fills the inside of the outline, 25 points wide when full, so 50% gives 12.5.
        p.fill(Rect(body.minX() + 2.5, body.minY() + 2.5, (body.width() - 5) * battery / 100.0, body.height() - 5),
               colour, 2);
        if (bar.charging)
            p.polyline({{w - 12, 17}, {w - 18, 29}, {w - 13, 29}, {w - 19, 41}}, colour, 2);
        // Bars out of signal are drawn faint, as a phone does.
        const Colour faint{colour.r, colour.g, colour.b, colour.a * 0.3};
        const double wifiRight = body.minX() - 8;
        for (int i = 0; i < 3; ++i) {
            // Three bars 6, 12 and 18 points wide, stacked upwards around one middle, so the
            // narrowest is at the bottom and lights first.
            const double width = 6 + 6 * i;
            p.fill(Rect(wifiRight - 9 - width / 2, 34 - 6 * i, width, 3.5), i < bar.wifiBars ? colour : faint, 1.5);
        }
        const double cellularLeft = wifiRight - 18 - 8 - 22;
        for (int i = 0; i < 4; ++i) {
            // The heights are 5, 8.5, 12 and 15.5 points, and all four bars stand on y 36.
            const double height = 5 + 3.5 * i;
            p.fill(Rect(cellularLeft + 6 * i, 36 - height, 4, height), i < bar.cellularBars ? colour : faint, 1);
        }
        p.text(std::to_string(battery) + "%", Rect(w / 2, 14, cellularLeft - 8 - w / 2, 30), bodySize, colour,
               Painter::Align::right);
    }
}

// A TV's focus: a thick ring around the element, seen from across a room.
void drawFocus(Painter& p, const Rect& f) {
    // The stroke is centred on its path, so a width of 6 on a path 6 points out covers 3 to 9
    // points outside the element and leaves its content free.
    p.stroke(Rect(f.minX() - 6, f.minY() - 6, f.width() + 12, f.height() + 12), tint, 16, 6);
}

// An app's icon: a rounded square of its colour with its label's first letter.
void drawIconSquare(Painter& p, const Rect& square, const std::string& label, std::uint32_t colour) {
    p.fill(square, rgb(colour), 16);
    p.text(label.substr(0, 1), square, 36, white, Painter::Align::centre, true);
}

// Paints one item by its kind. Nothing is sorted here: a later item covers an earlier one, so
// containers such as a list, a keyboard or an alert have to come before what lies on them.
void drawItem(Painter& p, const Scene& scene, const SceneItem& item) {
    using Kind = SceneItem::Kind;
    const Rect& f = item.frame;
    // The content has a margin of 16 points on each side; a frame narrower than 32 gives a width
    // of zero, not a negative one.
    const Rect inner(f.minX() + 16, f.minY(), std::max(0.0, f.width() - 32), f.height());
    switch (item.kind) {
        case Kind::application:
            break;
        case Kind::icon: {
            const double side = iconSide;
            const Rect square(f.midX() - side / 2, f.minY(), side, side);
            drawIconSquare(p, square, item.label, item.colour);
            p.text(item.label, Rect(f.minX(), f.minY() + side + 4, f.width(), 28), bodySize, white,
                   Painter::Align::centre);
            break;
        }
        case Kind::title:
            p.text(item.label, f, bodySize, ink, Painter::Align::centre, true);
            break;
        case Kind::back:
            p.text("\u2039 " + item.label, Rect(f.minX() + 8, f.minY(), f.width() - 8, f.height()), bodySize, tint);
            break;
        case Kind::button:
            p.fill(f, white, 10);
            p.text(item.label, inner, bodySize, tint);
            p.text(item.value, inner, bodySize, ink, Painter::Align::right);
            break;
        case Kind::staticText:
            // With only one of the two texts, that one takes the whole frame; with neither,
            // nothing is drawn.
            if (item.label.empty() || item.value.empty()) {
                p.text(item.label.empty() ? item.value : item.label, f, bodySize, ink);
                break;
            }
            // A label over its value.
            p.clip(f);
            p.text(item.label, Rect(f.minX(), f.minY(), f.width(), f.height() / 2), bodySize, grey);
            p.text(item.value, Rect(f.minX(), f.midY(), f.width(), f.height() / 2), bodySize, ink);
            p.unclip();
            break;
        case Kind::switchControl: {
            p.fill(f, white, 10);
            p.text(item.label, inner, bodySize, ink);
            // The knob's centre lies 15.5 points from the pill's end and its radius is 13.5, which
            // leaves a rim of 2 points in both positions.
            const Rect pill(inner.maxX() - 51, f.midY() - 15.5, 51, 31);
            p.fill(pill, item.on ? green : keyboardGrey, 15.5);
            p.circle({item.on ? pill.maxX() - 15.5 : pill.minX() + 15.5, pill.midY()}, 13.5, white);
            break;
        }
        case Kind::textField: {
            p.fill(f, white, 10);
            p.stroke(f, item.focused ? tint : keyboardGrey, 10, item.focused ? 2 : 1);
            const bool empty = item.value.empty();
            const double w = p.text(empty ? item.placeholder : item.value, inner, bodySize, empty ? grey : ink);
            if (item.focused) {
                // The caret follows the value's drawn width. In an empty field it stands at the
                // start, before the placeholder, whose width must not count.
                const double x = inner.minX() + (empty ? 0 : w) + 1;
                p.line({x, f.midY() - 11}, {x, f.midY() + 11}, tint, 2);
            }
            break;
        }
        case Kind::slider: {
            const double x = sliderThumbX(f, item.fraction);
            p.fill(Rect(f.minX(), f.midY() - 2, f.width(), 4), keyboardGrey, 2);
            p.fill(Rect(f.minX(), f.midY() - 2, x - f.minX(), 4), tint, 2);
            p.circle({x, f.midY()}, sliderThumbRadius, white);
            // Black at 8% over the white disc turns the thumb to a light grey of 0.92.
            p.circle({x, f.midY()}, sliderThumbRadius, Colour{0, 0, 0, 0.08});
            break;
        }
        case Kind::list:
            p.fill(item.clip, white);
            break;
        case Kind::canvas:
            p.fill(f, white, 10);
            p.clip(f);
            for (const auto& stroke : item.ink) p.polyline(stroke, ink, 3);
            p.unclip();
            break;
        case Kind::cell:
            // A cell may reach past its clip; only the part inside shows, its separator included.
            p.clip(item.clip);
            p.text(item.label, Rect(f.minX() + 20, f.minY(), f.width() - 40, f.height()), bodySize, ink);
            // Half a point up keeps the line of one point wholly inside the cell, from maxY - 1 to
            // maxY.
            p.line({f.minX() + 20, f.maxY() - 0.5}, {f.maxX(), f.maxY() - 0.5}, keyboardGrey, 1);
            p.unclip();
            break;
        case Kind::keyboard:
            p.fill(f, keyboardGrey);
            break;
        case Kind::key: {
            // Keys that type more than one byte, such as shift or delete, get the darker ground
            // and smaller text; a selected one turns white like a letter.
            const bool special = item.typed.size() > 1;
            p.fill(f, special && !item.selected ? specialKey : white, 6);
            if (item.typed == "next") {
                // A globe: the key switches layouts.
                const Point c = f.center();
                p.ring(c, 9, ink);
                p.line({c.x - 9, c.y}, {c.x + 9, c.y}, ink, 1.2);
                p.line({c.x, c.y - 9}, {c.x, c.y + 9}, ink, 1.2);
                break;
            }
            std::string shown = item.label;
            if (item.typed == "shift") shown = "\u21E7";
            if (item.typed == "delete") shown = "\u232B";
            // This key shows where it leads: 123 when its label is numbers, otherwise ABC.
            if (item.typed == "more") shown = item.label == "numbers" ? "123" : "ABC";
            p.text(shown, f, special ? 17 : 22, ink, Painter::Align::centre);
            break;
        }
        case Kind::alert:
            // The shade covers what was painted so far. With a window it keeps to the window and
            // its round corners, and the room around stays as it is.
            p.fill(scene.window.value_or(Rect(0, 0, scene.size.width, scene.size.height)), Colour{0, 0, 0, 0.3},
                   scene.window ? windowRadius : 0);
            p.fill(f, Colour{0.97, 0.97, 0.97}, 14);
            break;
        case Kind::alertTitle:
        case Kind::alertMessage: {
            const bool bold = item.kind == Kind::alertTitle;
            const auto lines = wrappedLines(item.label, f.width(), alertTextSize, bold);
            // The lines are centred as a block: two lines around a middle of 100 start at 78 and
            // 100. wrappedLines gives at least one line, even for an empty label.
            const double top = f.midY() - lines.size() * lineHeight / 2;
            for (std::size_t i = 0; i < lines.size(); ++i)
                p.text(lines[i], Rect(f.minX(), top + i * lineHeight, f.width(), lineHeight), alertTextSize, ink,
                       Painter::Align::centre, bold);
            break;
        }
        case Kind::alertButton:
            p.line({f.minX(), f.minY()}, {f.maxX(), f.minY()}, keyboardGrey, 1);
            // A button that starts to the right of the alert's own left edge has a neighbour on
            // its left and gets a divider. The point of slack absorbs rounding. The parent must be
            // a valid index into scene.items.
            if (f.minX() > scene.items[item.parent].frame.minX() + 1)
                p.line({f.minX(), f.minY()}, {f.minX(), f.maxY()}, keyboardGrey, 1);
            p.text(item.label, f, bodySize, tint, Painter::Align::centre, item.alertButton == 0);
            break;
        case Kind::lockText: {
            const bool clock = item.key == "lock/time";
            p.text(item.label, f, clock ? 64 : bodySize, white, Painter::Align::centre, clock);
            break;
        }
        case Kind::lockButton:
            p.text(item.label, f, bodySize, white, Painter::Align::centre);
            break;
        case Kind::passcodeKey: {
            const Point c = f.center();
            p.circle(c, f.width() / 2, Colour{1, 1, 1, 0.22});
            // The label is centred in the upper 72% of the key and the value between 56% and 86%.
            // For a height of 80, the label has size 32 around 28.8 and the value size 10.4 around
            // 56.8.
            p.text(item.label, Rect(f.minX(), f.minY(), f.width(), f.height() * 0.72), f.height() * 0.4, white,
                   Painter::Align::centre);
            p.text(item.value, Rect(f.minX(), f.minY() + f.height() * 0.56, f.width(), f.height() * 0.3),
                   f.height() * 0.13, white, Painter::Align::centre, true);
            break;
        }
        case Kind::passcodeDots: {
            // The first count is the filled dots, the second the places to show; the larger
            // decides, so filled dots show even when the second is 0. Counts of 2 and 4 give two
            // discs and two rings, at 36 and 12 points on either side of the middle.
            const std::size_t drawn = std::max(item.dots.first, item.dots.second);
            const double gap = 24, left = f.midX() - gap * (static_cast<double>(drawn) - 1) / 2;
            for (std::size_t i = 0; i < drawn; ++i) {
                const Point c{left + gap * static_cast<double>(i), f.midY()};
                if (i < item.dots.first)
                    p.circle(c, 7, white);
                else
                    p.ring(c, 7, white);
            }
            break;
        }
        case Kind::assistiveTouch:
            break;  // over everything, after the other items
        case Kind::panel:
            p.fill(f, Colour{0.1, 0.1, 0.12, 0.88});
            break;
        case Kind::panelText: {
            const bool big = item.key == "notifications/time";
            p.text(item.label, f, big ? 64 : bodySize, white,
                   big ? Painter::Align::centre : Painter::Align::left, big || item.traits & traitHeader);
            break;
        }
        case Kind::panelToggle:
            p.fill(f, item.on ? tint : Colour{1, 1, 1, 0.22}, 20);
            p.text(item.label, f, bodySize, white, Painter::Align::centre, item.on);
            break;
        case Kind::appCard:
            p.clip(item.clip);
            p.fill(f, white, 18);
            p.text(item.label, Rect(f.minX(), f.minY() + 12, f.width(), 28), bodySize, ink, Painter::Align::centre, true);
            p.unclip();
            break;
        case Kind::panelButton:
            p.text(item.label, f, bodySize, white, Painter::Align::centre);
            break;
    }
    // Drawn after the switch so that the ring lies over the element's own picture. The cases
    // therefore leave by break, not return.
    if (scene.focusEngine && item.focused) drawFocus(p, f);
}

// A Cairo surface and context over the target's pixels, for one drawing.
struct TargetDrawing {
    // The context is made from the surface, so the surface must be declared first; members are
    // destroyed in reverse, which releases the context before it.
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface;
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context;

    // The pixels stay the caller's and must outlive this object. Cairo needs bytesPerRow to be a
    // stride it accepts for ARGB32: a multiple of four that holds a whole row.
    explicit TargetDrawing(const PixelTarget& target)
        : surface(cairo_image_surface_create_for_data(target.pixels, CAIRO_FORMAT_ARGB32, target.width, target.height,
                                                      static_cast<int>(target.bytesPerRow)),
                  &cairo_surface_destroy),
          context(cairo_create(surface.get()), &cairo_destroy) {}
};

}  // namespace

void drawIcon(const std::string& label, std::uint32_t colour, const PixelTarget& target, double scale) {
    TargetDrawing drawing(target);
    cairo_surface_t* surface = drawing.surface.get();
    cairo_t* cr = drawing.context.get();
    // Clearing sets every pixel to transparent whatever the buffer held, so the corners outside
    // the rounded square stay clear. The operator must go back to OVER before the icon is drawn.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_scale(cr, scale, scale);
    Painter painter(cr);
    // The square fills iconSide points from the origin, so at a scale of 3 the target needs 216
    // pixels each way to hold it.
    drawIconSquare(painter, Rect(0, 0, iconSide, iconSide), label, colour);
    cairo_surface_flush(surface);
}

void drawScene(const Scene& scene, const PixelTarget& target, double scale, int turns) {
    TargetDrawing drawing(target);
    cairo_surface_t* surface = drawing.surface.get();
    cairo_t* cr = drawing.context.get();
    // SOURCE replaces what the buffer held instead of blending with it, so a reused buffer shows
    // nothing of its last picture.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    // A locked scene is plain black: its items, its overlays and the dark recolouring are all
    // skipped.
    if (scene.locked) {
        cairo_surface_flush(surface);
        return;
    }
    // Interface points to the upright panel's pixels (see InterfaceTurns.h).
    const double s = scale, w = target.width, h = target.height;
    cairo_matrix_t m;
    // The remainder of a negative number is negative in C++, so 4 is added before the second one:
    // -1 turns become 3.
    switch (((turns % 4) + 4) % 4) {
        // One turn maps (x, y) to (s*y, h - s*x), so the origin goes to the bottom left: at a
        // scale of 3 and a height of 2532 pixels, (10, 20) lands on (60, 2502). Two turns start
        // from the bottom right and three from the top right.
        case 1: cairo_matrix_init(&m, 0, -s, s, 0, 0, h); break;
        case 2: cairo_matrix_init(&m, -s, 0, 0, -s, w, h); break;
        case 3: cairo_matrix_init(&m, 0, s, -s, 0, w, 0); break;
        default: cairo_matrix_init(&m, s, 0, 0, s, 0, 0); break;
    }
    cairo_set_matrix(cr, &m);
    Painter painter(cr);
    // These are the turned interface's points, so at one or three turns this width runs along the
    // panel's height.
    const Rect whole(0, 0, scene.size.width, scene.size.height);
    // A scene with a window shows the room around it and has no status bar.
    if (scene.window) {
        painter.fill(whole, room);
        painter.fill(*scene.window, scene.home ? homeTop : background, windowRadius);
    } else {
        painter.fill(whole, scene.home ? homeTop : background);
        drawStatusBar(painter, scene, scene.home ? white : ink);
    }
    for (const auto& item : scene.items) drawItem(painter, scene, item);
    // Comes after all the items because it lies over them; drawItem leaves its kind out for that
    // reason.
    drawAssistiveTouch(cr, scene);
    if (!scene.indicator.empty()) {
        const Rect pill(scene.size.width / 2 - 110, statusBarHeight + 8, 220, 44);
        painter.fill(pill, Colour{0.15, 0.15, 0.17, 0.92}, 22);
        painter.text(scene.indicator, pill, bodySize, white, Painter::Align::centre, true);
    }
    if (scene.siri) {
        // The panel ends 40 points above the bottom: in a scene 844 points high it spans 644 to
        // 804.
        const Rect panel(16, scene.size.height - 200, scene.size.width - 32, 160);
        painter.fill(panel, Colour{0.08, 0.08, 0.2, 0.95}, 36);
        painter.text("Siri", Rect(panel.minX(), panel.minY() + 30, panel.width(), 40), 28, white,
                     Painter::Align::centre, true);
        painter.text("What can I help you with?", Rect(panel.minX(), panel.minY() + 84, panel.width(), 30),
                     bodySize, white, Painter::Align::centre);
    }
    // Drawn last, so the dot shows over the alert, the indicator and the Siri panel too.
    if (scene.gaze) {
        // Where the user looks: a translucent dot that shows on light and dark.
        painter.circle(*scene.gaze, 12, Colour{0.35, 0.35, 0.4, 0.35});
        painter.ring(*scene.gaze, 12, Colour{1, 1, 1, 0.8});
    }
    // Cairo may hold drawing back, so the flush must come before darkenNeutrals, which is given
    // the pixels and not the context. It also completes the picture for the caller.
    cairo_surface_flush(surface);
    if (darkModeRecolours(scene)) darkenNeutrals(target);
}

double textWidthOf(const std::string& text, double size, bool bold) { return measure(text, size, bold); }


// Fills each line with as many words as fit. When "Turn Off" fits the width but "Turn Off
// Bluetooth?" does not, the result is "Turn Off" and "Bluetooth?".
std::vector<std::string> wrappedLines(const std::string& text, double width, double size, bool bold) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        auto blank = text.find(' ', at);
        if (blank == std::string::npos) blank = text.size();
        const std::string word = text.substr(at, blank - at);
        // After the last word this is one past the end of the text, which ends the loop.
        at = blank + 1;
        const std::string longer = line.empty() ? word : line + " " + word;
        // The first word of a line is taken unmeasured. A word wider than the width thus gets its
        // own line and is never split.
        if (line.empty() || measure(longer, size, bold) <= width) {
            line = longer;
            continue;
        }
        lines.push_back(std::move(line));
        // The moved-from line gets a new value here before it is read again.
        line = word;
    }
    // An empty text gives one empty line, so callers can count on at least one.
    if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
    return lines;
}

}  // namespace tolvane::simdevice
