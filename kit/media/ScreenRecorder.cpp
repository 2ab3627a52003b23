#include "media/ScreenRecorder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

#include <fmt/format.h>

#include "foundation/Clock.h"
#include "foundation/DispatchQueue.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Paths.h"
#include "foundation/TolvaneError.h"
#include "media/FFmpegLibraries.h"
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

// Presentation times are counted in 1/600 s, in the encoder and in the movie.
constexpr int recorderTimescale = 600;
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
// Mirrors show about this many pictures a second; the encoder's rate
// control spreads the bit rate over them.
constexpr int recorderNominalRate = 60;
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

// The file operations recorders use, as a test may have set them.
struct RecorderFiles {
    std::mutex lock;
    ScreenRecorder::FileOperations operations;
};

RecorderFiles& recorderFiles() {
    static RecorderFiles files;
    return files;
}

ScreenRecorder::FileOperations recorderFileOperations() {
    auto& files = recorderFiles();
    std::lock_guard guard(files.lock);
    auto operations = files.operations;
    if (!operations.write)
        operations.write = [](int fd, const void* bytes, std::size_t size) {
            return static_cast<long>(::write(fd, bytes, size));
        };
    if (!operations.available)
        operations.available = [](const std::filesystem::path& folder) -> std::optional<std::uint64_t> {
            struct statvfs info {};
            if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
            return std::uint64_t(info.f_bavail) * info.f_frsize;
        };
    return operations;
}

// The disk a path is on, as a person finds it: the folder its file system
// is mounted on (the path's nearest existing folder up from it that still
// belongs to that file system).
std::filesystem::path diskOf(const std::filesystem::path& path) {
    std::error_code error;
    auto at = std::filesystem::absolute(path, error);
    if (error) return path;
    struct stat info {};
    while (::stat(at.c_str(), &info) != 0) {
        if (at == at.parent_path()) return path;
        at = at.parent_path();
    }
    for (auto up = at.parent_path(); up != at; up = at.parent_path()) {
        struct stat upper {};
        if (::stat(up.c_str(), &upper) != 0 || upper.st_dev != info.st_dev) break;
        at = up;
    }
    return at;
}

// An FFmpeg output over a descriptor its caller holds, written through the
// recorders' file operations.
struct MovieOutput {
    int fd = -1;
    std::function<long(int, const void*, std::size_t)> write;
};

