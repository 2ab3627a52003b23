/*
 * Turns compressed H.264 or HEVC samples into BGRA pictures with FFmpeg, on two threads that run
 * side by side. A sample enters through decode, waits in the bounded VideoDecodeQueue, and drain
 * runs decodeNow for it on the decoding thread. Each outcome, picture or error, goes through
 * deliver to the output queue, where the picture is converted and the handler called. When the
 * output side lags, deliver blocks the decoding thread, so samples back up in the queue until it
 * drops them. Queued closures hold the session by shared pointer, so it lives until its last one
 * has run; invalidate makes those left do nothing.
 */
#include "media/VideoDecodeSession.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <map>
#include <tuple>

#include "foundation/DispatchQueue.h"
#include "media/FFmpegLibraries.h"
#include "media/YCbCrToBGRA.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace tolvane {

namespace {

// Decoded pictures waiting for their conversion; the decoding waits
// beyond this many, so a slow receiver never piles up whole pictures.
constexpr int pendingPictureLimit = 3;

// Samples whose pictures have not come out yet are remembered by serial
// number for their timestamps; a decoder holds back only a few, so older
// ones than this many are forgotten.
constexpr std::size_t pendingTimestampLimit = 64;

// The parameter is a copy of the pointer because avcodec_free_context takes its address to null
// it. The call also frees the extradata attached in openDecoder.
struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using CodecContextPointer = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

// FFmpeg's decoder for the format, opened from its decoder-configuration
// record; a bitstream error fails the opening and every later decode
// instead of being hidden.
std::pair<CodecContextPointer, int> openDecoder(const VideoFormatDescription& format) {
    FFmpegLibraries::initialise();
    const bool hevc = format.codec == VideoCodec::hevc;
    const AVCodec* codec = avcodec_find_decoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (!codec) return {nullptr, AVERROR_DECODER_NOT_FOUND};
    const auto record = format.sampleDescriptionAtoms.find(hevc ? "hvcC" : "avcC");
    // A format without its configuration record cannot be opened, as the parameter sets are handed
    // to the decoder only through it.
    if (record == format.sampleDescriptionAtoms.end()) return {nullptr, AVERROR(EINVAL)};
    CodecContextPointer context(avcodec_alloc_context3(codec));
    if (!context) return {nullptr, AVERROR(ENOMEM)};
    const auto& bytes = record->second;
    // The extradata must come from av_malloc's family, since the context owns and frees it. The
    // zeroed padding past the end is required because FFmpeg's bitstream readers may read beyond
    // the last byte; extradata_size counts only the real bytes.
    context->extradata = static_cast<std::uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!context->extradata) return {nullptr, AVERROR(ENOMEM)};
    std::memcpy(context->extradata, bytes.data(), bytes.size());
    context->extradata_size = static_cast<int>(bytes.size());
    // Each picture comes out as soon as it is decoded; threads share the
    // slices of one picture rather than holding several pictures back.
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context->thread_type = FF_THREAD_SLICE;
    // Zero lets FFmpeg choose the number of threads.
    context->thread_count = 0;
    context->err_recognition |= AV_EF_EXPLODE;
    // Its complaints about broken pictures reach the caller as errors; the
    // log is spared one line per damaged block.
    context->log_level_offset = AV_LOG_VERBOSE - AV_LOG_ERROR;
    // On failure the unique pointer frees the half-opened context with its extradata, and only the
    // error number goes back.
    if (const int result = avcodec_open2(context.get(), codec, nullptr); result < 0) return {nullptr, result};
    return {std::move(context), 0};
}

// Picks the swscale coefficient set for the matrix a picture names. A picture with an unspecified
// or unlisted matrix takes `fallback`, which convert fills with the session's default.
int swscaleMatrix(AVColorSpace space, int fallback) {
    switch (space) {
        case AVCOL_SPC_BT709: return SWS_CS_ITU709;
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M: return SWS_CS_ITU601;
        case AVCOL_SPC_FCC: return SWS_CS_FCC;
        case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
        default: return fallback;
    }
}

}  // namespace

