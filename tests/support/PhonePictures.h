#pragma once
// The virtual iPhone's own picture of its screen, and how far another
// picture of it (a decoded stream's, which may be scaled) is from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "VirtualIPhone.h"
#include "media/ImageEncoding.h"
#include "media/RGBAImage.h"

namespace tolvane::testing {

// The mean difference of the colour channels of two pictures, read in a
// grid of 16 by 16 blocks of each, so pictures of other sizes compare.
inline double blockDifference(const RGBAImage& decoded, const RGBAImage& screen) {
    constexpr int grid = 16;
    double total = 0;
    for (int gy = 0; gy < grid; ++gy) {
        for (int gx = 0; gx < grid; ++gx) {
            auto average = [&](const RGBAImage& image, int channel) {
                int x0 = gx * image.width / grid, x1 = (gx + 1) * image.width / grid;
                int y0 = gy * image.height / grid, y1 = (gy + 1) * image.height / grid;
                double sum = 0;
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x)
                        sum += image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4 + channel];
                return sum / std::max(1, (x1 - x0) * (y1 - y0));
            };
            for (int channel = 0; channel < 3; ++channel)
                total += std::abs(average(decoded, channel) - average(screen, channel));
        }
    }
    return total / (grid * grid * 3);
}

// The phone's screen as its control channel draws it; empty when it can't.
inline RGBAImage phoneScreenshot(const VirtualIPhone& phone, const TempDir& folder) {
    auto path = folder.path() / "screen.png";
    EXPECT_EQ(phone.control("screenshot " + path.string()), "ok");
    std::string text = readFile(path);
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    auto image = ImageEncoding::decodePNG(bytes);
    return image ? *image : RGBAImage{};
}

}  // namespace tolvane::testing
