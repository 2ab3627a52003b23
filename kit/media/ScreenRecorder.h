#pragma once
// Records the pictures a device's mirror shows (a frame sink of its surface)
// into an H.264 movie, MPEG-4 or QuickTime.
//
//   auto recorder = std::make_shared<ScreenRecorder>(ScreenRecorder::defaultURL("iPhone", RecordingFormat::mp4),
//                                                    RecordingFormat::mp4);
//   surface->addFrameSink(recorder);
//   …
//   surface->removeFrameSink(recorder);
//   const auto movie = recorder->finish();
//
// The first picture fixes the movie's size (its sides made even) and starts
// its timeline; every later picture is placed at its arrival time on the
// host media clock, whole and centred with black bars when its shape
// differs. Handing a picture over never waits: one picture at a time is on
// its way to the recorder's queue, and pictures that arrive meanwhile, or
// less than 1/90 s after the last one written, are dropped.
//
// The movie is written under a hidden name beside its file
// (".<file name>.<number>.partial") and moved to the file's name only once
// it is complete, so a recording that fails never leaves half a movie under
// that name. While it records, that hidden file is a fragmented movie with
// every picture written so far in it, and the last one again each second
// the screen stands still, locked by the recorder: a process that is
// killed leaves it readable up to about a second before it ended. A recorder
// being made turns such files that nobody holds in its folder into movies
// under the names they stood for, and removes those without a picture.
// (The files are RecordingFiles'; the copies and the recovery MovieCopy's.)
//
// A write that fails once pictures are in that file (the disk is full, say)
// ends the writing but not the movie: the file is cut back to its last whole
// picture, the recorder tells of it at once, and finish() makes a movie of
// what was written, a plain one when there is room for the copy again, else
// the fragmented one as it stands. Killed before that, the file is what a
// killed recording leaves.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Lock.h"
#include "media/MirrorSurface.h"
#include "media/RecordingFiles.h"
#include "media/RecordingFormat.h"

namespace tolvane {

class DispatchQueue;

// Where a finished recording's movie ends.
enum class RecordingEnd {
    // At the finish: the last picture lasts until then, so that a still
    // screen lasts as long as it was recorded.
    now,
    // One picture's time after the last picture the device sent: for a
    // device that went, which is seen gone only a while after its last
    // picture, and whose screen nobody saw meanwhile.
    lastPicture,
};

class ScreenRecorder : public FrameSink {
public:
    // Where the first failure of a recording is told ("recording failed: "
    // and its description); the process log, for a recorder of the app.
    using FailureLog = std::function<void(std::string_view)>;
    // Told, once and on the recorder's queue, that the writing stopped
    // before finish() while the movie keeps what was written (see
    // cutShort()).
    using CutShortNotice = std::function<void(const std::string&)>;

    // Creates no file of its own until the first picture; meanwhile it
    // recovers what earlier recordings left in the file's folder
    // (recoverUnfinished), on a queue of its own.
    ScreenRecorder(std::filesystem::path url, RecordingFormat format, FailureLog logFailure = {},
                   CutShortNotice cutShortNotice = {});
    // Finishes the movie when finish() wasn't called, ignoring a failure.
    ~ScreenRecorder() override;
    ScreenRecorder(const ScreenRecorder&) = delete;
    ScreenRecorder& operator=(const ScreenRecorder&) = delete;

    const std::filesystem::path& url() const { return url_; }
    RecordingFormat format() const { return format_; }

    // Any thread; returns at once.
    void append(const MirrorFrame& frame) override;

    // Writes what is queued, ends the movie where `ending` says (by default
    // the last picture shows until now: a still screen lasts as long as it
    // was recorded) and closes it; answers its file: `url`, or the next
    // free name beside it when something else took that name meanwhile; a
    // movie cut short (cutShort()) ends where its writing stopped at the
    // latest. Throws TolvaneError when the movie couldn't be written or no
    // picture came; nothing is left behind then.
    std::filesystem::path finish(RecordingEnd ending = RecordingEnd::now);

    // Why the writing stopped before finish(), naming the disk and when,
    // when a write failed once pictures were in the movie: the movie ends
    // there. Nothing while it writes on, or when it never held a picture.
    std::optional<std::string> cutShort() const;

    // Pictures written into the movie so far.
    int framesEncoded() const;
    // Whether a picture is on its way to the movie.
    bool isWriting() const;

    // The average bit rate of a movie of this size: four bits per pixel
    // and second, at least 4,000,000.
    static std::int64_t averageBitRate(int width, int height);

    // A new file in the folder "Tolvane" of the user's Videos folder (made
    // when missing) named for the device and now, with the format's
    // extension.
    static std::filesystem::path defaultURL(const std::string& deviceName, RecordingFormat format);
    // The same in another folder and for another date.
    static std::filesystem::path defaultURL(const std::string& deviceName, RecordingFormat format,
                                            std::chrono::system_clock::time_point date,
                                            const std::filesystem::path& folder);

    // Turns the hidden files in `folder` that recordings left unfinished
    // (their process ended before it finished them; no live recorder holds
    // them) into movies under the names they stood for, or the next free
    // ones, and removes those that hold no picture; answers the movies made.
    // Files of recordings that still run, or of other users, are left alone.
    static std::vector<std::filesystem::path> recoverUnfinished(const std::filesystem::path& folder);

    // The length of a movie file in seconds, read by FFmpeg's demuxer;
    // nothing when the file can't be read as a movie.
    static std::optional<double> duration(const std::filesystem::path& file);

    // Throws, naming the disk, when the file system holding `folder` has no
    // room left for a recording (less than recordingLeastRoom free).
    static void checkRoom(const std::filesystem::path& folder);
    static constexpr std::uint64_t recordingLeastRoom = 1024 * 1024;

    // The file operations every recorder's movies go through: the system's,
    // unless a test puts in others (a disk that fills after so many bytes).
    using FileOperations = RecordingFileOperations;
    // Operations left empty are the system's. For tests.
    static void useFileOperations(FileOperations operations);

private:
    struct Writer;
    struct State;

    void write(const MirrorFrame& frame, double time);
    // The last picture again, now, when none came for about a second.
    void writeStillPicture();

    std::filesystem::path url_;
    RecordingFormat format_;
    mutable UnfairLock writingLock_;
    bool writing_ = false;
    std::unique_ptr<State> state_;             // touched only on the queue
    std::unique_ptr<DispatchQueue> recovery_;  // recovers what earlier recordings left in the folder
    std::unique_ptr<DispatchQueue> queue_;     // last: it goes first, running what it holds
};

}  // namespace tolvane
