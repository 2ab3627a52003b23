// The video decoder on a 1080p H.264 clip: access units handed to
// VideoDecoder as a device engine hands them, until every picture is out
// as a BGRA buffer; the frames it decodes per second. Units are handed as
// fast as the decoder takes them, with never more waiting for their
// pictures than half the decode queue holds: a device that sends faster
// than this machine decodes loses pictures to the bounded queue
// (VideoDecodeQueue), so a flood would measure the drops, not the
// decoding. Beside it, after each of its runs, so both meet the machine
// alike, the `ffmpeg` command-line tool decoding the same clip (`ffmpeg
// -benchmark -threads 1 -i clip -f null -`), with the ratio of the two
// rates as a counter: the decoder's threads share the slices of one
// picture, and the clip's pictures are one slice each, as phones' are,
// so it decodes on one thread as ffmpeg does here (it converts each
// picture to BGRA on a second, which ffmpeg does not do at all). So that
// the same work is compared too, ffmpeg also decodes on one thread to BGRA
// pictures (`-pix_fmt bgra`, its converter on its default threads):
// "ratio_bgra". "cpu_cores" says how many cores the decoding process kept
// busy; the CPU time a picture costs is shown for both, and of ours the
// decoding thread's alone (on a machine whose cores are all busy the wall
// times follow it: there the conversion's share shows). ffmpeg with its
// default threads (a picture a thread) is shown too.
//
// The clip (10 s of FFmpeg's moving test picture at 60 pictures a second,
// no B-frames, as phones send; half a second in a brief run) is made once
// with the `ffmpeg` tool in a temporary folder, removed at the end.
//
//   build-release/bin/VideoDecoderBench
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "BenchRun.h"
#include "media/VideoDecodeSession.h"
#include "media/VideoDecoder.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace tolvane {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int clipRate = 60;

std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) throw std::runtime_error("could not run " + command);
    char buffer[4096];
    while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, read);
    if (::pclose(pipe) != 0) throw std::runtime_error(command + " failed:\n" + output);
    return output;
}

// Made once, in a temporary folder removed at the end.
struct Clip {
    std::filesystem::path folder;
    std::filesystem::path file;
    std::vector<std::vector<std::uint8_t>> accessUnits;

    Clip() {
        char made[] = "/tmp/tolvane-decode-bench-XXXXXX";
        if (!::mkdtemp(made)) throw std::runtime_error("no temporary folder");
        folder = made;
        file = folder / "clip.h264";
        const int pictures = bench::count(10 * clipRate, clipRate / 2);
        run("ffmpeg -hide_banner -nostdin -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=" + std::to_string(clipRate) +
            " -frames:v " + std::to_string(pictures) +
            " -c:v libx264 -preset veryfast -bf 0 -g 120 -pix_fmt yuv420p -y " + file.string());
        // The clip's access units, as its demuxer cuts them.
        AVFormatContext* format = nullptr;
        if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0)
            throw std::runtime_error("could not open the clip");
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(format, packet) >= 0) {
            accessUnits.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        avformat_close_input(&format);
        if (accessUnits.size() != std::size_t(pictures))
            throw std::runtime_error("the clip does not hold " + std::to_string(pictures) + " pictures");
    }
    ~Clip() {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
    Clip(const Clip&) = delete;
    Clip& operator=(const Clip&) = delete;
};

const Clip& clip() {
    static const Clip made;
    return made;
}

// CPU seconds of every thread of this process.
double processCPU() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of this process's threads whose name starts with `name`
// (the kernel keeps 15 bytes of a name), from the scheduler's own count.
double threadCPU(const std::string& name) {
    double total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string threadName;
        std::getline(comm, threadName);
        if (threadName.rfind(name.substr(0, 15), 0) != 0) continue;
        std::ifstream schedstat(task.path() / "schedstat");
        double nanoseconds = 0;
        if (schedstat >> nanoseconds) total += nanoseconds / 1e9;
    }
    return total;
}

// `ffmpeg` decoding the clip, from its own clocks: the wall time and the
// CPU time (user and system) of its decoding, in seconds.
struct FFmpegRun {
    double seconds = 0, cpu = 0;
};
FFmpegRun ffmpegRun(const std::string& options, const std::string& outputOptions = "") {
    const auto output = run("ffmpeg -hide_banner -nostdin -benchmark " + options + " -i " + clip().file.string() +
                            " " + outputOptions + " -f null -");
    std::smatch found;
    if (!std::regex_search(output, found, std::regex("utime=([0-9.]+)s stime=([0-9.]+)s rtime=([0-9.]+)s")))
        throw std::runtime_error("no time from ffmpeg:\n" + output);
    return {std::stod(found[3]), std::stod(found[1]) + std::stod(found[2])};
}