// Needs no lock because its fields fall into two groups. decodeNow, on the decoding thread, uses
// the context, packet, frame, serials and timestamps; convert, on the output queue, uses the
// scaler, fast conversion, pool and defaults. The defaults are written in create, before any other
// thread can see the object. A new field must keep to one side or get its own guard.
struct VideoDecodeSession::Decoder {
    CodecContextPointer context;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;
    // width, height, source format, matrix, full range: what the scaler is set up for.
    std::tuple<int, int, int, int, int> scalerKey{0, 0, -1, -1, -1};
    // The vector conversion of 8-bit 4:2:0 pictures, and the matrix and
    // range it is set up for.
    std::optional<YCbCrToBGRA> fastConversion;
    std::pair<int, int> fastConversionKey{-1, -1};
    std::shared_ptr<PixelBufferPool> pool;
    bool fullRangeByDefault = false;
    int defaultMatrix = SWS_CS_ITU709;
    // Grows by one for each packet and is never reused, so the first entry of `timestamps` is the
    // oldest.
    std::int64_t nextSerial = 0;
    // The value is itself optional: a sample given without a timestamp is remembered as such,
    // which differs from a serial that is not in the map.
    std::map<std::int64_t, std::optional<double>> timestamps;

    // Each of these calls accepts null, so a decoder that create gives up halfway, or one that
    // never needed the scaler, is released the same way.
    ~Decoder() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        sws_freeContext(scaler);
    }

    // The timestamp of the sample the frame came from, forgetting those of
    // samples before it (their pictures are not coming any more).
    std::optional<double> timestampOf(const AVFrame& picture, std::optional<double> fallback) {
        // decodeNow stamps each packet with its serial as pts, so the picture's pts leads back to
        // its sample.
        const std::int64_t serial = picture.pts != AV_NOPTS_VALUE ? picture.pts : picture.best_effort_timestamp;
        const auto found = timestamps.find(serial);
        // A forgotten or unknown serial gets the timestamp of the sample being decoded now.
        if (found == timestamps.end()) return fallback;
        const auto stamp = found->second;
        // The erased range includes the found entry. With 4, 5 and 6 remembered, a picture of
        // serial 5 returns the stamp of 5 and leaves only 6.
        timestamps.erase(timestamps.begin(), std::next(found));
        return stamp;
    }

    // Null means the picture cannot be shown, and deliver turns it into an AVERROR_PATCHWELCOME
    // outcome. The size is checked on every picture because a stream may change it without a new
    // session.
    std::shared_ptr<const PixelBuffer> convert(const AVFrame& picture) {
        if (picture.width < 1 || picture.height < 1) return nullptr;
        if (!pool || pool->width() != picture.width || pool->height() != picture.height)
            pool = PixelBufferPool::make(picture.width, picture.height, pixelFormatBGRA);
        if (!pool) return nullptr;
        // What the picture says of its matrix and range wins; the session's defaults fill in only
        // where it is silent.
        const int matrix = swscaleMatrix(picture.colorspace, defaultMatrix);
        const int fullRange = picture.color_range == AVCOL_RANGE_JPEG    ? 1
                              : picture.color_range == AVCOL_RANGE_MPEG ? 0
                                                                        : (fullRangeByDefault ? 1 : 0);
        auto buffer = pool->take();
        if (!convertInto(picture, matrix, fullRange, *buffer)) return nullptr;
        // Clears whatever colour tags the taken buffer holds, so the picture leaves without
        // primaries or transfer function.
        buffer->colorPrimaries.reset();
        buffer->transferFunction.reset();
        return buffer;
    }

    // The picture into `buffer`, read straight from the decoder's frame.
    // 8-bit 4:2:0 pictures of an even height (the only ones a
    // 4:2:0 stream decodes to) take the vector conversion, which gives
    // the bytes the scaler gives them; the rest go through the scaler.
    bool convertInto(const AVFrame& picture, int matrix, int fullRange, PixelBuffer& buffer) {
        // Both formats have the same plane layout. The J variant differs only in implying full
        // range, and range is passed on separately.
        const bool planar420 = picture.format == AV_PIX_FMT_YUV420P || picture.format == AV_PIX_FMT_YUVJ420P;
        if (planar420 && picture.height % 2 == 0 && YCbCrToBGRA::isFast()) {
            // Set up again only when matrix or range changes. The size is not part of the key
            // because convert receives it with every picture.
            if (!fastConversion || fastConversionKey != std::pair(matrix, fullRange)) {
                fastConversion.emplace(sws_getCoefficients(matrix), fullRange != 0);
                fastConversionKey = {matrix, fullRange};
            }
            const std::uint8_t* const planes[] = {picture.data[0], picture.data[1], picture.data[2]};
            const int strides[] = {picture.linesize[0], picture.linesize[1], picture.linesize[2]};
            fastConversion->convert(planes, strides, picture.width, picture.height, buffer.bytes.data(),
                                    buffer.bytesPerRow);
            return true;
        }
        const auto key = std::tuple(picture.width, picture.height, picture.format, matrix, fullRange);
        // Only a new size or source format needs a new scaler. If just the matrix or range
        // differs, say 1920 x 1080 going from BT.709 to BT.601, the scaler stays and only its
        // colour details are set again below.
        if (!scaler || std::get<0>(key) != std::get<0>(scalerKey) || std::get<1>(key) != std::get<1>(scalerKey) ||
            std::get<2>(key) != std::get<2>(scalerKey)) {
            sws_freeContext(scaler);
            scaler = sws_getContext(picture.width, picture.height, static_cast<AVPixelFormat>(picture.format),
                                    picture.width, picture.height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr,
                                    nullptr);
            // Forgetting the key here forces the colour setup below for the new scaler, and leaves
            // no stale key behind when making it failed.
            scalerKey = {0, 0, -1, -1, -1};
            if (!scaler) return false;
        }
        if (key != scalerKey) {
            // The 1 asks for full-range output. Brightness 0 with contrast and saturation of 1 <<
            // 16, which is 1.0 in 16.16 fixed point, leaves the picture otherwise unchanged.
            sws_setColorspaceDetails(scaler, sws_getCoefficients(matrix), fullRange,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
            scalerKey = key;
        }
        // BGRA is packed into one plane, so the other three entries stay empty.
        std::uint8_t* destination[] = {buffer.bytes.data(), nullptr, nullptr, nullptr};
        const int stride[] = {static_cast<int>(buffer.bytesPerRow), 0, 0, 0};
        // sws_scale returns the number of rows written; a negative error or a short count fails
        // the conversion.
        return sws_scale(scaler, picture.data, picture.linesize, 0, picture.height, destination, stride) ==
               picture.height;
    }
};

