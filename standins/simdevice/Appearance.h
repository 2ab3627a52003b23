#pragma once
// How the device's appearance changes what it draws. In dark mode the
// screens' neutral colours turn over: light backgrounds, cells and alerts go
// dark and dark text goes light, while coloured ones (the tint, switches,
// icons) keep their colour.
#include "ScreenRenderer.h"

namespace tolvane::simdevice {

// Whether dark mode recolours this scene: an app's or an alert's screen.
// The home screen keeps its wallpaper, a locked screen is black already,
// and a headset's windows float over the room as they are.
bool darkModeRecolours(const Scene& scene);

// Turns every neutral (grey-ish) pixel of the drawn picture over, light to
// dark and dark to light; coloured pixels stay.
void darkenNeutrals(const PixelTarget& target);

}  // namespace tolvane::simdevice
