#include "media/ScreenRecorder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "foundation/Clock.h"
#include "foundation/DispatchQueue.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"
#include "foundation/TolvaneError.h"
#include "media/FFmpegLibraries.h"
#include "media/MovieCopy.h"
#include "media/RecordingFiles.h"
#include "media/SavedMedia.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace tolvane {

namespace {

constexpr int recorderTimescale = MovieCopy::timescale;
constexpr AVRational recorderTimeBase{1, recorderTimescale};
// A picture closer than this to the last one written is dropped.
constexpr double recorderMinimumGap = 1.0 / 90;
// At the end, the last picture is written again when it stood longer than this.
constexpr double recorderStillLongerThan = 0.05;
// While the screen stands still the last picture is written again this
// often, so that a recording whose process is killed keeps all but about
// this much of what it recorded: the movie on the disk holds what its last
// fragment reaches, and a fragment comes only with a picture.
constexpr auto recorderStillRepeat = std::chrono::seconds(1);
// The encoder's rate control spreads the bit rate over the pictures a
// mirror shows in a second.
constexpr int recorderNominalRate = MovieCopy::nominalRate;
// The most threads one recording encodes on: other devices' mirrors and
// recordings need cores too.
constexpr unsigned recorderMaxThreads = 4;

std::string recorderErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The picture size a frame brings: the image's, the crop's or the buffer's.
std::pair<double, double> recorderSourceSize(const MirrorFrame& frame) {
    if (const auto* image = std::get_if<std::shared_ptr<const RGBAImage>>(&frame.picture))
        return *image ? std::pair<double, double>((*image)->width, (*image)->height) : std::pair<double, double>(0, 0);
    const auto& shown = std::get<MirrorFrame::Buffer>(frame.picture);
    if (shown.crop) return {shown.crop->size.width, shown.crop->size.height};
    if (!shown.buffer) return {0, 0};
    return {shown.buffer->width, shown.buffer->height};
}

// A whole number of pixels with its lowest bit cleared.
int recorderEvenSide(double side) {
    if (!(side >= 0)) return 0;
    return static_cast<int>(std::min(side, 1e9)) & ~1;
}

TolvaneError recorderError(const char* text) { return TolvaneError::localized(LocalizedString(text)); }

}  // namespace

// The movie being written: FFmpeg's encoder and muxer, writing into a hidden
// file beside the movie's name. That file is a fragmented movie, one
// fragment a picture, each on the disk as soon as it is encoded, so that
// the pictures written so far can be read back whenever the process ends;
// finished, it is copied into a plain movie, which takes the movie's name.
// A write that fails once a picture is in the file cuts it short: the file
// is cut back to its last whole fragment and kept, so that it stays the
// movie of every picture written before.
struct ScreenRecorder::Writer {
    enum class Status { writing, cutShort, failed, completed };

    Writer(std::filesystem::path url, int width, int height) : url(std::move(url)), width(width), height(height) {}
    ~Writer() {
        close();
        partial.remove();
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    std::filesystem::path url;
    int width, height;
    FileOperations files = RecordingFiles::operations();
    RecordingFiles::PartialFile partial;  // the file being written
    RecordingFiles::MovieOutput output;   // the muxer's way into it
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    SwsContext* scaler = nullptr;
    std::array<int, 4> scalerSizes{};  // source and scaled sides the scaler was set up for
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    bool headerWritten = false;
    std::int64_t lastPts = -1;
    int written = 0;  // pictures in the file
    std::int64_t wholeEnd = 0;  // where the last whole fragment ends in the file
    Status status = Status::writing;
    std::optional<TolvaneError> error;
    // When cut short: where (1/600 s) the picture that couldn't be written
    // began, when it was one, and what happened, for a person.
    std::optional<std::int64_t> cutAt;
    std::optional<std::string> cutShortReason;

    void fail(const std::string& what, int code) {
        status = Status::failed;
        if (!error)
            error = TolvaneError("The movie " + url.string() + " couldn't be written: " + what + " (" +
                                 recorderErrorText(code) + ")");
    }

    // A write into the file failed: with pictures in it, the file is cut
    // back to where its last whole fragment ends and kept, and what the
    // muxer still holds is dropped; without, the movie failed.
    void writeFailed(const std::string& what, int code, std::optional<std::int64_t> at) {
        if (written == 0) return fail(what, code);
        RecordingFiles::closeMovieOutput(format, false);
        headerWritten = false;
        if (!partial.cutBack(wholeEnd)) return fail(what, code);
        status = Status::cutShort;
        cutAt = at;
        const double seconds =
            static_cast<double>(std::max<std::int64_t>(0, at.value_or(lastPts))) / recorderTimescale;
        const auto disk = RecordingFiles::diskOf(url.parent_path()).string();
        const std::string why =
            code == AVERROR(ENOSPC) || code == AVERROR(EDQUOT)
                ? "the disk " + disk + " is full"
                : "the disk " + disk + " refused a write (" + recorderErrorText(code) + ")";
        cutShortReason = fmt::format(
            "The recording stopped {:.1f} s in: {}. The movie keeps the {} picture{} "
            "written until then.",
            seconds, why, written, written == 1 ? "" : "s");
    }

    // The file's length now that everything the muxer wrote is in it.
    void noteWholeEnd() {
        const off_t at = ::lseek(partial.lock, 0, SEEK_CUR);
        if (at >= 0) wholeEnd = at;
    }

    bool start(RecordingFormat type) {
        FFmpegLibraries::initialise();
        if (const int made = RecordingFiles::makePartialFile(url, partial); made != 0)
            return fail("the file couldn't be created", AVERROR(made)), false;
        int result =
            avformat_alloc_output_context2(&format, nullptr, std::string(fileType(type)).c_str(), nullptr);
        if (result < 0 || !format) return fail("no movie writer", result), false;
        const AVCodec* h264 = avcodec_find_encoder(AV_CODEC_ID_H264);
        if (!h264) return fail("no H.264 encoder", AVERROR_ENCODER_NOT_FOUND), false;
        stream = avformat_new_stream(format, nullptr);
        codec = avcodec_alloc_context3(h264);
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (!stream || !codec || !frame || !packet) return fail("out of memory", AVERROR(ENOMEM)), false;
        codec->width = width;
        codec->height = height;
        codec->pix_fmt = AV_PIX_FMT_YUV420P;
        codec->time_base = recorderTimeBase;
        codec->framerate = AVRational{recorderNominalRate, 1};
        codec->bit_rate = averageBitRate(width, height);
        if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        FFmpegLibraries::describeAsBT709(*codec);
        // Fast enough to keep up with a phone's full-size picture on a few
        // cores; and every picture comes out as it goes in, not a dozen
        // pictures later: a mirror sends pictures only when its screen
        // changes, so pictures held back could be most of a recording.
        av_opt_set(codec->priv_data, "preset", "veryfast", 0);
        av_opt_set(codec->priv_data, "tune", "zerolatency", 0);
        codec->thread_count =
            static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, recorderMaxThreads));
        if ((result = avcodec_open2(codec, h264, nullptr)) < 0) return fail("the encoder didn't start", result), false;
        if ((result = avcodec_parameters_from_context(stream->codecpar, codec)) < 0)
            return fail("the stream couldn't be described", result), false;
        stream->time_base = recorderTimeBase;
        frame->format = codec->pix_fmt;
        frame->width = width;
        frame->height = height;
        if ((result = av_frame_get_buffer(frame, 0)) < 0) return fail("out of memory", result), false;
        output = RecordingFiles::MovieOutput{partial.lock, files.write};
        if ((result = RecordingFiles::openMovieOutput(format, &output)) < 0)
            return fail("the file couldn't be opened", result), false;
        AVDictionary* options = nullptr;
        // The header describes the stream; the fragments that follow hold
        // the pictures, written when told.
        av_dict_set(&options, "movflags", "frag_custom+empty_moov", 0);
        av_dict_set_int(&options, "video_track_timescale", recorderTimescale, 0);
        result = avformat_write_header(format, &options);
        av_dict_free(&options);
        if (result < 0) return fail("the movie's header couldn't be written", result), false;
        headerWritten = true;
        avio_flush(format->pb);
        if (format->pb->error < 0) return fail("the movie's header couldn't be written", format->pb->error), false;
        noteWholeEnd();
        return true;
    }

    // Writes each picture the encoder has ready as a fragment of its own and
    // hands it to the disk. How long a picture lasts is known only when the
    // next one comes: its fragment says one tick, and the next fragment,
    // marked as not following on from it, says where it starts itself.
    void drain() {
        int result = 0;
        while ((result = avcodec_receive_packet(codec, packet)) >= 0) {
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            packet->duration = 1;
            result = av_write_frame(format, packet);
            av_packet_unref(packet);
            if (result >= 0) result = av_write_frame(format, nullptr);
            if (result >= 0) {
                avio_flush(format->pb);
                result = format->pb->error;
            }
            if (result < 0) return writeFailed("a picture couldn't be written", result, lastPts);
            noteWholeEnd();
            ++written;
            av_opt_set(format->priv_data, "movflags", "+frag_discont", 0);
        }
        if (result != AVERROR(EAGAIN) && result != AVERROR_EOF) fail("the encoder failed", result);
    }

    // The picture scaled to fit the movie, centred over black, at `pts`
    // (1/600 s; kept after the last one).
    bool append(const RGBAImage& picture, std::int64_t pts) {
        if (status != Status::writing) return false;
        const double scale = std::min(double(width) / picture.width, double(height) / picture.height);
        // 4:2:0 pictures have even sides and start on even rows and columns.
        const int scaledWidth = std::clamp(static_cast<int>(std::lround(picture.width * scale)) & ~1, 2, width);
        const int scaledHeight = std::clamp(static_cast<int>(std::lround(picture.height * scale)) & ~1, 2, height);
        const int left = ((width - scaledWidth) / 2) & ~1;
        const int top = ((height - scaledHeight) / 2) & ~1;
        int result = av_frame_make_writable(frame);
        if (result < 0) return fail("out of memory", result), false;
        if (scaledWidth != width || scaledHeight != height) {
            const ptrdiff_t lines[4] = {frame->linesize[0], frame->linesize[1], frame->linesize[2], 0};
            av_image_fill_black(frame->data, lines, codec->pix_fmt, AVCOL_RANGE_MPEG, width, height);
        }
        // The cached scaler keeps its colour details while the sizes stay.
        const std::array<int, 4> sizes{picture.width, picture.height, scaledWidth, scaledHeight};
        const bool sameSizes = scaler && scalerSizes == sizes;
        scaler = sws_getCachedContext(scaler, picture.width, picture.height, AV_PIX_FMT_RGBA, scaledWidth,
                                      scaledHeight, codec->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler || (!sameSizes && !FFmpegLibraries::convertToBT709(*scaler)))
            return fail("the picture couldn't be converted", AVERROR(EINVAL)), false;
        scalerSizes = sizes;
        const std::uint8_t* source[] = {picture.pixels.data()};
        const int stride[] = {static_cast<int>(picture.bytesPerRow())};
        std::uint8_t* target[] = {frame->data[0] + top * frame->linesize[0] + left,
                                  frame->data[1] + top / 2 * frame->linesize[1] + left / 2,
                                  frame->data[2] + top / 2 * frame->linesize[2] + left / 2};
        sws_scale(scaler, source, stride, 0, picture.height, target, frame->linesize);
        frame->pts = std::max(pts, lastPts + 1);
        if ((result = avcodec_send_frame(codec, frame)) < 0)
            return fail("the encoder refused a picture", result), false;
        lastPts = frame->pts;
        drain();
        return status == Status::writing;
    }

    // Writes what the encoder holds and closes the fragmented movie.
    bool end() {
        if (status != Status::writing) return false;
        int result = avcodec_send_frame(codec, nullptr);
        if (result < 0) return fail("the encoder couldn't be flushed", result), false;
        drain();
        if (status != Status::writing) return false;
        if ((result = av_write_trailer(format)) < 0)
            return writeFailed("the movie couldn't be finished", result, std::nullopt), false;
        headerWritten = false;
        if ((result = RecordingFiles::closeMovieOutput(format, true)) < 0)
            return writeFailed("the file couldn't be closed", result, std::nullopt), false;
        status = Status::completed;
        return true;
    }

    // Copies the finished movie into a plain one that ends at `endPts`
    // (the pictures written after it left out) and moves that to its name, or to the next free one when something else
    // took that name meanwhile: nothing there is replaced. When no plain
    // copy can be made beside it (the disk has no room for a second one,
    // say), the fragmented movie, whole as it is, takes the name.
    std::filesystem::path place(RecordingFormat type, std::int64_t endPts) {
        RecordingFiles::PartialFile copy;
        if (RecordingFiles::makePartialFile(url, copy) == 0) {
            const auto copied = MovieCopy::copy(partial.path, copy.lock, type, endPts, files.write);
            if (copied.writeError == 0 && copied.pictures + copied.leftOut == written) {
                // The copy goes by a partial file's name until it is in
                // place, and the fragmented one goes first: a process that
                // ends in between leaves one movie to recover, not two.
                partial.remove();
                auto placed = RecordingFiles::placeMovie(copy, url);
                if (placed.empty()) fail("the movie couldn't be moved to its name", AVERROR(errno));
                return placed;
            }
            copy.remove();
        }
        auto placed = RecordingFiles::placeMovie(partial, url);
        if (placed.empty()) fail("the movie couldn't be moved to its name", AVERROR(errno));
        return placed;
    }

    void close() {
        if (format && headerWritten) av_write_trailer(format);
        headerWritten = false;
        RecordingFiles::closeMovieOutput(format, true);
        avformat_free_context(format);
        format = nullptr;
        avcodec_free_context(&codec);
        av_frame_free(&frame);
        av_packet_free(&packet);
        sws_freeContext(scaler);
        scaler = nullptr;
    }
};

