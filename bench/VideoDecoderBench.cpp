// The video decoder on a 1080p H.264 clip: access units handed to
// VideoDecoder as a device engine hands them, until every picture is out
// as a BGRA buffer; the frames it decodes per second. Beside it, the
// `ffmpeg` command-line tool decoding the same clip (`ffmpeg -benchmark -i
// clip -f null -`, once with its default threads and once with one), with
// the ratio of the two rates as a counter.
//
// The clip (10 s of FFmpeg's moving test picture at 60 pictures a second,
// no B-frames, as phones send) is made once with the `ffmpeg` tool in a
// temporary folder.
//
//   build-release/bin/VideoDecoderBench
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "media/VideoDecoder.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace tolvane {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct Clip {
    std::filesystem::path file;
    std::vector<std::vector<std::uint8_t>> accessUnits;
};

std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) throw std::runtime_error("could not run " + command);
    char buffer[4096];
    while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, read);
    if (::pclose(pipe) != 0) throw std::runtime_error(command + " failed:\n" + output);
    return output;
}

const Clip& clip() {
    static const Clip made = [] {
        Clip clip;
        char folder[] = "/tmp/tolvane-decode-bench-XXXXXX";
        if (!::mkdtemp(folder)) throw std::runtime_error("no temporary folder");
        clip.file = std::filesystem::path(folder) / "clip.h264";
        run("ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=60 -t 10 "
            "-c:v libx264 -preset veryfast -bf 0 -g 120 -pix_fmt yuv420p -y " +
            clip.file.string());
        // The clip's access units, as its demuxer cuts them.
        AVFormatContext* format = nullptr;
        if (avformat_open_input(&format, clip.file.c_str(), nullptr, nullptr) < 0)
            throw std::runtime_error("could not open the clip");
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(format, packet) >= 0) {
            clip.accessUnits.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        avformat_close_input(&format);
        if (clip.accessUnits.size() != 600) throw std::runtime_error("the clip does not hold 600 pictures");
        return clip;
    }();
    return made;
}

// Pictures per second of `ffmpeg` decoding the clip, from its own clock.
double ffmpegRate(const std::string& options) {
    const auto output = run("ffmpeg -hide_banner -nostdin -benchmark " + options + " -i " + clip().file.string() +
                            " -f null -");
    std::smatch found;
    if (!std::regex_search(output, found, std::regex("rtime=([0-9.]+)s")))
        throw std::runtime_error("no time from ffmpeg:\n" + output);
    return static_cast<double>(clip().accessUnits.size()) / std::stod(found[1]);
}

void DecodeH264Clip1080p(benchmark::State& state) {
    const auto& units = clip().accessUnits;
    double seconds = 0;
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable done;
        std::size_t frames = 0;
        int errors = 0;
        VideoDecoder decoder(VideoDecoder::Codec::h264);
        decoder.setOnFrame([&](std::shared_ptr<const PixelBuffer>, std::optional<double>) {
            std::lock_guard guard(mutex);
            ++frames;
            done.notify_all();
        });
        decoder.setOnError([&] {
            std::lock_guard guard(mutex);
            ++errors;
            done.notify_all();
        });
        const auto start = SteadyClock::now();
        double stamp = 0;
        for (const auto& unit : units) decoder.decode(unit, stamp += 1.0 / 60);
        std::unique_lock lock(mutex);
        if (!done.wait_for(lock, std::chrono::minutes(2), [&] { return frames + errors >= units.size(); }))
            throw std::runtime_error("the decoder did not finish the clip");
        const double elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
        if (errors) throw std::runtime_error("the decoder reported errors");
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    const double rate = static_cast<double>(units.size() * state.iterations()) / seconds;
    const double ffmpeg = ffmpegRate("");
    const double ffmpegOneThread = ffmpegRate("-threads 1");
    state.counters["fps"] = rate;
    state.counters["ffmpeg_fps"] = ffmpeg;
    state.counters["ratio"] = rate / ffmpeg;
    state.counters["ffmpeg_1thread_fps"] = ffmpegOneThread;
    state.counters["ratio_1thread"] = rate / ffmpegOneThread;
}
BENCHMARK(DecodeH264Clip1080p)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvane
