#pragma once
// Screen pictures with text on them, drawn by the virtual device's own
// renderer; a test that includes this links ts_simdevice.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Geometry.h"
#include "media/RGBAImage.h"
#include "simdevice/ScreenRenderer.h"

namespace tolvane::testing {

struct PlacedText {
    std::string text;
    Rect frame;  // points
};

// A light app screen of `points` drawn at `scale` pixels per point with the
// texts in body size; an RGBA picture like the mirror's.
inline std::shared_ptr<RGBAImage> pictureWithText(Size points, double scale, const std::vector<PlacedText>& texts) {
    simdevice::Scene scene;
    scene.size = points;
    scene.home = false;
    scene.items.push_back(simdevice::sceneItem(simdevice::SceneItem::Kind::application, -1, "app", "AXApplication",
                                               "App", 0, 0, Rect(0, 0, points.width, points.height)));
    for (const auto& placed : texts)
        scene.items.push_back(simdevice::sceneItem(simdevice::SceneItem::Kind::staticText, 0, placed.text,
                                                   "AXStaticText", placed.text, 0, 0, placed.frame));
    auto picture = std::make_shared<RGBAImage>();
    picture->width = int(points.width * scale);
    picture->height = int(points.height * scale);
    picture->pixels.resize(picture->bytesPerRow() * picture->height);
    simdevice::drawScene(scene, {picture->pixels.data(), picture->width, picture->height, picture->bytesPerRow()},
                         scale, 0);
    // Cairo's bytes are blue, green, red, alpha; the mirror's red first.
    for (std::size_t i = 0; i < picture->pixels.size(); i += 4) std::swap(picture->pixels[i], picture->pixels[i + 2]);
    return picture;
}

}  // namespace tolvane::testing
