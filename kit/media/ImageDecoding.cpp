/*
 * Checks a PNG by decoding it completely and throwing the pixels away. After the signature test,
 * libpng pulls its input from the byte span through a reader, and every row lands in the same
 * buffer. Errors reported by libpng jump back into readRows(), which then answers false, and the
 * caller releases libpng's structures on either outcome.
 */
#include "media/ImageDecoding.h"

#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

#include <png.h>

namespace tolvane {

namespace {

struct MemoryReader {
    std::span<const std::uint8_t> bytes;
    std::size_t offset = 0;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    // The offset never passes the end, so the subtraction cannot wrap; adding length to the offset
    // instead could overflow.
    if (length > reader->bytes.size() - reader->offset) png_error(png, "truncated");
    std::memcpy(out, reader->bytes.data() + reader->offset, length);
    reader->offset += length;
}

// libpng reports through these; a failure jumps back to readRows.
void failQuietly(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void ignoreWarning(png_structp, png_const_charp) {}

// Nothing with a destructor lives in this frame, so the jump back on a
// failure skips no clean-up; the row buffer belongs to the caller.
bool readRows(png_structp png, png_infop info, MemoryReader& reader, std::vector<png_byte>& row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, &reader, readFromMemory);
    png_read_info(png, info);
    // An interlaced picture needs several passes over all rows, others one. This must be requested
    // before the update below, which settles the row size.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    row.resize(png_get_rowbytes(png, info));
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row.data(), nullptr);
    return true;
}

}  // namespace

bool decodesAsImage(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, failQuietly, ignoreWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    MemoryReader reader{bytes};
    std::vector<png_byte> row;
    bool decoded = false;
    // Growing the row buffer can throw, and the libpng structures below must still be destroyed.
    try {
        decoded = readRows(png, info, reader, row);
    } catch (const std::bad_alloc&) {
        decoded = false;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return decoded;
}

}  // namespace tolvane