// The limit is at least 1: with 0 the queue would count as full even when empty, and every sample
// but a key frame would be dropped.
VideoDecodeQueue::VideoDecodeQueue(std::string label, std::size_t limit)
    : limit_(std::max<std::size_t>(limit, 1)), thread_(std::make_unique<DispatchQueue>(std::move(label))) {}

VideoDecodeQueue::~VideoDecodeQueue() {
    {
        std::lock_guard guard(mutex_);
        // Emptied before the thread is let go, so that drain stops after its current item instead
        // of working through the backlog.
        items_.clear();
    }
    thread_.reset();
}

// With a limit of 16 and 16 waiting, a seventeenth that is no key frame empties the queue, leaves
// one drop notice in it and starts the wait for a key frame. If the seventeenth is a key frame, it
// replaces the 16 and decoding goes on from it, with no notice.
void VideoDecodeQueue::push(Item item) {
    std::function<void()> report;
    {
        std::lock_guard guard(mutex_);
        // Dropped without a word, as the drop that began the wait has already queued its notice.
        if (awaitingKeyFrame_ && !item.keyFrame) return;
        if (items_.size() >= limit_) {
            // The samples waiting and, unless it is a key frame, this one
            // go; the decoder picks up again at the next key frame.
            items_.clear();
            if (!item.keyFrame) {
                awaitingKeyFrame_ = true;
                // The notice takes a decode item's place, so it runs on the decoding thread, after
                // the sample being decoded there and in order with other outcomes.
                if (item.dropped) items_.push_back({std::move(item.dropped), {}, false});
                if (!draining_ && !items_.empty()) {
                    draining_ = true;
                    thread_->async([this] { drain(); });
                }
                return;
            }
        }
        // Reached by a key frame, which ends the wait, or by a sample that came while there was
        // none.
        awaitingKeyFrame_ = false;
        items_.push_back(std::move(item));
        // A running or scheduled drain will find the item itself. The flag keeps at most one drain
        // at a time.
        if (draining_) return;
        draining_ = true;
    }
    thread_->async([this] { drain(); });
}