int movieOutputWrite(void* opaque, std::uint8_t* bytes, int size) {
    auto& output = *static_cast<MovieOutput*>(opaque);
    for (int done = 0; done < size;) {
        const long wrote = output.write(output.fd, bytes + done, static_cast<std::size_t>(size - done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return AVERROR(errno);
        if (wrote == 0) return AVERROR(EIO);
        done += static_cast<int>(wrote);
    }
    return size;
}

std::int64_t movieOutputSeek(void* opaque, std::int64_t offset, int whence) {
    const auto& output = *static_cast<MovieOutput*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat info {};
        return ::fstat(output.fd, &info) == 0 ? info.st_size : AVERROR(errno);
    }
    const off_t at = ::lseek(output.fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

int openMovieOutput(AVFormatContext* format, MovieOutput* output) {
    constexpr int bufferSize = 64 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
    if (!buffer) return AVERROR(ENOMEM);
    format->pb =
        avio_alloc_context(buffer, bufferSize, 1, output, nullptr, movieOutputWrite, movieOutputSeek);
    if (!format->pb) {
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    return 0;
}

// Lets go of the output, writing what it holds first when `flush`; the
// first write error it met, or 0.
int closeMovieOutput(AVFormatContext* format, bool flush) {
    if (!format || !format->pb) return 0;
    if (flush) avio_flush(format->pb);
    const int error = format->pb->error;
    av_freep(&format->pb->buffer);
    avio_context_free(&format->pb);
    return std::min(error, 0);
}

// A hidden file beside a movie ("." + the movie's file name + "." + a
// number + ".partial"), held with an exclusive lock on a descriptor of its
// own for as long as it is being written or finished. The lock goes with
// the process that held it, however that ends: a partial file nobody holds
// is what a process left that ended before finishing its movie.
struct PartialFile {
    std::filesystem::path path;  // empty once it took a movie's name or was removed
    int lock = -1;

    PartialFile() = default;
    ~PartialFile() { release(); }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // Removed while still held, so that nobody takes it up in between.
    void remove() {
        if (!path.empty()) ::unlink(path.c_str());
        path.clear();
        release();
    }
    void release() {
        if (lock >= 0) ::close(lock);
        lock = -1;
    }
};

constexpr std::string_view partialSuffix = ".partial";

// The format a movie's file name names by its extension, in any case.
std::optional<RecordingFormat> recordingFormatOf(const std::filesystem::path& movie) {
    if (movie.stem().empty()) return std::nullopt;
    std::string extension = movie.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return fromRawValue<RecordingFormat>(extension);
}

// Whether the descriptor's file still goes by `path`: a sweep that took it
// up before its writer locked it may have removed it.
bool stillNamed(int fd, const std::filesystem::path& path) {
    struct stat opened {}, named {};
    return ::fstat(fd, &opened) == 0 && opened.st_nlink > 0 && ::lstat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Makes a new, empty partial file for `movie`, of the mode a new file gets
// (the umask applies), locked; 0, or the error that kept it from being made.
int makePartialFile(const std::filesystem::path& movie, PartialFile& made) {
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = movie.parent_path() / ("." + movie.filename().string() + "." + std::to_string(entropy()) +
                                                std::string(partialSuffix));
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return errno;
        }
        // A sweep that opened it first keeps it (and removes it, empty as it
        // is): another name then.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && stillNamed(fd, candidate)) {
            made.path = std::move(candidate);
            made.lock = fd;
            return 0;
        }
        ::close(fd);
    }
    return EEXIST;
}

// The movie's file name a partial file's name stands for, when it is one
// a recorder makes: nothing for any other file.
std::optional<std::string> movieNameOfPartial(const std::string& name) {
    if (name.size() <= 1 + partialSuffix.size() || name[0] != '.' ||
        name.compare(name.size() - partialSuffix.size(), partialSuffix.size(), partialSuffix) != 0)
        return std::nullopt;
    const std::string inner = name.substr(1, name.size() - 1 - partialSuffix.size());
    const auto dot = inner.rfind('.');
    if (dot == std::string::npos || dot + 1 == inner.size() ||
        inner.find_first_not_of("0123456789", dot + 1) != std::string::npos)
        return std::nullopt;
    std::string movie = inner.substr(0, dot);
    if (!recordingFormatOf(movie)) return std::nullopt;
    return movie;
}

// Moves a finished movie from its partial file to `url`, or to the next
// free name beside it when something else has that name: nothing there is
// replaced. The movie's file, or empty with errno telling why.
std::filesystem::path placeMovie(PartialFile& partial, const std::filesystem::path& url) {
    auto target = url;
    for (int attempt = 0; attempt < 100; ++attempt) {
        int result = ::renameat2(AT_FDCWD, partial.path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // File systems without the flag: a link is made only where the name is free.
            result = ::link(partial.path.c_str(), target.c_str());
            if (result == 0) ::unlink(partial.path.c_str());
        }
        if (result == 0) {
            partial.path.clear();
            partial.release();
            return target;
        }
        if (errno != EEXIST) return {};
        auto extension = url.extension().string();
        if (!extension.empty()) extension.erase(0, 1);
        target = SavedMedia::uniqueURL(url.parent_path(), url.stem().string(), extension);
    }
    return {};
}

// What copying a movie came to: the pictures written, and the failure that
// stopped the writing (0: none).
struct CopiedMovie {
    int pictures = 0;
    int writeError = 0;
};

// Copies the pictures of the movie in `from` that can be read whole, in
// order, into a plain movie of `type` written into `to` (an empty file's
// descriptor, through the file operations `write`), each
// picture lasting until the next one starts and the last one until `end`
// (in 1/600 s) or, without it, one picture's time at the nominal rate. A
// movie cut off in the middle of a picture keeps what came before it.
// The copy's movie, begun at its first picture: its one stream like the
// source's, and its header written to `out`. An FFmpeg error when it can't.
int startCopy(AVFormatContext*& output, AVStream*& target, const AVStream& source, RecordingFormat type,
              MovieOutput& out) {
    int result = avformat_alloc_output_context2(&output, nullptr, std::string(fileType(type)).c_str(), nullptr);
    if (result < 0 || !output) return result < 0 ? result : AVERROR(ENOMEM);
    target = avformat_new_stream(output, nullptr);
    if (!target) return AVERROR(ENOMEM);
    if ((result = avcodec_parameters_copy(target->codecpar, source.codecpar)) < 0) return result;
    target->codecpar->codec_tag = 0;
    target->time_base = recorderTimeBase;
    if ((result = openMovieOutput(output, &out)) < 0) return result;
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "video_track_timescale", recorderTimescale, 0);
    result = avformat_write_header(output, &options);
    av_dict_free(&options);
    return result;
}

CopiedMovie copyMovie(const std::filesystem::path& from, int to, RecordingFormat type,
                      std::optional<std::int64_t> end,
                      std::function<long(int, const void*, std::size_t)> write) {
    CopiedMovie copied;
    MovieOutput out{to, std::move(write)};
    AVFormatContext* input = nullptr;
    AVFormatContext* output = nullptr;
    AVPacket* read = av_packet_alloc();
    AVPacket* held = av_packet_alloc();
    bool holding = false, headerWritten = false;
    // A fragment says when it starts; its last picture's length in the
    // fragmented movie is only a placeholder.
    AVDictionary* inputOptions = nullptr;
    av_dict_set(&inputOptions, "use_tfdt", "1", 0);
    const int opened = avformat_open_input(&input, from.c_str(), nullptr, &inputOptions);
    av_dict_free(&inputOptions);
    const auto cleanUp = [&] {
        if (output && headerWritten) av_write_trailer(output);
        closeMovieOutput(output, true);
        avformat_free_context(output);
        avformat_close_input(&input);
        av_packet_free(&read);
        av_packet_free(&held);
    };
    if (opened < 0 || !read || !held) {
        if (!read || !held) copied.writeError = AVERROR(ENOMEM);
        cleanUp();
        return copied;
    }
    AVStream* source = nullptr;
    for (unsigned i = 0; i < input->nb_streams && !source; ++i)
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) source = input->streams[i];
    AVStream* target = nullptr;
    const auto writePacket = [&](AVPacket* packet) {
        if (!output) {
            if (const int result = startCopy(output, target, *source, type, out); result < 0)
                return copied.writeError = result, false;
            headerWritten = true;
        }
        av_packet_rescale_ts(packet, source->time_base, target->time_base);
        packet->stream_index = target->index;
        packet->pos = -1;
        const int result = av_write_frame(output, packet);
        av_packet_unref(packet);
        if (result < 0) return copied.writeError = result, false;
        ++copied.pictures;
        return true;
    };
    bool writing = source != nullptr;
    while (writing && av_read_frame(input, read) >= 0) {
        // Half a picture, cut off where a process ended, is no picture.
        if (read->stream_index != source->index || read->size <= 0 || (read->flags & AV_PKT_FLAG_CORRUPT) ||
            read->dts == AV_NOPTS_VALUE || (holding && read->dts <= held->dts)) {
            av_packet_unref(read);
            continue;
        }
        if (holding) {
            held->duration = read->dts - held->dts;
            writing = writePacket(held);
        }
        av_packet_move_ref(held, read);
        holding = true;
    }
    if (writing && holding) {
        if (end)
            held->duration =
                std::max<std::int64_t>(0, av_rescale_q(*end, recorderTimeBase, source->time_base) - held->pts);
        else
            held->duration = av_rescale_q(1, AVRational{1, recorderNominalRate}, source->time_base);
        writing = writePacket(held);
    }
    if (writing && headerWritten) {
        headerWritten = false;
        int result = av_write_trailer(output);
        const int closed = closeMovieOutput(output, true);
        if (result >= 0) result = closed;
        if (result < 0) copied.writeError = result;
    }
    cleanUp();
    return copied;
}

