/*
 * Copies the video packets of one movie into a plain movie without decoding them, and uses that to
 * recover partial files. A packet is held back until the next one arrives, because its duration is
 * the distance between their decoding times; the last gets its duration after the loop. The output
 * is begun by the first packet written. Recovery locks a partial file, copies it into a new
 * partial file, removes the old one and then gives the new one the movie's name.
 */
#include "media/MovieCopy.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "media/FFmpegLibraries.h"
#include "media/RecordingFiles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

namespace tolvane::MovieCopy {

namespace {

constexpr AVRational copyTimeBase{1, timescale};

// One copy of a movie: the source read packet by packet, each picture held
// until the next one tells how long it lasts.
class Copier {
public:
    Copier(int to, RecordingFormat type, std::function<long(int, const void*, std::size_t)> write)
        : type_(type), out_{to, std::move(write)} {}
    // Also the way out after a failed write: a movie whose header was written still gets its
    // trailer here. The trailer needs the output open, so it comes before closing, and the context
    // is freed last.
    ~Copier() {
        if (output_ && headerWritten_) av_write_trailer(output_);
        RecordingFiles::closeMovieOutput(output_, true);
        avformat_free_context(output_);
        avformat_close_input(&input_);
        av_packet_free(&read_);
        av_packet_free(&held_);
    }
    Copier(const Copier&) = delete;
    Copier& operator=(const Copier&) = delete;

    CopiedMovie run(const std::filesystem::path& from, std::optional<std::int64_t> end) {
        if (!open(from)) return copied_;
        bool writing = source_ != nullptr;
        // The end arrives in 1/600 s but is compared with packet times, so it is converted to the
        // source's units once.
        const auto endAt = end && source_ ? std::optional(av_rescale_q(*end, copyTimeBase, source_->time_base))
                                          : std::nullopt;
        // A read error ends the loop just as the end of the file does and isn't reported as a
        // write error, so what was read before it is kept.
        while (writing && av_read_frame(input_, read_) >= 0) {
            // Half a picture, cut off where a process ended, is no picture.
            if (read_->stream_index != source_->index || read_->size <= 0 || (read_->flags & AV_PKT_FLAG_CORRUPT) ||
                read_->dts == AV_NOPTS_VALUE || (holding_ && read_->dts <= held_->dts)) {
                av_packet_unref(read_);
                continue;
            }
            // Reading goes on past the end so that every later picture is counted. With an end of
            // 600 in 1/600 s units, a packet at 600 is kept and one at 610 is left out.
            if (endAt && read_->dts > *endAt) {
                ++copied_.leftOut;
                av_packet_unref(read_);
                continue;
            }
            if (holding_) {
                // With 0 held and 10 just read in 1/600 s units, the held picture lasts 10, which
                // is 1/60 s.
                held_->duration = read_->dts - held_->dts;
                writing = writePacket(held_);
            }
            // The holder is empty by now, since writePacket gives up its packet even on failure;
            // moving into a full one would leak its data.
            av_packet_move_ref(held_, read_);
            holding_ = true;
        }
        if (writing && holding_) {
            // With an end of 600, a last picture at 590 lasts 10 and one at 600 lasts 0. Without
            // an end, 1/60 s becomes 10 units of 1/600 s.
            if (endAt)
                held_->duration = std::max<std::int64_t>(0, *endAt - held_->pts);
            else
                held_->duration = av_rescale_q(1, AVRational{1, nominalRate}, source_->time_base);
            writing = writePacket(held_);
        }
        if (writing && headerWritten_) {
            // Cleared first so that the destructor doesn't write a second trailer.
            headerWritten_ = false;
            int result = av_write_trailer(output_);
            const int closed = RecordingFiles::closeMovieOutput(output_, true);
            // The trailer's error outranks the one from closing; either makes the copy count as
            // failed, even with all its pictures written.
            if (result >= 0) result = closed;
            if (result < 0) copied_.writeError = result;
        }
        return copied_;
    }

private:
    // The source opened and its video stream found; false when it can't be.
    bool open(const std::filesystem::path& from) {
        read_ = av_packet_alloc();
        held_ = av_packet_alloc();
        // A fragment says when it starts; its last picture's length in the
        // fragmented movie is only a placeholder.
        AVDictionary* inputOptions = nullptr;
        av_dict_set(&inputOptions, "use_tfdt", "1", 0);
        const int opened = avformat_open_input(&input_, from.c_str(), nullptr, &inputOptions);
        av_dict_free(&inputOptions);
        if (opened < 0 || !read_ || !held_) {
            if (!read_ || !held_) copied_.writeError = AVERROR(ENOMEM);
            return false;
        }
        // Takes the first video stream. Without one this still succeeds with a null source, and
        // run() then copies nothing.
        for (unsigned i = 0; i < input_->nb_streams && !source_; ++i)
            if (input_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) source_ = input_->streams[i];
        return true;
    }

