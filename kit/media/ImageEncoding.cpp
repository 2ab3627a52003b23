/*
 * Scales pictures and converts them to PNG or JPEG bytes, and reads PNG bytes back as RGBA.
 * encode() works out the target size, redraws the picture only if that size differs, and passes
 * the result to the encoder for the requested type. PNG goes through libpng's simplified API,
 * which returns failures as values. JPEG goes through libjpeg, whose fatal errors must not return
 * to the library, so they jump back into compressJPEG(). Failures reach callers as an empty
 * optional or a null picture.
 */
#include "media/ImageEncoding.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <png.h>

#include "media/AreaAveraging.h"

namespace tolvane::ImageEncoding {

namespace {

int roundedSide(double value) {
    const double rounded = std::round(value);  // half away from zero
    // Written as a negation so that NaN also ends up as 1; the cap below keeps huge or infinite
    // values within what an int can hold.
    if (!(rounded >= 1)) return 1;
    if (rounded > 1 << 20) return 1 << 20;
    return static_cast<int>(rounded);
}

// Each pixel the average of those it covers, colours and alpha alike.
std::shared_ptr<const RGBAImage> resized(const RGBAImage& picture, PixelSize size) {
    auto out = std::make_shared<RGBAImage>();
    out->width = size.width;
    out->height = size.height;
    out->pixels.resize(out->bytesPerRow() * static_cast<std::size_t>(size.height));
    AreaAveraging::sumAreas(picture, size.width, size.height, AreaAveraging::Weighting::straight,
                            [&](int y, const std::uint64_t* sums, const std::uint64_t* counts) {
                                std::uint8_t* row = out->pixels.data() + out->bytesPerRow() * std::size_t(y);
                                // Sums come per channel but counts per pixel, hence i / 4:
                                // channels 4 to 7 all divide by the count of pixel 1.
                                for (int i = 0; i < 4 * size.width; ++i)
                                    row[i] = AreaAveraging::roundedAverage(sums[i], counts[i / 4]);
                            });
    return out;
}

std::optional<std::vector<std::uint8_t>> encodePNG(const RGBAImage& picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_RGBA;
    // Screens compress well even at the fast setting, and a screenshot is
    // waited for.
    image.flags = PNG_IMAGE_FLAG_FAST;
    // An upper bound for the finished file, so one write is enough; the vector is cut to the real
    // size afterwards.
    std::vector<std::uint8_t> bytes(PNG_IMAGE_PNG_SIZE_MAX(image));
    png_alloc_size_t size = bytes.size();
    const bool written = png_image_write_to_memory(&image, bytes.data(), &size, 0, picture.pixels.data(),
                                                   static_cast<png_int_32>(picture.bytesPerRow()), nullptr);
    png_image_free(&image);
    if (!written) return std::nullopt;
    bytes.resize(size);
    return bytes;
}

// The manager must stay the first member: libjpeg hands back a pointer to it, which is cast to the
// whole struct to reach the jump target.
struct JPEGFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jumpBack(j_common_ptr info) {
    // libjpeg expects its error exit not to return, so control goes back to the setjmp in
    // compressJPEG(), whose frame is still active.
    std::longjmp(reinterpret_cast<JPEGFailure*>(info->err)->jump, 1);
}
void ignoreMessage(j_common_ptr) {}

// Nothing with a destructor lives in this frame: a failure jumps back into
// it. The output buffer is libjpeg's and freed by the caller.
bool compressJPEG(jpeg_compress_struct& info, const RGBAImage& picture, int quality, unsigned char** buffer,
                  unsigned long* size) {
    // Set before the compressor is created, because creating it can already fail and use the jump.
    if (setjmp(reinterpret_cast<JPEGFailure*>(info.err)->jump)) return false;
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = static_cast<JDIMENSION>(picture.width);
    info.image_height = static_cast<JDIMENSION>(picture.height);
    info.input_components = 4;
    // Takes the picture's four-byte pixels as they are, without a conversion to RGB first. JPEG
    // has no alpha channel, so alpha is not stored.
    info.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines() advances next_scanline, which both ends the loop and selects the next
    // row.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(picture.pixels.data() + info.next_scanline * picture.bytesPerRow());
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    return true;
}

std::optional<std::vector<std::uint8_t>> encodeJPEG(const RGBAImage& picture, double quality) {
    jpeg_compress_struct info{};
    JPEGFailure failure{};
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jumpBack;
    failure.manager.output_message = ignoreMessage;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg's scale runs from 1 to 100: 0.8 becomes 80, and 0 becomes 1.
    const int percent = std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
    const bool compressed = compressJPEG(info, picture, percent, &buffer, &size);
    jpeg_destroy_compress(&info);
    std::optional<std::vector<std::uint8_t>> bytes;
    if (compressed && buffer) bytes.emplace(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

}  // namespace

// A 1080 x 2400 picture with maxWidth 540 gives 540 x 1200, and with aspect 0.5 as well 540 x
// 1080. A maxWidth of 2000 is ignored, leaving the width at 1080. The height follows from the
// unrounded width, so rounding errors do not add up.
PixelSize outputSize(const RGBAImage& picture, std::optional<double> maxWidth, std::optional<double> aspect) {
    double width = picture.width;
    if (maxWidth && *maxWidth > 0 && *maxWidth <= picture.width) width = *maxWidth;
    const double height = aspect && *aspect > 0 ? width / *aspect
                                                : width * picture.height / static_cast<double>(picture.width);
    return {roundedSide(width), roundedSide(height)};
}

std::optional<std::vector<std::uint8_t>> encode(const RGBAImage& picture, std::optional<double> maxWidth,
                                                std::optional<double> aspect, ImageType type, double quality) {
    if (!picture.isValid()) return std::nullopt;
    const auto size = outputSize(picture, maxWidth, aspect);
    // Stays null when the size already fits, and the caller's picture is then encoded without a
    // copy.
    std::shared_ptr<const RGBAImage> drawn;
    if (size.width != picture.width || size.height != picture.height) {
        drawn = resized(picture, size);
        if (!drawn) return std::nullopt;
    }
    const RGBAImage& source = drawn ? *drawn : picture;
    return type == ImageType::png ? encodePNG(source) : encodeJPEG(source, quality);
}

// The largest screens a device shows (8K, 7680x4320) fit. A header that
// claims more is no screenshot, and its pixels would be set aside, gigabytes
// of them, before libpng found the data missing.
constexpr std::uint64_t maxDecodedPixels = std::uint64_t{1} << 25;

std::shared_ptr<const RGBAImage> decodePNG(std::span<const std::uint8_t> bytes, bool* hasAlpha) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return nullptr;
    // Read before the next line replaces the file's own format with the requested one.
    if (hasAlpha) *hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = PNG_FORMAT_RGBA;
    auto picture = std::make_shared<RGBAImage>();
    picture->width = static_cast<int>(image.width);
    picture->height = static_cast<int>(image.height);
    // Checked before any pixels are allocated, on the unsigned sizes and with a 64-bit product, so
    // nothing wraps. 7680 x 4320 is 33,177,600 pixels, just below the limit of 33,554,432.
    if (picture->width <= 0 || picture->height <= 0 || image.width > 1 << 16 || image.height > 1 << 16 ||
        std::uint64_t{image.width} * image.height > maxDecodedPixels) {
        png_image_free(&image);
        return nullptr;
    }
    // Depends on the RGBA format set above, which makes it four bytes per pixel; the stride of 0
    // below tells libpng that rows follow each other without padding.
    picture->pixels.resize(PNG_IMAGE_SIZE(image));
    const bool read = png_image_finish_read(&image, nullptr, picture->pixels.data(), 0, nullptr);
    png_image_free(&image);
    if (!read || !picture->isValid()) return nullptr;
    return picture;
}

}  // namespace tolvane::ImageEncoding