struct ScreenRecorder::State {
    FailureLog logFailure;
    CutShortNotice cutShortNotice;
    std::optional<std::string> cutShort;  // why the writing stopped early, once it did
    std::unique_ptr<Writer> writer;
    std::optional<double> start;                    // media time of the movie's zero
    double lastTime = 0;                            // arrival of the last picture written
    double lastArrival = 0;                         // arrival of the last picture the device sent
    std::shared_ptr<const RGBAImage> lastPicture;  // the last picture written
    bool finished = false;
    DispatchWorkItem stillRepeat;  // writes the last picture again while the screen stands still
    std::optional<TolvaneError> failure;  // the first one
    std::atomic<int> encoded{0};

    // Keeps the first failure and tells the log of it.
    void record(std::optional<TolvaneError> error) {
        if (failure) return;
        failure = error ? std::move(*error) : recorderError("The movie couldn't be written.");
        if (logFailure) logFailure("recording failed: " + failure->localizedMessage());
    }

    std::optional<TolvaneError> writerError() const {
        return writer ? writer->error : std::nullopt;
    }

    // The writer stopped: cut short, which is told once, or failed.
    void writerStopped() {
        if (!writer || writer->status != Writer::Status::cutShort) return record(writerError());
        if (cutShort) return;
        cutShort = writer->cutShortReason;
        if (logFailure) logFailure("recording stopped: " + cutShort.value_or(""));
        if (cutShortNotice) cutShortNotice(cutShort.value_or(""));
    }
};