    // The copy's movie, begun at its first picture: its one stream like the
    // source's, and its header written. An FFmpeg error when it can't.
    int start() {
        int result = avformat_alloc_output_context2(&output_, nullptr, std::string(fileType(type_)).c_str(), nullptr);
        if (result < 0 || !output_) return result < 0 ? result : AVERROR(ENOMEM);
        target_ = avformat_new_stream(output_, nullptr);
        if (!target_) return AVERROR(ENOMEM);
        if ((result = avcodec_parameters_copy(target_->codecpar, source_->codecpar)) < 0) return result;
        // The tag belongs to the source's container; zero lets the muxer choose one that fits the
        // output format.
        target_->codecpar->codec_tag = 0;
        target_->time_base = copyTimeBase;
        if ((result = RecordingFiles::openMovieOutput(output_, &out_)) < 0) return result;
        AVDictionary* options = nullptr;
        // Keeps the track counting in 1/600 s; otherwise the muxer may choose a finer scale of its
        // own.
        av_dict_set_int(&options, "video_track_timescale", timescale, 0);
        result = avformat_write_header(output_, &options);
        av_dict_free(&options);
        return result;
    }

    // The packet is given up whether or not it could be written: the next
    // one read is moved into the same holder.
    bool writePacket(AVPacket* packet) {
        int result = 0;
        // Begun only when there is a packet to write, so a source without pictures leaves the
        // target file untouched.
        if (!output_) {
            result = start();
            headerWritten_ = result >= 0;
        }
        if (result >= 0) {
            // Uses the target's time base as it stands after the header, which may have changed
            // it. From 1/90000 s to 1/600 s, a duration of 1500 becomes 10.
            av_packet_rescale_ts(packet, source_->time_base, target_->time_base);
            packet->stream_index = target_->index;
            // The byte position referred to the source file and means nothing in the copy.
            packet->pos = -1;
            result = av_write_frame(output_, packet);
        }
        av_packet_unref(packet);
        if (result < 0) return copied_.writeError = result, false;
        ++copied_.pictures;
        return true;
    }

    RecordingFormat type_;
    RecordingFiles::MovieOutput out_;
    CopiedMovie copied_;
    AVFormatContext* input_ = nullptr;
    AVFormatContext* output_ = nullptr;
    // Both streams belong to their format contexts and are freed with them.
    AVStream* source_ = nullptr;
    AVStream* target_ = nullptr;
    AVPacket* read_ = nullptr;
    AVPacket* held_ = nullptr;
    bool holding_ = false;
    // True while a trailer is still owed.
    bool headerWritten_ = false;
};

}  // namespace

CopiedMovie copy(const std::filesystem::path& from, int to, RecordingFormat type, std::optional<std::int64_t> end,
                 std::function<long(int, const void*, std::size_t)> write) {
    return Copier(to, type, std::move(write)).run(from, end);
}

std::optional<std::filesystem::path> recoverPartialFile(const std::filesystem::path& file,
                                                        const std::string& movieName) {
    RecordingFiles::PartialFile partial;
    // The flags refuse a symbolic link as the last path component and keep the open from waiting
    // on a pipe. The checks below use the descriptor, so they concern the very file that gets
    // locked.
    partial.lock = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (partial.lock < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(partial.lock, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return std::nullopt;
    // Doesn't wait: a lock held elsewhere means the recording goes on. The name is checked after
    // locking, as the file may have been renamed or removed between the open and the lock.
    if (::flock(partial.lock, LOCK_EX | LOCK_NB) != 0 || !RecordingFiles::stillNamed(partial.lock, file))
        return std::nullopt;
    partial.path = file;
    const auto movie = file.parent_path() / movieName;
    RecordingFiles::PartialFile made;
    if (RecordingFiles::makePartialFile(movie, made) != 0) return std::nullopt;
    const auto copied = copy(file, made.lock, RecordingFiles::formatOf(movie).value_or(defaultRecordingFormat),
                             std::nullopt, RecordingFiles::operations().write);
    // The partial file stays, so a later recovery can try again.
    if (copied.writeError != 0) {
        made.remove();
        return std::nullopt;
    }
    // A source that couldn't be opened also arrives here, with no pictures and no write error, and
    // is removed like an empty one.
    if (copied.pictures == 0) {
        made.remove();
        partial.remove();
        return std::nullopt;
    }
    // The copy is whole: the partial file goes first, so that a process
    // that ends in between leaves one movie to recover, not two.
    partial.remove();
    auto placed = RecordingFiles::placeMovie(made, movie);
    if (placed.empty()) return std::nullopt;
    return placed;
}

std::vector<std::filesystem::path> recoverUnfinished(const std::filesystem::path& folder) {
    std::vector<std::pair<std::filesystem::path, std::string>> partials;
    // The names are gathered before any recovery, because recovering adds and removes files in the
    // folder being listed.
    std::error_code error;
    // An empty path means the current directory. A listing error ends the search, but the files
    // found by then are still recovered.
    for (std::filesystem::directory_iterator entry(folder.empty() ? "." : folder, error), end;
         !error && entry != end; entry.increment(error))
        if (auto movie = RecordingFiles::movieNameOfPartial(entry->path().filename().string()))
            partials.emplace_back(entry->path(), std::move(*movie));
    std::vector<std::filesystem::path> movies;
    if (partials.empty()) return movies;
    FFmpegLibraries::initialise();
    for (const auto& [file, movie] : partials)
        if (auto recovered = recoverPartialFile(file, movie)) movies.push_back(std::move(*recovered));
    return movies;
}

}  // namespace tolvane::MovieCopy
