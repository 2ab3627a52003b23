/*
 * Turns 8-bit 4:2:0 planes into BGRA with 16-bit fixed-point arithmetic, in a vector form and a
 * plain form that give the same bytes. The constructor scales the matrix once into six factors,
 * which stay fixed afterwards. For each row, convert lets convertRuns take the whole runs of 32
 * pixels where AVX2 is present, and convertRow finishes from the pixel it stopped at, or does the
 * whole row. Samples are multiplied by 8 and factors by 8192, so the high half of a product is
 * already a whole colour level. A change to one form's arithmetic has to be made in the other too.
 */
#include "media/YCbCrToBGRA.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tolvane {

namespace {

// 16.16 to the nearest whole number, held to 16 bits as the scaler holds it.
std::int16_t roundToInt16(std::int64_t value) {
    // Adding half before the shift rounds to the nearest, also below zero. The clamp holds a 3.13
    // factor just under 4.0 instead of letting it wrap to a negative one.
    const std::int64_t rounded = (value + (1 << 15)) >> 16;
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(rounded, -0x7FFF - 1, 0x7FFF));
}

// The same limits as the saturating vector adds and subtracts, so both forms agree at the
// extremes.
std::int16_t saturated(int value) { return static_cast<std::int16_t>(std::clamp(value, -32768, 32767)); }
// The high half of a 16 x 16-bit signed product.
int highHalf(int a, int b) { return (a * b) >> 16; }
std::uint8_t toByte(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

#if defined(__x86_64__)
// One colour's bytes for the 16 pixels of each half, in pixel order:
// packing puts the even pixels' eight before the odd ones', and the shuffle
// lays them alternately.
__attribute__((target("avx2"))) inline __m256i inPixelOrder(__m256i even, __m256i odd) {
    // The sixteen indices stand twice because packing and shuffling both work within each 128-bit
    // half. The packing also clamps to 0 to 255, as toByte does in the plain form.
    const __m256i interleave =
        _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5,
                         13, 6, 14, 7, 15);
    return _mm256_shuffle_epi8(_mm256_packus_epi16(even, odd), interleave);
}

// The whole 32-pixel runs of one row, from its start; gives how many
// pixels that was.
__attribute__((target("avx2"))) int convertRuns(const std::uint8_t* luma, const std::uint8_t* cb,
                                                const std::uint8_t* cr, int width, std::uint8_t* out,
                                                const YCbCrToBGRA::Coefficients& k) {
    const __m256i chromaOffset = _mm256_set1_epi16(128 << 3);
    const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
    const __m256i yOffset = _mm256_set1_epi16(k.yOffset);
    const __m256i yFactor = _mm256_set1_epi16(k.y);
    const __m256i uToGreen = _mm256_set1_epi16(k.uToGreen);
    const __m256i vToGreen = _mm256_set1_epi16(k.vToGreen);
    const __m256i uToBlue = _mm256_set1_epi16(k.uToBlue);
    const __m256i vToRed = _mm256_set1_epi16(k.vToRed);
    const __m256i a = _mm256_set1_epi8(static_cast<char>(0xFF));
    int x = 0;
    // Only whole runs are taken, so no load or store passes the end of the row: a width of 70
    // gives 64 here and leaves pixels 64 to 69 to convertRow.
    for (; x + 32 <= width; x += 32) {
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma + x));
        // Sixteen chroma samples become sixteen words, word i serving pixels 2i and 2i + 1.
        // Centred on 128 and times 8, they run from -1024 to 1016.
        const __m256i u = _mm256_subs_epi16(
            _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb + x / 2))), 3),
            chromaOffset);
        const __m256i v = _mm256_subs_epi16(
            _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x / 2))), 3),
            chromaOffset);
        // Even and odd pixels apart, as words: each pair shares its chroma.
        const __m256i yEven =
            _mm256_mulhi_epi16(_mm256_sub_epi16(_mm256_slli_epi16(_mm256_and_si256(y, lowBytes), 3), yOffset), yFactor);
        // The odd pixel is the high byte of its word, so a shift isolates it where the mask
        // isolated the even one.
        const __m256i yOdd =
            _mm256_mulhi_epi16(_mm256_sub_epi16(_mm256_slli_epi16(_mm256_srli_epi16(y, 8), 3), yOffset), yFactor);
        const __m256i green = _mm256_adds_epi16(_mm256_mulhi_epi16(u, uToGreen), _mm256_mulhi_epi16(v, vToGreen));
        const __m256i blue = _mm256_mulhi_epi16(u, uToBlue);
        const __m256i red = _mm256_mulhi_epi16(v, vToRed);
        const __m256i b = inPixelOrder(_mm256_adds_epi16(yEven, blue), _mm256_adds_epi16(yOdd, blue));
        const __m256i g = inPixelOrder(_mm256_adds_epi16(yEven, green), _mm256_adds_epi16(yOdd, green));
        const __m256i r = inPixelOrder(_mm256_adds_epi16(yEven, red), _mm256_adds_epi16(yOdd, red));
        const __m256i bgLow = _mm256_unpacklo_epi8(b, g), bgHigh = _mm256_unpackhi_epi8(b, g);
        const __m256i raLow = _mm256_unpacklo_epi8(r, a), raHigh = _mm256_unpackhi_epi8(r, a);
        // Each half holds pixels 0-3, 4-7, 8-11, 12-15 of its own 16.
        const __m256i p0 = _mm256_unpacklo_epi16(bgLow, raLow), p1 = _mm256_unpackhi_epi16(bgLow, raLow);
        const __m256i p2 = _mm256_unpacklo_epi16(bgHigh, raHigh), p3 = _mm256_unpackhi_epi16(bgHigh, raHigh);
        auto* pixels = reinterpret_cast<__m256i*>(out + 4 * x);
        // The unpacking stayed within 128-bit halves, so p0 holds pixels 0-3 and 16-19. Selector
        // 0x20 joins the two low halves (pixels 0-7) and 0x31 the two high ones (16-23), which
        // puts the four stores in row order.
        _mm256_storeu_si256(pixels + 0, _mm256_permute2x128_si256(p0, p1, 0x20));
        _mm256_storeu_si256(pixels + 1, _mm256_permute2x128_si256(p2, p3, 0x20));
        _mm256_storeu_si256(pixels + 2, _mm256_permute2x128_si256(p0, p1, 0x31));
        _mm256_storeu_si256(pixels + 3, _mm256_permute2x128_si256(p2, p3, 0x31));
    }
    return x;
}
#endif

}  // namespace

