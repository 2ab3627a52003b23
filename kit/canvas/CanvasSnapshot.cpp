/*
 * Draws all shots into one labelled picture. compose has CanvasLayout arrange the sizes in points,
 * derives one scale that limits the picture's width and height, then draws each screen, its frame
 * and its name on a Cairo canvas. surfaceOf and pictureOf convert between straight RGBA bytes and
 * Cairo's pixels on the way in and out. Placements are recorded in the order of the shots, in
 * pixels of the finished picture.
 */
#include "canvas/CanvasSnapshot.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <cairo.h>

#include "canvas/CanvasLayout.h"

namespace tolvane::CanvasSnapshot {

namespace {

// Halves go away from zero.
double nearest(double x) { return std::round(x); }

// Cairo's ARGB32 is premultiplied, native-endian 0xAARRGGBB.
cairo_surface_t* surfaceOf(const RGBAImage& picture) {
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, picture.width, picture.height);
    // Cairo hands back an error surface rather than null, so the caller checks the status and
    // destroys the surface either way.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return surface;
    cairo_surface_flush(surface);
    auto* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < picture.height; ++y) {
        // Rows are found through the stride, which is in bytes and may be larger than the width
        // times four.
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        const auto* in = picture.pixels.data() + static_cast<std::size_t>(y) * picture.bytesPerRow();
        for (int x = 0; x < picture.width; ++x, in += 4) {
            const std::uint32_t a = in[3];
            // Adding 127 rounds to the nearest value: 200 at alpha 128 gives 25727 / 255 = 100,
            // and 255 gives exactly the alpha.
            auto pre = [a](std::uint32_t c) { return (c * a + 127) / 255; };
            row[x] = (a << 24) | (pre(in[0]) << 16) | (pre(in[1]) << 8) | pre(in[2]);
        }
    }
    // Cairo must be told that the pixels were written directly, or it may use stale contents.
    cairo_surface_mark_dirty(surface);
    return surface;
}

// Only for an opaque RGB24 surface: its top byte is undefined, so alpha is set to 255 and no
// premultiplying has to be undone.
RGBAImage pictureOf(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    RGBAImage picture;
    picture.width = cairo_image_surface_get_width(surface);
    picture.height = cairo_image_surface_get_height(surface);
    picture.pixels.resize(picture.bytesPerRow() * static_cast<std::size_t>(picture.height));
    const auto* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < picture.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        auto* out = picture.pixels.data() + static_cast<std::size_t>(y) * picture.bytesPerRow();
        for (int x = 0; x < picture.width; ++x, out += 4) {
            out[0] = static_cast<std::uint8_t>(row[x] >> 16);
            out[1] = static_cast<std::uint8_t>(row[x] >> 8);
            out[2] = static_cast<std::uint8_t>(row[x]);
            out[3] = 255;
        }
    }
    return picture;
}

// Measures the advance, not the ink, in the font currently set on `cr`; the font must be selected
// first.
double textWidth(cairo_t* cr, const std::string& text) {
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    return extents.x_advance;
}

// Drops whole UTF-8 characters from the end until the text and "…" fit.
std::string cutToFit(cairo_t* cr, const std::string& text, double width) {
    std::string cut = text;
    while (!cut.empty()) {
        do cut.pop_back();
        while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80);
        if (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0xC0) cut.pop_back();
        const auto candidate = cut + "…";
        if (textWidth(cr, candidate) <= width) return candidate;
    }
    return text;
}

}  // namespace

