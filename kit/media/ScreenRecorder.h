#pragma once
// Records the pictures a mirror shows into an H.264 movie (MP4, or
// QuickTime by the file's extension). Pictures are handed over without
// waiting: a thread of the recorder's own converts and encodes them, and
// when it falls behind only the newest waiting picture is kept, so a slow
// encoder drops frames rather than holding the mirror's buffers or memory.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "media/MirrorSurface.h"

namespace tolvane {

enum class RecordingFormat { mp4, mov };

class ScreenRecorder {
public:
    // Opens nothing until the first picture arrives.
    explicit ScreenRecorder(std::filesystem::path file);
    // Finishes the movie when finish() wasn't called, ignoring failures.
    ~ScreenRecorder();
    ScreenRecorder(const ScreenRecorder&) = delete;
    ScreenRecorder& operator=(const ScreenRecorder&) = delete;

    const std::filesystem::path& file() const { return file_; }

    // A picture shown `seconds` after some fixed moment (the same for every
    // call). Never blocks on the encoder; pictures after finish() are dropped.
    void append(MirrorFrame frame, double seconds);

    // Encodes what is waiting, shows the last picture until `seconds` (a
    // still screen lasts as long as it was recorded), and writes the movie.
    // Answers the movie's length in seconds. Throws TolvaneError when the
    // movie couldn't be written, or when no picture ever arrived.
    double finish(double seconds);

    // Pictures encoded so far.
    int framesEncoded() const;

    // The movie's file in the folder "Tolvane" of the user's Videos folder
    // (made when missing): the saved-media name of the device and `date`,
    // with " 2", " 3", … added until the name is free.
    static std::filesystem::path defaultURL(const std::string& deviceName, RecordingFormat format,
                                            std::chrono::system_clock::time_point date);
    static std::filesystem::path defaultURL(const std::string& deviceName, RecordingFormat format,
                                            std::chrono::system_clock::time_point date,
                                            const std::filesystem::path& folder);

    // The length of a movie file in seconds, read by FFmpeg's demuxer;
    // nothing when the file can't be read as a movie.
    static std::optional<double> duration(const std::filesystem::path& file);

private:
    struct Encoder;
    struct Pending {
        MirrorFrame frame;
        double seconds = 0;
    };

    void run();

    std::filesystem::path file_;
    std::unique_ptr<Encoder> encoder_;  // used only on the thread, then by finish() after joining it
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Pending> pending_;
    bool finishing_ = false;
    bool finished_ = false;
    int encoded_ = 0;
    std::thread thread_;
};

}  // namespace tolvane
