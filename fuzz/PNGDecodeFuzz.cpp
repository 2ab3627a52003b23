// PNG bytes a device engine hands over as its screenshot: refused, or read
// into a whole RGBA picture that encodes to a PNG which reads back to the
// same pixels.
#include "fuzz/FuzzSupport.h"
#include "media/ImageEncoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const auto picture = ImageEncoding::decodePNG(std::span(data, size));
    if (!picture) return 0;
    fuzz::check(picture->isValid(), "a decoded picture is whole");
    const auto encoded = ImageEncoding::encode(*picture, std::nullopt, std::nullopt, ImageType::png, 1);
    fuzz::check(encoded.has_value(), "a decoded picture encodes");
    const auto again = ImageEncoding::decodePNG(*encoded);
    fuzz::check(again && again->width == picture->width && again->height == picture->height &&
                    again->pixels == picture->pixels,
                "the encoded picture reads back the same");
    return 0;
}