YCbCrToBGRA::YCbCrToBGRA(const int inverseMatrix[4], bool fullRange) {
    std::int64_t vToRed = inverseMatrix[0];
    std::int64_t uToBlue = inverseMatrix[1];
    // The table gives the green factors as amounts to take away; negated here, they are simply
    // added later.
    std::int64_t uToGreen = -inverseMatrix[2];
    std::int64_t vToGreen = -inverseMatrix[3];
    std::int64_t y = 1 << 16;
    std::int64_t yOffset = 0;
    if (!fullRange) {
        // Stretches the 219 steps from 16 to 235 over 0 to 255. The matrix already expects
        // video-range chroma, so its factors stay as they are.
        y = y * 255 / 219;
        yOffset = 16 << 16;
    } else {
        // Full-range chroma spans 255 steps where the matrix expects 224, so the factors shrink by
        // that ratio while luma keeps a factor of one.
        vToRed = vToRed * 224 / 255;
        uToBlue = uToBlue * 224 / 255;
        uToGreen = uToGreen * 224 / 255;
        vToGreen = vToGreen * 224 / 255;
    }
    // The values must follow the member order of Coefficients, since all are 16-bit and a swap
    // would still compile. For video range the offset becomes 16 * 8 = 128 and the luma factor
    // 76309 / 8, rounded to 9539.
    coefficients_ = {roundToInt16(yOffset * (1 << 3)), roundToInt16(y * (1 << 13)),
                     roundToInt16(vToRed * (1 << 13)), roundToInt16(uToBlue * (1 << 13)),
                     roundToInt16(uToGreen * (1 << 13)), roundToInt16(vToGreen * (1 << 13))};
}

bool YCbCrToBGRA::isFast() {
#if defined(__x86_64__)
    static const bool fast = __builtin_cpu_supports("avx2");
    return fast;
#else
    return false;
#endif
}

void YCbCrToBGRA::convertRow(const std::uint8_t* luma, const std::uint8_t* cb, const std::uint8_t* cr, int from,
                             int width, std::uint8_t* out) const {
    const auto& k = coefficients_;
    for (int x = from; x < width; ++x) {
        // Halving x gives two neighbouring pixels the same chroma sample; `from` is even, so a
        // pair is never split between the two forms.
        const int u = saturated((cb[x / 2] << 3) - (128 << 3));
        const int v = saturated((cr[x / 2] << 3) - (128 << 3));
        // In video range luma 235 gives (1880 - 128) * 9539 >> 16 = 255, and luma 16 gives 0.
        const int y = highHalf(static_cast<std::int16_t>((luma[x] << 3) - k.yOffset), k.y);
        // Each product loses its low half before the sum, as in the vector form; adding first and
        // shifting once could differ by one.
        const int green = saturated(highHalf(u, k.uToGreen) + highHalf(v, k.vToGreen));
        std::uint8_t* pixel = out + 4 * x;
        pixel[0] = toByte(saturated(y + highHalf(u, k.uToBlue)));
        pixel[1] = toByte(saturated(y + green));
        pixel[2] = toByte(saturated(y + highHalf(v, k.vToRed)));
        pixel[3] = 255;
    }
}

void YCbCrToBGRA::convert(const std::uint8_t* const planes[3], const int strides[3], int width, int height,
                          std::uint8_t* destination, std::size_t bytesPerRow) const {
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* luma = planes[0] + static_cast<std::ptrdiff_t>(row) * strides[0];
        // Two rows share one chroma row. With a height of 5, row 4 reads chroma row 2, which is
        // why the chroma height rounds up.
        const std::uint8_t* cb = planes[1] + static_cast<std::ptrdiff_t>(row / 2) * strides[1];
        const std::uint8_t* cr = planes[2] + static_cast<std::ptrdiff_t>(row / 2) * strides[2];
        std::uint8_t* out = destination + static_cast<std::size_t>(row) * bytesPerRow;
        int x = 0;
#if defined(__x86_64__)
        // The check has to come first: convertRuns is built with AVX2 instructions, which a
        // processor without them cannot run.
        if (isFast()) x = convertRuns(luma, cb, cr, width, out, coefficients_);
#endif
        convertRow(luma, cb, cr, x, width, out);
    }
}

}  // namespace tolvane
