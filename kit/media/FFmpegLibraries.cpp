/*
 * Sends FFmpeg's log messages to one replaceable receiver, and fixes BT.709 as the colour
 * description of codecs and scalers. Once initialise() has installed the callback, FFmpeg calls it
 * on the logging thread, where the message is formatted, stripped of its line break and passed to
 * the receiver stored last. The lock covers just the stored receiver.
 */
#include "media/FFmpegLibraries.h"

#include <cstdarg>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace tolvane::FFmpegLibraries {

namespace {

std::mutex ffmpegReceiverLock;
// Allocated once and not deleted, so a thread that still logs while the process exits finds a live
// object.
std::function<void(std::string_view)>& ffmpegReceiverSlot() {
    static auto* receiver = new std::function<void(std::string_view)>;
    return *receiver;
}

void ffmpegLibrariesLine(void* context, int level, const char* format, va_list arguments) {
    if (level > av_log_get_level()) return;
    // Whether the next piece starts a line, and so gets its "[codec @ …]"
    // prefix, as FFmpeg's own printer keeps it.
    thread_local int printPrefix = 1;
    char line[1024];
    av_log_format_line2(context, level, format, arguments, line, sizeof line, &printPrefix);
    std::string_view text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (text.empty()) return;
    // Copied under the lock and called outside it: a receiver that logs or sets another receiver
    // would otherwise deadlock.
    std::function<void(std::string_view)> receiver;
    {
        std::lock_guard guard(ffmpegReceiverLock);
        receiver = ffmpegReceiverSlot();
    }
    if (receiver) receiver(text);
}

}  // namespace

void initialise() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_ERROR);
        av_log_set_callback(ffmpegLibrariesLine);
    });
}

void setErrorReceiver(std::function<void(std::string_view)> receiver) {
    std::lock_guard guard(ffmpegReceiverLock);
    ffmpegReceiverSlot() = std::move(receiver);
}

void describeAsBT709(AVCodecContext& codec) {
    codec.color_primaries = AVCOL_PRI_BT709;
    codec.color_trc = AVCOL_TRC_BT709;
    codec.colorspace = AVCOL_SPC_BT709;
    codec.color_range = AVCOL_RANGE_MPEG;
}

bool convertToBT709(SwsContext& scaler) {
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // Source range 1 is full, destination range 0 is video; brightness stays 0, and 1 << 16 is 1.0
    // in 16.16 fixed point for contrast and saturation.
    return sws_setColorspaceDetails(&scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16) >= 0;
}

}  // namespace tolvane::FFmpegLibraries