ScreenRecorder::ScreenRecorder(std::filesystem::path url, RecordingFormat format, FailureLog logFailure,
                               CutShortNotice cutShortNotice)
    : url_(std::move(url)),
      format_(format),
      state_(std::make_unique<State>()),
      recovery_(std::make_unique<DispatchQueue>("tolvane.recovery")),
      queue_(std::make_unique<DispatchQueue>("tolvane.recorder")) {
    state_->logFailure = std::move(logFailure);
    state_->cutShortNotice = std::move(cutShortNotice);
    // Beside the recording, not before it: a long movie takes a while to copy.
    recovery_->async([folder = url_.parent_path()] { recoverUnfinished(folder); });
}

ScreenRecorder::~ScreenRecorder() {
    bool finished = true;
    queue_->sync([&] { finished = state_->finished; });
    if (finished) return;
    try {
        finish();
    } catch (const std::exception&) {
        // Nobody is left to tell, and nothing was left behind.
    }
}

void ScreenRecorder::append(const MirrorFrame& frame) {
    const double time = hostMediaTime();
    const bool taken = writingLock_.around([&] {
        if (writing_) return false;
        writing_ = true;
        return true;
    });
    if (!taken) return;
    queue_->async([this, frame, time] {
        try {
            write(frame, time);
        } catch (const std::exception& error) {
            state_->record(TolvaneError(std::string("The movie couldn't be written: ") + error.what()));
        }
        writingLock_.around([&] { writing_ = false; });
    });
}