// Turns a partial file that no process holds into a movie under the name it
// stood for (the next free one when that is taken) if a picture can be read
// from it, and removes it; leaves it when it is held (its recording goes
// on), isn't a file of this user's, or the movie couldn't be written.
std::optional<std::filesystem::path> recoverPartialFile(const std::filesystem::path& file,
                                                        const std::string& movieName) {
    PartialFile partial;
    partial.lock = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (partial.lock < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(partial.lock, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return std::nullopt;
    if (::flock(partial.lock, LOCK_EX | LOCK_NB) != 0 || !stillNamed(partial.lock, file)) return std::nullopt;
    partial.path = file;
    const auto movie = file.parent_path() / movieName;
    PartialFile copy;
    if (makePartialFile(movie, copy) != 0) return std::nullopt;
    const auto copied = copyMovie(file, copy.lock, recordingFormatOf(movie).value_or(defaultRecordingFormat),
                                  std::nullopt, recorderFileOperations().write);
    if (copied.writeError != 0) {
        copy.remove();
        return std::nullopt;
    }
    if (copied.pictures == 0) {
        copy.remove();
        partial.remove();
        return std::nullopt;
    }
    // The copy is whole: the partial file goes first, so that a process
    // that ends in between leaves one movie to recover, not two.
    partial.remove();
    auto placed = placeMovie(copy, movie);
    if (placed.empty()) return std::nullopt;
    return placed;
}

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
    FileOperations files = recorderFileOperations();
    PartialFile partial;  // the file being written
    MovieOutput output;   // the muxer's way into it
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
        closeMovieOutput(format, false);
        headerWritten = false;
        if (::ftruncate(partial.lock, wholeEnd) != 0) return fail(what, code);
        status = Status::cutShort;
        cutAt = at;
        const double seconds =
            static_cast<double>(std::max<std::int64_t>(0, at.value_or(lastPts))) / recorderTimescale;
        const auto disk = diskOf(url.parent_path()).string();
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
        if (const int made = makePartialFile(url, partial); made != 0)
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
        output = MovieOutput{partial.lock, files.write};
        if ((result = openMovieOutput(format, &output)) < 0)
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
        if ((result = closeMovieOutput(format, true)) < 0)
            return writeFailed("the file couldn't be closed", result, std::nullopt), false;
        status = Status::completed;
        return true;
    }

    // Copies the finished movie into a plain one that ends at `endPts` and
    // moves that to its name, or to the next free one when something else
    // took that name meanwhile: nothing there is replaced. When no plain
    // copy can be made beside it (the disk has no room for a second one,
    // say), the fragmented movie, whole as it is, takes the name.
    std::filesystem::path place(RecordingFormat type, std::int64_t endPts) {
        PartialFile copy;
        if (makePartialFile(url, copy) == 0) {
            const auto copied = copyMovie(partial.path, copy.lock, type, endPts, files.write);
            if (copied.writeError == 0 && copied.pictures == written) {
                // The copy goes by a partial file's name until it is in
                // place, and the fragmented one goes first: a process that
                // ends in between leaves one movie to recover, not two.
                partial.remove();
                auto placed = placeMovie(copy, url);
                if (placed.empty()) fail("the movie couldn't be moved to its name", AVERROR(errno));
                return placed;
            }
            copy.remove();
        }
        auto placed = placeMovie(partial, url);
        if (placed.empty()) fail("the movie couldn't be moved to its name", AVERROR(errno));
        return placed;
    }

    void close() {
        if (format && headerWritten) av_write_trailer(format);
        headerWritten = false;
        closeMovieOutput(format, true);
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

std::filesystem::path ScreenRecorder::finish() {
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
            const double end = std::max(s.lastTime, now) - *s.start;
            auto endPts = static_cast<std::int64_t>(std::llround(end * recorderTimescale));
            if (s.writer->status == Writer::Status::writing) {
                // The last picture again where the recording ends, so that a
                // still screen lasts until now.
                if (s.lastPicture && now - s.lastTime > recorderStillLongerThan)
                    s.writer->append(*s.lastPicture, endPts);
                s.writer->end();
            }
            if (s.writer->status == Writer::Status::cutShort) {
                if (!s.cutShort) s.cutShort = s.writer->cutShortReason;
                endPts = s.writer->cutAt.value_or(endPts);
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
    std::vector<std::pair<std::filesystem::path, std::string>> partials;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder.empty() ? "." : folder, error), end;
         !error && entry != end; entry.increment(error))
        if (auto movie = movieNameOfPartial(entry->path().filename().string()))
            partials.emplace_back(entry->path(), std::move(*movie));
    std::vector<std::filesystem::path> movies;
    if (partials.empty()) return movies;
    FFmpegLibraries::initialise();
    for (const auto& [file, movie] : partials)
        if (auto recovered = recoverPartialFile(file, movie)) movies.push_back(std::move(*recovered));
    return movies;
}

void ScreenRecorder::checkRoom(const std::filesystem::path& folder) {
    const auto available = recorderFileOperations().available(folder);
    if (!available || *available >= recordingLeastRoom) return;
    throw TolvaneError("The disk " + diskOf(folder).string() + " is full (" +
                       std::to_string(*available / 1000) + " KB free), so a recording into " +
                       folder.string() +
                       " can't be written. Free some room on it, then start the recording again.");
}

void ScreenRecorder::useFileOperations(FileOperations operations) {
    auto& files = recorderFiles();
    std::lock_guard guard(files.lock);
    files.operations = std::move(operations);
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