void VideoDecodeQueue::drain() {
    for (;;) {
        Item item;
        {
            std::lock_guard guard(mutex_);
            if (items_.empty()) {
                // Cleared under the same lock that saw the queue empty. Otherwise a push in
                // between could see the flag still set, schedule nothing and leave its item
                // stranded.
                draining_ = false;
                return;
            }
            item = std::move(items_.front());
            items_.pop_front();
        }
        // Runs without the lock, so push never waits for a decode. The item dies at the end of the
        // round, releasing its hold on the session.
        item.decode();
    }
}

VideoDecodeSession::Made VideoDecodeSession::create(const VideoFormatDescription& format, std::uint32_t pixelFormat,
                                                    VideoDecodeQueue& queue, DispatchQueue& outputQueue) {
    auto [context, status] = openDecoder(format);
    if (!context) return {nullptr, status};
    auto decoder = std::make_unique<Decoder>();
    decoder->context = std::move(context);
    decoder->packet = av_packet_alloc();
    decoder->frame = av_frame_alloc();
    if (!decoder->packet || !decoder->frame) return {nullptr, AVERROR(ENOMEM)};
    decoder->fullRangeByDefault = isFullRangeVideoFormat(pixelFormat);
    const auto matrix = format.colour.find(ColourExtension::yCbCrMatrix);
    // Only the BT.601 tag changes the default; any other tag, or none, keeps BT.709.
    if (matrix != format.colour.end() && matrix->second == yCbCrMatrixITU_R_601_4)
        decoder->defaultMatrix = SWS_CS_ITU601;
    // The constructor is private, so std::make_shared could not reach it.
    return {std::shared_ptr<VideoDecodeSession>(new VideoDecodeSession(std::move(decoder), queue, outputQueue)), 0};
}

VideoDecodeSession::VideoDecodeSession(std::unique_ptr<Decoder> decoder, VideoDecodeQueue& queue,
                                       DispatchQueue& outputQueue)
    : decoder_(std::move(decoder)), queue_(queue), outputQueue_(outputQueue) {}

VideoDecodeSession::~VideoDecodeSession() = default;

int VideoDecodeSession::decode(std::vector<std::uint8_t> sample, std::optional<double> timestamp, bool keyFrame,
                               OutputHandler handler) {
    // An early refusal only: the session may still end while the sample waits, so decodeNow checks
    // again. Zero means queued, and later failures reach the handler.
    if (invalidated_) return AVERROR(EINVAL);
    auto self = shared_from_this();
    // Copies the handler, so it must be built before the next statement moves the handler away.
    auto dropped = [self, timestamp, handler] { self->deliver(AVERROR(ENOBUFS), nullptr, timestamp, handler); };
    queue_.push({[self, sample = std::move(sample), timestamp, handler = std::move(handler)] {
                     self->decodeNow(sample, timestamp, handler);
                 },
                 std::move(dropped), keyFrame});
    return 0;
}

void VideoDecodeSession::invalidate() {
    std::lock_guard guard(outputMutex_);
    // Set under the mutex although it is atomic: otherwise deliver could test its condition, miss
    // the notification and sleep on.
    invalidated_ = true;
    outputTaken_.notify_all();
}

void VideoDecodeSession::deliver(int status, AVFrame* frame, std::optional<double> timestamp,
                                 const OutputHandler& handler) {
    // Takes the frame over first, so that it is freed on every path, including the return for an
    // ended session.
    std::shared_ptr<AVFrame> picture(frame, [](AVFrame* owned) { av_frame_free(&owned); });
    {
        std::unique_lock lock(outputMutex_);
        // With three outcomes pending the fourth waits here and holds up the decoding thread. An
        // ended session must pass, or destroying the queue would wait forever.
        outputTaken_.wait(lock, [&] { return invalidated_ || outputsPending_ < pendingPictureLimit; });
        if (invalidated_) return;
        ++outputsPending_;
    }
    outputQueue_.async([self = shared_from_this(), status, picture, timestamp, handler] {
        // An ended session skips the handler but still gives its place back below.
        if (!self->invalidated_) {
            if (!picture)
                handler(status, nullptr, timestamp);
            else if (auto converted = self->decoder_->convert(*picture))
                handler(0, std::move(converted), timestamp);
            else
                handler(AVERROR_PATCHWELCOME, nullptr, timestamp);
        }
        // Counted down only after the handler returns, so a slow handler holds its place too.
        std::lock_guard guard(self->outputMutex_);
        --self->outputsPending_;
        self->outputTaken_.notify_all();
    });
}

