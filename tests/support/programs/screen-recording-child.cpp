// Records a screen that changes every 20 ms on the real clock into the movie
// its first argument names, as the app does, and writes "pictures <n>" on
// a line of its own to standard output each time the recorder has written
// one more. It records until it is killed, or, given a count as its second
// argument, until that many pictures are written: then, the screen still
// for a third of a second, it finishes the movie and writes "movie <file>"
// and "seconds <least> <most>", the least and the most the time from the
// first picture to the finish can have been. Given "still" instead, it
// shows one picture and then a still screen until it is killed, writing
// "still <seconds>" every tenth of a second, the time since that picture
// was written. Exits 1 when a picture isn't written within a minute or the
// movie can't be finished, 64 for wrong arguments.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "media/MirrorSurface.h"
#include "media/RecordingFormat.h"
#include "media/ScreenRecorder.h"

using namespace tolvane;

namespace {

// A gradient that moves with `step`, so that every picture differs.
std::shared_ptr<const RGBAImage> picture(int step) {
    auto image = std::make_shared<RGBAImage>();
    image->width = 160;
    image->height = 120;
    image->pixels.resize(image->bytesPerRow() * image->height);
    std::uint8_t* p = image->pixels.data();
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x, p += 4) {
            p[0] = static_cast<std::uint8_t>(x + step * 3);
            p[1] = static_cast<std::uint8_t>(y + step * 5);
            p[2] = static_cast<std::uint8_t>(step * 7);
            p[3] = 255;
        }
    return image;
}

void say(const std::string& line) {
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) return 64;
    const std::filesystem::path url = argv[1];
    const bool still = argc == 3 && std::string(argv[2]) == "still";
    const long count = argc == 3 && !still ? std::strtol(argv[2], nullptr, 10) : -1;
    auto extension = url.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    ScreenRecorder recorder(url, fromRawValue<RecordingFormat>(extension).value_or(defaultRecordingFormat));
    using Clock = std::chrono::steady_clock;
    if (still) {
        recorder.append(MirrorFrame{picture(0)});
        const auto deadline = Clock::now() + std::chrono::minutes(1);
        while (recorder.framesEncoded() < 1)
            if (Clock::now() > deadline) return 1;
            else std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto written = Clock::now();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            say("still " + std::to_string(std::chrono::duration<double>(Clock::now() - written).count()));
        }
    }
    int told = 0;
    Clock::time_point firstBefore, firstAfter;
    for (int step = 0; count < 0 || told < count; ++step) {
        if (step == 0) firstBefore = Clock::now();
        recorder.append(MirrorFrame{picture(step)});
        if (step == 0) firstAfter = Clock::now();
        const auto deadline = Clock::now() + std::chrono::minutes(1);
        while (recorder.isWriting()) {
            if (Clock::now() > deadline) return 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (const int written = recorder.framesEncoded(); written > told) {
            told = written;
            say("pictures " + std::to_string(told));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(333));
    try {
        const auto finishBefore = Clock::now();
        const auto movie = recorder.finish();
        const auto finishAfter = Clock::now();
        const auto seconds = [](Clock::duration span) {
            return std::to_string(std::chrono::duration<double>(span).count());
        };
        say("movie " + movie.string());
        say("seconds " + seconds(finishBefore - firstAfter) + " " + seconds(finishAfter - firstBefore));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
