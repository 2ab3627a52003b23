#include "PngPixels.h"

#include <cairo.h>

#include <cstring>

namespace tolvane::testing {

std::vector<std::uint8_t> pngPixels(const std::string& png, int& width, int& height) {
    struct Reader {
        const std::string* bytes;
        std::size_t at = 0;
    } reader{&png};
    auto* surface = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
            auto& r = *static_cast<Reader*>(closure);
            if (r.at + length > r.bytes->size()) return CAIRO_STATUS_READ_ERROR;
            std::memcpy(data, r.bytes->data() + r.at, length);
            r.at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
    width = cairo_image_surface_get_width(surface);
    height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::vector<std::uint8_t> out(std::size_t(width) * std::size_t(height) * 4);
    const auto* data = cairo_image_surface_get_data(surface);
    for (int y = 0; data && y < height; ++y)
        std::memcpy(out.data() + std::size_t(y) * std::size_t(width) * 4, data + std::size_t(y) * std::size_t(stride),
                    std::size_t(width) * 4);
    cairo_surface_destroy(surface);
    return out;
}

}  // namespace tolvane::testing
