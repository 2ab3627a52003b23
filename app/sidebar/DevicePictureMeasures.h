#pragma once
// The drawn device picture's shapes at a height, in points from the top-left
// corner of its area: a phone or tablet (body, screen, camera, hardware
// keys) or a TV or headset (screen, inner screen, stand), and where the boot
// content goes. Every measure is a fraction of the height, so the drawing
// scales to any size. No widget here: the view paints what this gives.
#include <optional>
#include <vector>

#include "foundation/Geometry.h"

namespace tolvane {

struct DevicePictureMeasures {
    enum class Display { tv, vision };

    // What the picture is asked to draw.
    struct Request {
        bool isIPad = false;
        bool lit = true;  // false: booting
        double height = 0;
        bool isAndroid = false;
        std::optional<Display> display;
    };

    // The logo and spinner column over the screen.
    struct Boot {
        Rect box;  // the content is centred in it
        double rowSpacing = 0;
        double fontSize = 0;     // of the word "android"
        double symbolWidth = 0;  // of the logo symbol
        bool spinner = false;
    };

    // The widget's size: the body's width (with room for the keys that stick
    // out of its sides) by the height, or a TV's or headset's width.
    Size area;
    double lineWidth = 1;
    // The body of a phone or tablet, the outer screen of a TV or headset.
    Rect body;
    double bodyRadius = 0;
    // The lit (or black) screen inside it.
    Rect screen;
    double screenRadius = 0;
    std::optional<Rect> camera;  // a capsule
    std::vector<Rect> keys;      // capsules
    std::optional<Rect> stand;   // a TV's
    double standRadius = 0;
    Boot boot;

    static DevicePictureMeasures measure(const Request& request);
};

}  // namespace tolvane
