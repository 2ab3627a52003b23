#pragma once
// Painting a picture in bands of rows at once, on threads of the
// application's pool. On the main thread Qt's raster engine hands every
// fill and blend taller than about a hundred rows to that pool in pieces of
// sixty-four and waits for each; on a busy machine each hand-over waits for
// a thread to be scheduled and costs more than the fill. On a pool thread it
// fills at once, and the bands share the work out in one hand-over.
#include <QtGui/QImage>
#include <functional>

class QPainter;

namespace tolvane {

// Paints `image` as up to `mostBands` bands (no more than the machine's
// threads), each on a thread of the pool, or here when none is free, and
// returns once all are painted. `paintBand`
// gets a painter on the band's own rows, top to bottom in the image's
// pixels: the band's first row is its painter's row 0.
void paintInBands(QImage& image, int mostBands,
                  const std::function<void(QPainter&, int top, int bottom)>& paintBand);

}  // namespace tolvane
