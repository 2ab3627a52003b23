#pragma once
// The colour conversion of decoded video pictures: 8-bit 4:2:0 Y'CbCr in
// three planes (luma, then Cb and Cr at half its width and height) to BGRA
// with opaque alpha. It does the fixed-point arithmetic of libswscale's x86
// conversion for these formats, so a picture comes out byte for byte as the
// scaler gives it, but on 32 pixels a step where the processor has AVX2,
// in about a third of the scaler's time: at 60 pictures a second the
// conversion is a fifth of what decoding a picture costs, and it is paid
// for every picture of every mirror.
//
//   if (YCbCrToBGRA::isFast()) YCbCrToBGRA(sws_getCoefficients(SWS_CS_ITU709), false).convert(...);
#include <cstddef>
#include <cstdint>

namespace tolvane {

class YCbCrToBGRA {
public:
    // `inverseMatrix` as libswscale's tables give it (the Cr-to-red,
    // Cb-to-blue, Cb-to-green and Cr-to-green factors, 16.16 fixed point);
    // `fullRange` for samples of 0 to 255, else video range (16 to 235).
    YCbCrToBGRA(const int inverseMatrix[4], bool fullRange);

    // Whether this processor takes the vector path; without it the scaler's
    // own vector code is faster than this class's plain one.
    static bool isFast();

    // The picture of `width` x `height` pixels into `destination`, rows
    // `bytesPerRow` apart (at least 4 * width). The chroma planes hold
    // (width + 1) / 2 samples a row and (height + 1) / 2 rows.
    void convert(const std::uint8_t* const planes[3], const int strides[3], int width, int height,
                 std::uint8_t* destination, std::size_t bytesPerRow) const;

    // Whole numbers for the arithmetic: luma offset (in eighths) and the
    // factors in 3.13 fixed point.
    struct Coefficients {
        std::int16_t yOffset, y, vToRed, uToBlue, uToGreen, vToGreen;
    };
    const Coefficients& coefficients() const { return coefficients_; }

private:
    void convertRow(const std::uint8_t* luma, const std::uint8_t* cb, const std::uint8_t* cr, int from, int width,
                    std::uint8_t* out) const;

    Coefficients coefficients_;
};

}  // namespace tolvane