// Damaged data, a dropped sample or an unconvertible picture are not listed: after those the same
// session can go on.
bool VideoDecodeSession::isUnusable(int status) {
    return status == AVERROR(ENOMEM) || status == AVERROR(EINVAL) || status == AVERROR_BUG ||
           status == AVERROR_BUG2 || status == AVERROR_EXTERNAL;
}

void VideoDecodeSession::decodeNow(const std::vector<std::uint8_t>& sample, std::optional<double> timestamp,
                                   const OutputHandler& handler) {
    if (invalidated_) return;
    Decoder& d = *decoder_;
    av_packet_unref(d.packet);
    if (const int result = av_new_packet(d.packet, static_cast<int>(sample.size())); result < 0)
        return deliver(result, nullptr, timestamp, handler);
    std::memcpy(d.packet->data, sample.data(), sample.size());
    const std::int64_t serial = d.nextSerial++;
    // The serial stands in for the time, since the real timestamp is a double and may be absent.
    d.packet->pts = d.packet->dts = serial;
    d.timestamps.emplace(serial, timestamp);
    while (d.timestamps.size() > pendingTimestampLimit) d.timestamps.erase(d.timestamps.begin());
    if (const int result = avcodec_send_packet(d.context.get(), d.packet); result < 0) {
        // No picture will come of this sample, so its entry goes.
        d.timestamps.erase(serial);
        return deliver(result, nullptr, timestamp, handler);
    }
    // One sample may yield no picture, one or several. Reading until EAGAIN empties the decoder,
    // so it can take the next packet.
    while (!invalidated_) {
        const int result = avcodec_receive_frame(d.context.get(), d.frame);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
        if (result < 0) return deliver(result, nullptr, timestamp, handler);
        // Read before the frame is unreferenced or moved, as both wipe its pts.
        const auto stamp = d.timestampOf(*d.frame, timestamp);
        // A picture drawn over damage or missing references is not shown.
        if (d.frame->decode_error_flags != 0 || (d.frame->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
            av_frame_unref(d.frame);
            deliver(AVERROR_INVALIDDATA, nullptr, stamp, handler);
            continue;
        }
        // The picture is converted on the output queue while the next one
        // decodes here.
        AVFrame* picture = av_frame_alloc();
        if (!picture) {
            av_frame_unref(d.frame);
            deliver(AVERROR(ENOMEM), nullptr, stamp, handler);
            continue;
        }
        // Moves the references without copying pixels and leaves d.frame blank for the next
        // receive. deliver then owns `picture`.
        av_frame_move_ref(picture, d.frame);
        deliver(0, picture, stamp, handler);
    }
}

// Opens a decoder just for this question and decodes nothing: the pixel format is the one set on
// opening from the configuration record. If it is still unknown there is no descriptor and the
// answer is no.
bool VideoDecodeSession::opensWith444Pictures(const VideoFormatDescription& format) {
    const auto [context, status] = openDecoder(format);
    if (!context || status != 0) return false;
    const AVPixFmtDescriptor* pixels = av_pix_fmt_desc_get(context->pix_fmt);
    // RGB is ruled out because it has no subsampling either, and the component count rules out
    // grey. Zero shifts mean full-size chroma; 4:2:0 has 1 and 1, 4:2:2 has 1 and 0.
    return pixels && !(pixels->flags & AV_PIX_FMT_FLAG_RGB) && pixels->nb_components >= 3 &&
           pixels->log2_chroma_w == 0 && pixels->log2_chroma_h == 0;
}

}  // namespace tolvane