void ScreenRecorder::write(const MirrorFrame& frame, double time) {
    State& s = *state_;
    if (s.finished) return;
    if (s.start && time - s.lastTime < recorderMinimumGap) return;
    if (!s.writer) {
        const auto [sourceWidth, sourceHeight] = recorderSourceSize(frame);
        const int width = recorderEvenSide(sourceWidth), height = recorderEvenSide(sourceHeight);
        // A movie needs a picture; a sliver of one waits for a real one.
        if (width < 2 || height < 2) return;
        auto writer = std::make_unique<Writer>(url_, width, height);
        if (!writer->start(format_)) {
            s.record(writer->error);
            s.finished = true;
            return;
        }
        s.writer = std::move(writer);
        // The timeline starts with the first picture's arrival: the encoder
        // takes a while to start, and its first picture belongs at zero.
        s.start = time;
        s.stillRepeat = queue_->repeating(recorderStillRepeat, [this] { writeStillPicture(); });
    }
    if (s.writer->status != Writer::Status::writing) return s.writerStopped();
    const auto picture = frame.croppedImage();
    if (!picture || !picture->isValid()) return;
    const auto pts = static_cast<std::int64_t>(std::llround((time - *s.start) * recorderTimescale));
    if (!s.writer->append(*picture, pts)) return s.writerStopped();
    s.lastTime = time;
    s.lastArrival = time;
    s.lastPicture = picture;
    ++s.encoded;
}

void ScreenRecorder::writeStillPicture() {
    State& s = *state_;
    if (s.finished || !s.writer || !s.start || !s.lastPicture || s.writer->status != Writer::Status::writing) return;
    const double now = hostMediaTime();
    // A picture came meanwhile: its fragment is recent enough.
    if (now - s.lastTime < std::chrono::duration<double>(recorderStillRepeat).count() / 2) return;
    const auto pts = static_cast<std::int64_t>(std::llround((now - *s.start) * recorderTimescale));
    if (!s.writer->append(*s.lastPicture, pts)) return s.writerStopped();
    s.lastTime = now;
}

