#pragma once
// What the text-recognition tests share: screen pictures with text on them,
// drawn by the virtual device's own renderer, and frame headers as bytes.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "simdevice/ScreenRenderer.h"
#include "foundation/Geometry.h"
#include "foundation/LittleEndian.h"
#include "media/RGBAImage.h"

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

// A picture of one colour, red, green, blue, alpha.
inline std::shared_ptr<RGBAImage> plainPicture(int width, int height, std::array<std::uint8_t, 4> colour) {
    auto picture = std::make_shared<RGBAImage>();
    picture->width = width;
    picture->height = height;
    for (int i = 0; i < width * height; ++i) picture->pixels.insert(picture->pixels.end(), colour.begin(), colour.end());
    return picture;
}

// The 16 bytes of a frame header with these fields.
inline std::vector<std::uint8_t> frameHeaderBytes(std::uint32_t width, std::uint32_t height,
                                                  std::uint32_t bytesPerRow, std::uint32_t languagesLength) {
    std::vector<std::uint8_t> bytes;
    for (auto field : {width, height, bytesPerRow, languagesLength}) appendLittleEndian(bytes, field);
    return bytes;
}

}  // namespace tolvane::testing
