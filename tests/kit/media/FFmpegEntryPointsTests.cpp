/*
 * Checks from two sides that FFmpeg is loaded late: ldd's listing of each program must not name
 * its libraries, and this process's own memory map must name one after the calls made here. The
 * calls in between also check results, so an entry point that loads a library but passes arguments
 * or answers on wrongly is noticed.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include "ChildProcess.h"
#include "TestSupport.h"

using tolvane::testing::ChildProcess;
using tolvane::testing::TempDir;

namespace {

// The libraries the dynamic loader maps when `program` starts, as ldd lists them.
std::string librariesAtStart(const std::filesystem::path& program, const TempDir& dir) {
    ChildProcess ldd("/usr/bin/ldd", {"ldd", program.string()}, dir.path());
    EXPECT_EQ(ldd.waitForEnd(), ChildProcess::exitedWith(0)) << ldd.standardError();
    return ldd.standardOutput();
}

// One of the four names is enough, wherever it stands in the text, so this serves both ldd's
// listing and the memory map.
bool mapsFFmpeg(const std::string& text) {
    for (const char* library : {"libavcodec", "libavformat", "libavutil", "libswscale"}) {
        if (text.find(library) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

// A program that links the framework starts without FFmpeg's libraries and
// their codecs; the first call loads them, and calls then reach them whole.
TEST(FFmpegEntryPoints, TheLibrariesComeAtTheFirstCallNotAtStart) {
    TempDir dir;
    // The link /proc/self/exe leads to the running test program, which is thus checked along with
    // the tools.
    const std::vector<std::filesystem::path> programs{
        std::filesystem::read_symlink("/proc/self/exe"), tolvane::testing::binPath("tolvane-cli"),
        tolvane::testing::binPath("xcrun"), tolvane::testing::binPath("tolvane-appledevice")};
    for (const auto& program : programs) {
        const auto listed = librariesAtStart(program, dir);
        // Finding libc shows that ldd really listed libraries; an empty listing would otherwise
        // pass the next check.
        EXPECT_NE(listed.find("libc.so"), std::string::npos) << program << ":\n" << listed;
        EXPECT_FALSE(mapsFFmpeg(listed)) << program << ":\n" << listed;
    }

    AVFrame* frame = av_frame_alloc();
    ASSERT_NE(frame, nullptr);
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = 64;
    frame->height = 48;
    EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
    // A row may be padded for alignment, so its size is at least the width of 64 and need not
    // equal it.
    EXPECT_GE(frame->linesize[0], 64);
    av_frame_free(&frame);
    EXPECT_EQ(frame, nullptr);

    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    EXPECT_EQ(av_strerror(AVERROR(EINVAL), text, sizeof text), 0);
    EXPECT_STREQ(text, "Invalid argument");

    // This has to come after the calls above, since they are what brings the libraries into the
    // process.
    EXPECT_TRUE(mapsFFmpeg(tolvane::testing::readFile("/proc/self/maps")));
}
