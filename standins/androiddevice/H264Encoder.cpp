/*
 * Fixes the mirror's encoding settings once, at construction, and hands each picture with its own
 * size to the shared encoder.
 */
#include "H264Encoder.h"

#include "PhoneScreen.h"

namespace tolvane::androiddevice {

namespace {

screens::VideoEncoder::Options mirrorOptions(int width, int height, int bitRate) {
    screens::VideoEncoder::Options options;
    options.codec = screens::VideoEncoder::Codec::H264;
    options.width = width;
    options.height = height;
    options.bitRate = bitRate;
    // With the parameter sets kept apart, the caller sends configuration() itself, before the
    // first packet of each new encoder.
    options.globalHeader = true;
    options.baseline = true;
    return options;
}

}  // namespace

H264Encoder::H264Encoder(int width, int height, int bitRate) : encoder_(mirrorOptions(width, height, bitRate)) {}

std::vector<EncodedPacket> H264Encoder::encode(const ScreenPicture& picture, std::int64_t microseconds, bool key) {
    return encoder_.encode(picture.width, picture.height, picture.pixels, microseconds, key);
}

}  // namespace tolvane::androiddevice