std::optional<Composed> compose(const std::vector<Shot>& shots, double maxWidth) {
    if (shots.empty()) return std::nullopt;
    std::vector<Size> sizes;
    // Sides are raised to at least 1, so an empty size still gets a place and the division by the
    // width further down is never by zero.
    for (const auto& shot : shots) sizes.push_back({std::max(shot.points.width, 1.0), std::max(shot.points.height, 1.0)});
    // The viewport is fixed, so `maxWidth` changes the scale but never which tiles share a row.
    const auto rects = CanvasLayout::arrange(sizes, {1600, 1000});
    Rect all = Rect::null();
    for (const auto& r : rects) all = all.unionWith(r);
    const double W = all.width();
    const double H = all.height();

    // The scale is the smallest of 1, the width limit and a height limit of 1.25 times the width,
    // so nothing is enlarged. With a limit of 1000 and tiles 1904 by 904, u is 0.5 and v is 1.25,
    // giving 0.5 and a picture 1000 wide.
    const double m = std::max(200.0, maxWidth);
    const double u = m / (W + 96);
    const double v = 1.25 * m / (H + 96);
    const double s = u < 1 ? std::min(u, v) : (v < 1 ? v : 1);
    const double f = s == 1 ? 22 : std::clamp(26 * s, 11.0, 22.0);
    // The band above the first row must hold its labels even when the scale is small. At 0.5 the
    // font is 13 and the band 24; at 0.2 the font stops at 11 and the band is 20, not 9.6.
    const double band = std::max(48 * s, std::ceil(1.8 * f));
    const double width = nearest((W + 96) * s);
    const double height = nearest(48 * s + H * s + band);
    // Written as a negation so that NaN is refused too, before the casts to int.
    if (!(width > 0) || !(height > 0)) return std::nullopt;

    auto* canvas = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width), static_cast<int>(height));
    if (cairo_surface_status(canvas) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(canvas);
        return std::nullopt;
    }
    auto* cr = cairo_create(canvas);
    cairo_set_source_rgb(cr, 0.11, 0.11, 0.12);
    cairo_paint(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, f);

    Composed composed;
    for (std::size_t i = 0; i < shots.size(); ++i) {
        const auto& r = rects[i];
        // Shifted so the leftmost tile sits 48 scaled points in and the top row right below the
        // band, then rounded to whole pixels.
        const Rect placed(nearest((r.minX() - all.minX() + 48) * s), nearest((r.minY() - all.minY()) * s + band),
                          nearest(r.width() * s), nearest(r.height() * s));
        const auto& shot = shots[i];
        // A shot without a usable picture still gets its frame, label and placement.
        if (shot.image && shot.image->isValid() && placed.size.width > 0 && placed.size.height > 0) {
            auto* screen = surfaceOf(*shot.image);
            if (cairo_surface_status(screen) == CAIRO_STATUS_SUCCESS) {
                // Save and restore confine the clip and the scaling to this screen; the frame and
                // label are drawn in canvas pixels.
                cairo_save(cr);
                cairo_rectangle(cr, placed.minX(), placed.minY(), placed.width(), placed.height());
                cairo_clip(cr);
                cairo_translate(cr, placed.minX(), placed.minY());
                cairo_scale(cr, placed.width() / shot.image->width, placed.height() / shot.image->height);
                cairo_set_source_surface(cr, screen, 0, 0);
                // The filter belongs to the source pattern, so it has to be set after the source.
                cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
                cairo_paint(cr);
                cairo_restore(cr);
            }
            cairo_surface_destroy(screen);
        }
        cairo_set_source_rgba(cr, 1, 1, 1, 0.25);
        cairo_set_line_width(cr, 1);
        // Half a pixel outward, the one-pixel line covers exactly the pixels around the screen and
        // none of it.
        cairo_rectangle(cr, placed.minX() - 0.5, placed.minY() - 0.5, placed.width() + 1, placed.height() + 1);
        cairo_stroke(cr);

        std::string label = shot.name;
        // A narrow tile still gets 60 pixels of label, which may then reach past its sides.
        const double limit = std::max(60.0, placed.width());
        if (textWidth(cr, label) > limit) label = cutToFit(cr, label, limit);
        cairo_set_source_rgb(cr, 0.92, 0.92, 0.92);
        cairo_move_to(cr, placed.midX() - textWidth(cr, label) / 2, placed.minY() - 0.55 * f);
        cairo_show_text(cr, label.c_str());

        // The last value is the picture's pixels per point, taken from the rounded width.
        composed.placements.push_back({shot.name, placed, placed.width() / sizes[i].width});
    }
    // A Cairo context keeps its first error, so one check after the loop covers the drawing calls;
    // it must come before the context is destroyed.
    const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    if (drawn) composed.image = pictureOf(canvas);
    cairo_surface_destroy(canvas);
    if (!drawn || !composed.image.isValid()) return std::nullopt;
    return composed;
}

}  // namespace tolvane::CanvasSnapshot