std::filesystem::path ScreenRecorder::finish(RecordingEnd ending) {
    const double now = hostMediaTime();
    std::optional<std::filesystem::path> movie;
    std::optional<TolvaneError> failure;
    queue_->sync([&] {
        State& s = *state_;
        s.finished = true;
        if (s.stillRepeat.valid()) s.stillRepeat.cancel();
        const auto keeps = [&] {
            return s.writer && (s.writer->status == Writer::Status::writing ||
                                s.writer->status == Writer::Status::cutShort);
        };
        if (s.start && keeps()) {
            const bool untilNow = ending == RecordingEnd::now;
            const double end = (untilNow ? std::max(s.lastTime, now) : s.lastArrival) - *s.start;
            auto endPts = static_cast<std::int64_t>(std::llround(end * recorderTimescale));
            // The last picture that came lasts one picture's time; what the
            // still screen wrote again after it goes.
            if (!untilNow) endPts += recorderTimescale / recorderNominalRate;
            if (s.writer->status == Writer::Status::writing) {
                // The last picture again where the recording ends, so that a
                // still screen lasts until now.
                if (untilNow && s.lastPicture && now - s.lastTime > recorderStillLongerThan)
                    s.writer->append(*s.lastPicture, endPts);
                s.writer->end();
            }
            if (s.writer->status == Writer::Status::cutShort) {
                if (!s.cutShort) s.cutShort = s.writer->cutShortReason;
                endPts = std::min(endPts, s.writer->cutAt.value_or(endPts));
            }
            if (keeps() || s.writer->status == Writer::Status::completed) {
                auto placed = s.writer->place(format_, endPts);
                if (!placed.empty()) movie = std::move(placed);
            }
            if (!movie) failure = s.writerError().value_or(recorderError("The movie couldn't be written."));
        } else if (s.failure) {
            failure = s.failure;
        } else {
            failure = s.writerError().value_or(recorderError("No picture came from the device while recording."));
        }
        s.writer.reset();  // removes what is left of an unfinished movie
    });
    if (failure) throw *failure;
    return *movie;
}

std::optional<std::string> ScreenRecorder::cutShort() const {
    std::optional<std::string> reason;
    queue_->sync([&] { reason = state_->cutShort; });
    return reason;
}

int ScreenRecorder::framesEncoded() const { return state_->encoded.load(); }

bool ScreenRecorder::isWriting() const {
    return writingLock_.around([&] { return writing_; });
}

std::int64_t ScreenRecorder::averageBitRate(int width, int height) {
    return std::max<std::int64_t>(std::int64_t(width) * height * 4, 4'000'000);
}

std::filesystem::path ScreenRecorder::defaultURL(const std::string& deviceName, RecordingFormat format) {
    // Videos/Tolvane is the app's own folder: the user's alone. A folder it
    // can't make is told by the recording's own start.
    try {
        makeAppsOwnFolderIn(paths::recordings());
    } catch (const NotTheUsersFolder& foreign) {
        throw TolvaneError(fmt::format("Couldn't record in {}: {} {}, so Tolvane records nothing there. Remove it "
                                       "(as its owner or root), then start the recording again.",
                                       paths::recordings().string(), foreign.folder.string(), foreign.why));
    } catch (const std::system_error&) {
    }
    return defaultURL(deviceName, format, Clock::shared()->now(), paths::recordings());
}

std::filesystem::path ScreenRecorder::defaultURL(const std::string& deviceName, RecordingFormat format,
                                                 std::chrono::system_clock::time_point date,
                                                 const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return SavedMedia::uniqueURL(folder, SavedMedia::name(deviceName, date), std::string(fileExtension(format)));
}

std::vector<std::filesystem::path> ScreenRecorder::recoverUnfinished(const std::filesystem::path& folder) {
    return MovieCopy::recoverUnfinished(folder);
}

void ScreenRecorder::checkRoom(const std::filesystem::path& folder) {
    const auto available = RecordingFiles::operations().available(folder);
    if (!available || *available >= recordingLeastRoom) return;
    throw TolvaneError("The disk " + RecordingFiles::diskOf(folder).string() + " is full (" +
                       std::to_string(*available / 1000) + " KB free), so a recording into " +
                       folder.string() +
                       " can't be written. Free some room on it, then start the recording again.");
}

void ScreenRecorder::useFileOperations(FileOperations operations) {
    RecordingFiles::useOperations(std::move(operations));
}

std::optional<double> ScreenRecorder::duration(const std::filesystem::path& file) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    std::optional<double> seconds;
    if (avformat_find_stream_info(format, nullptr) >= 0 && format->duration != AV_NOPTS_VALUE)
        seconds = static_cast<double>(format->duration) / AV_TIME_BASE;
    avformat_close_input(&format);
    return seconds;
}

}  // namespace tolvane
