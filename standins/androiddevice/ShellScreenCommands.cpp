// What is on the screen, as files or output: screencap's PNG, screenrecord's
// movie and uiautomator dump's XML.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "H264Encoder.h"

#include "PhoneScreen.h"
#include "PhoneShell.h"
#include "PhoneState.h"
#include "ShellCommand.h"
#include "media/MirrorSurface.h"
#include "media/RGBAImage.h"
#include "media/ScreenRecorder.h"

namespace tolvane::androiddevice {

namespace {

// uiautomator dump [--compressed] [FILE]: the screen's elements, in a file
// (/sdcard/window_dump.xml unless named) or on /dev/tty.
int uiautomator(ShellCommand& command) {
    if (command.arg(1) != "dump") {
        command.io.err("Usage: uiautomator <subcommand> [options]\n");
        return 1;
    }
    std::string target = "/sdcard/window_dump.xml";
    for (std::size_t k = 2; k < command.args.size(); ++k)
        if (command.args[k].front() != '-') target = command.args[k];
    const auto xml = command.screen.uiAutomatorXml();
    if (target == "/dev/tty" || target == "/dev/stdout") {
        command.io.out(xml);
    } else {
        auto path = command.state.hostPath(target);
        std::ofstream file;
        if (path) file.open(*path, std::ios::binary | std::ios::trunc);
        if (!file.is_open()) return command.io.err("ERROR: could not write to " + target + "\n"), 1;
        file << xml;
    }
    command.outLine("UI hierchary dumped to: " + target);
    return 0;
}

// screencap [-p] [-d DISPLAY] [FILE]: the screen as PNG, in the file or as
// the output.
int screencap(ShellCommand& command) {
    std::string target;
    for (std::size_t k = 1; k < command.args.size(); ++k) {
        if (command.args[k] == "-d") ++k;
        else if (command.args[k].front() != '-') target = command.args[k];
    }
    const auto png = command.screen.png();
    const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
    if (target.empty()) {
        command.io.out(bytes);
        return 0;
    }
    auto path = command.state.hostPath(target);
    std::ofstream file;
    if (path) file.open(*path, std::ios::binary | std::ios::trunc);
    if (!file.is_open()) return command.io.err("Error opening file: " + target + " (No such file or directory)\n"), 1;
    file << bytes;
    return 0;
}

// The screen's picture as the movie writer takes it: red, green, blue, alpha.
std::shared_ptr<const RGBAImage> movieFrame(const ScreenPicture& picture) {
    auto image = std::make_shared<RGBAImage>();
    image->width = picture.width;
    image->height = picture.height;
    image->pixels.resize(picture.pixels.size());
    for (std::size_t at = 0; at + 4 <= picture.pixels.size(); at += 4) {
        image->pixels[at] = picture.pixels[at + 2];
        image->pixels[at + 1] = picture.pixels[at + 1];
        image->pixels[at + 2] = picture.pixels[at];
        image->pixels[at + 3] = 0xFF;
    }
    return image;
}

// screenrecord [--time-limit SECONDS] [--bit-rate BITS] [--output-format
// mp4|h264] [--verbose] FILE: the screen as it changes, an MP4 movie in the
// file or, as h264 to "-", the bare H.264 stream on the output, until the
// time limit (180 seconds, the most it takes) or until the caller goes.
int screenrecord(ShellCommand& command) {
    long limit = 180, bitRate = 20000000;
    std::string format = "mp4", target;
    for (std::size_t k = 1; k < command.args.size(); ++k) {
        const auto& a = command.args[k];
        const auto equals = a.find('=');
        const std::string name = a.substr(0, equals);
        auto value = [&] { return equals == std::string::npos ? command.arg(++k) : a.substr(equals + 1); };
        if (name == "--time-limit") {
            const auto seconds = integerWord(value());
            if (!seconds || *seconds < 1 || *seconds > 180) {
                command.io.err("Invalid time limit, must be between 1 and 180\n");
                return 2;
            }
            limit = *seconds;
        } else if (name == "--bit-rate") {
            const auto bits = integerWord(value());
            if (!bits || *bits < 100000 || *bits > 200000000) {
                command.io.err("Invalid bit rate, must be between 100000 and 200000000\n");
                return 2;
            }
            bitRate = *bits;
        } else if (name == "--output-format") {
            format = value();
            if (format != "mp4" && format != "h264") {
                command.io.err("Unknown format '" + format + "'\n");
                return 2;
            }
        } else if (a == "-" || a.front() != '-') {
            target = a;
        }
    }
    if (target.empty()) {
        command.io.err("Must specify output file (see --help).\n");
        return 2;
    }
    auto& screen = command.screen;
    auto& state = command.state;
    std::unique_ptr<ScreenRecorder> movie;
    std::unique_ptr<H264Encoder> stream;
    const bool toOutput = format == "h264" && target == "-";
    if (toOutput) {
        stream = std::make_unique<H264Encoder>(screen.shownWidth() & ~1, screen.shownHeight() & ~1, int(bitRate));
        const auto configuration = stream->configuration();
        command.io.out({reinterpret_cast<const char*>(configuration.data()), configuration.size()});
    } else {
        const auto path = state.hostPath(command.resolve(target));
        if (!path || !std::filesystem::is_directory(path->parent_path())) {
            command.io.err("Unable to open '" + target + "': No such file or directory\n");
            return 1;
        }
        movie = std::make_unique<ScreenRecorder>(*path, RecordingFormat::mp4);
    }
    const auto start = std::chrono::steady_clock::now();
    // The time limit counts from the first picture, which starts the movie:
    // a first picture slow to take (a busy phone) would otherwise cut the
    // movie short of the time asked.
    auto end = start + std::chrono::seconds(limit);
    std::uint64_t seen = state.changes();
    bool changed = true;
    // The first picture is always taken, so a recording stopped at once (a
    // job interrupted as soon as it started) is still a movie.
    for (bool first = true; first || !command.io.hungUp(); first = false) {
        const auto now = std::chrono::steady_clock::now();
        if (changed) {
            const auto picture = screen.picture();
            if (movie) {
                movie->append(MirrorFrame{movieFrame(picture)});
            } else {
                const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now - start).count();
                for (const auto& packet : stream->encode(picture, us))
                    command.io.out({reinterpret_cast<const char*>(packet.bytes.data()), packet.bytes.size()});
            }
            if (first) end = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
        }
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) break;
        const auto wait = std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(100));
        const auto next = state.waitForChange(seen, std::chrono::duration_cast<std::chrono::milliseconds>(wait));
        changed = next != seen;
        seen = next;
    }
    if (movie) {
        try {
            movie->finish();
        } catch (const std::exception& e) {
            command.io.err(std::string("Unable to write the movie: ") + e.what() + "\n");
            return 1;
        }
    }
    return 0;
}

}  // namespace

void addScreenCommands(ShellCommandTable& table) {
    table["uiautomator"] = uiautomator;
    table["screencap"] = screencap;
    table["screenrecord"] = screenrecord;
}

}  // namespace tolvane::androiddevice
