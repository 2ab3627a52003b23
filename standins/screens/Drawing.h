#pragma once
// Cairo shapes that every virtual device's screens are drawn with.
#include "foundation/Geometry.h"

typedef struct _cairo cairo_t;

namespace tolvane::screens {

// Adds a rectangle with corners rounded to `radius` (none at 0) to the path.
void roundedRectPath(cairo_t* cr, const Rect& r, double radius);

}  // namespace tolvane::screens