void DecodeH264Clip1080p(benchmark::State& state) {
    const auto& units = clip().accessUnits;
    // Units handed and not yet out as pictures, at most: the decode queue
    // drops what waits beyond its limit.
    constexpr std::size_t inFlight = VideoDecodeQueue::defaultLimit / 2;
    double seconds = 0, cpu = 0, decodeCPU = 0, ffmpegSeconds = 0, ffmpegCPU = 0, bgraSeconds = 0;
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t frames = 0;
        int errors = 0;
        VideoDecoder decoder(VideoDecoder::Codec::h264);
        decoder.setOnFrame([&](std::shared_ptr<const PixelBuffer>, std::optional<double>, bool) {
            std::lock_guard guard(mutex);
            ++frames;
            changed.notify_all();
        });
        // A failed picture, or a drop the queue tells as one.
        decoder.setOnError([&] {
            std::lock_guard guard(mutex);
            ++errors;
            changed.notify_all();
        });
        const double cpuBefore = processCPU();
        const auto start = SteadyClock::now();
        double stamp = 0;
        std::optional<std::string> failure;
        for (std::size_t handed = 0;;) {
            std::unique_lock lock(mutex);
            // Every picture out, or room for the next unit; a picture takes
            // milliseconds, so a minute means the decoder stopped.
            const auto ready = [&] {
                return errors > 0 || (handed == units.size() ? frames == units.size() : handed - frames < inFlight);
            };
            if (!changed.wait_for(lock, std::chrono::minutes(1), ready))
                failure = fmt::format("the decoder stopped: {} pictures out of {} handed", frames, handed);
            else if (errors)
                failure = fmt::format("the decoder failed or dropped a picture after {}", frames);
            if (failure || handed == units.size()) break;
            lock.unlock();
            decoder.decode(units[handed++], stamp += 1.0 / clipRate);
        }
        if (failure) {
            state.SkipWithError(failure->c_str());
            return;
        }
        const double elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
        cpu += processCPU() - cpuBefore;
        // The decoding thread is the decoder's own, made with it.
        decodeCPU += threadCPU("tolvane.video.decode");
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        const auto ffmpeg = ffmpegRun("-threads 1");
        ffmpegSeconds += ffmpeg.seconds;
        ffmpegCPU += ffmpeg.cpu;
        bgraSeconds += ffmpegRun("-threads 1", "-pix_fmt bgra").seconds;
    }
    const double pictures = static_cast<double>(units.size() * state.iterations());
    const double rate = pictures / seconds;
    const double ffmpegOneThread = pictures / ffmpegSeconds;
    const double ffmpeg = static_cast<double>(units.size()) / ffmpegRun("").seconds;
    state.counters["fps"] = rate;
    state.counters["cpu_cores"] = cpu / seconds;
    // The work a picture costs, whatever else the machine runs: decoding
    // and conversion here, ffmpeg's whole run there.
    state.counters["cpu_ms_per_picture"] = 1e3 * cpu / pictures;
    // Of that, the decoding thread's (the rest is the conversion's).
    state.counters["decode_thread_cpu_ms_per_picture"] = 1e3 * decodeCPU / pictures;
    state.counters["ffmpeg_1thread_cpu_ms_per_picture"] = 1e3 * ffmpegCPU / pictures;
    state.counters["ffmpeg_1thread_fps"] = ffmpegOneThread;
    state.counters["ratio_1thread"] = rate / ffmpegOneThread;
    const double ffmpegToBGRA = pictures / bgraSeconds;
    state.counters["ffmpeg_1thread_bgra_fps"] = ffmpegToBGRA;
    state.counters["ratio_bgra"] = rate / ffmpegToBGRA;
    state.counters["ffmpeg_fps"] = ffmpeg;
    state.counters["ratio"] = rate / ffmpeg;
    state.SetLabel(fmt::format("{} pictures of 1920x1080, {:.0f} fps against ffmpeg -threads 1's {:.0f} ({:.0f} to "
                               "BGRA); {:.2f} against {:.2f} ms of CPU a picture",
                               units.size(), rate, ffmpegOneThread, ffmpegToBGRA, 1e3 * cpu / pictures,
                               1e3 * ffmpegCPU / pictures));
}
BENCHMARK(DecodeH264Clip1080p)->UseManualTime()->Iterations(bench::iterations(6))->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tolvane
