// One device's HLS stream: segments that a demuxer reads as H.264 at the
// expected size, a live playlist over a sliding window, a still screen that
// keeps the stream going, a turned screen that starts a new encoder, and a
// stop that releases waiters.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "foundation/Clock.h"
#include "livestream/LiveStream.h"
#include "logging/Log.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

using namespace tolvane;
using namespace tolvane::testing;

namespace {

std::shared_ptr<const RGBAImage> liveStreamTestPicture(int width, int height, std::uint8_t shade) {
    auto image = std::make_shared<RGBAImage>();
    image->width = width;
    image->height = height;
    image->pixels.assign(static_cast<std::size_t>(width) * height * 4, shade);
    for (std::size_t i = 3; i < image->pixels.size(); i += 4) image->pixels[i] = 255;
    return image;
}

MirrorFrame liveStreamTestFrame(int width, int height, std::uint8_t shade = 120) {
    return MirrorFrame{liveStreamTestPicture(width, height, shade)};
}

LiveStream::Settings liveStreamQuickSettings() {
    LiveStream::Settings settings;
    settings.segmentDuration = 0.2;
    settings.frameRate = 30;
    settings.maxLongSide = 1920;
    settings.window = 3;
    settings.minimumSegments = 2;
    settings.repeatInterval = 0.04;
    return settings;
}

struct LiveStreamTestVideo {
    std::string codec;
    int width = 0;
    int height = 0;
};

// What FFmpeg's demuxer finds in a segment.
std::optional<LiveStreamTestVideo> liveStreamTestProbe(const TempDir& dir, const std::vector<std::uint8_t>& bytes) {
    const auto file = dir / "segment.ts";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    std::optional<LiveStreamTestVideo> video;
    if (avformat_find_stream_info(format, nullptr) >= 0 && format->nb_streams == 1) {
        const auto* parameters = format->streams[0]->codecpar;
        video = LiveStreamTestVideo{avcodec_get_name(parameters->codec_id), parameters->width, parameters->height};
    }
    avformat_close_input(&format);
    return video;
}

std::vector<std::uint64_t> liveStreamListedSequences(const std::string& playlist) {
    std::vector<std::uint64_t> listed;
    std::regex name(R"(^(\d+)\.ts$)");
    std::smatch match;
    std::size_t start = 0;
    while (start < playlist.size()) {
        auto end = playlist.find('\n', start);
        if (end == std::string::npos) end = playlist.size();
        const std::string line = playlist.substr(start, end - start);
        if (std::regex_match(line, match, name)) listed.push_back(std::stoull(match[1]));
        start = end + 1;
    }
    return listed;
}

}  // namespace

// A headless run's terminal is the process's standard error: the encoder's
// own lines (its start-up and its statistics) must not reach it, while an
// error the libraries report goes to the log.
TEST(LiveStreamEncoding, TheEncoderPrintsNothingAndLibraryErrorsGoToTheLog) {
    TempDir dir;
    const auto captured = dir / "stderr";
    const int saved = ::dup(2);
    ASSERT_GE(saved, 0);
    const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, 2);
    ::close(file);
    {
        LiveStream stream(liveStreamQuickSettings(), "1a2b", [] { return hostMediaTime(); });
        stream.append(liveStreamTestFrame(320, 240));
        EXPECT_TRUE(waitUntil([&] { return stream.segmentsMade() >= 2; }, std::chrono::seconds(10)));
        stream.stop();
        av_log(nullptr, AV_LOG_INFO, "an info line\n");
        av_log(nullptr, AV_LOG_ERROR, "a library error %d\n", 42);
    }
    ::dup2(saved, 2);
    ::close(saved);

    EXPECT_EQ(readFile(captured), "");
    const auto lines = Log::recent(Log::ringCapacity);
    auto logged = [&](const std::string& text) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_EQ(logged(" E FFmpeg: a library error 42"), 1);
    EXPECT_EQ(logged("an info line"), 0);
}

TEST(LiveStreamEncoding, AStillScreenFillsAWindowOfReadableSegments) {
    TempDir dir;
    LiveStream stream(liveStreamQuickSettings(), "1a2b", [] { return hostMediaTime(); });
    EXPECT_EQ(stream.playlist(), std::nullopt);  // nothing before a picture
    // One picture only: the stream repeats it, so segments keep coming.
    stream.append(liveStreamTestFrame(320, 240));

    auto playlist = stream.waitForPlaylist(std::chrono::seconds(10));
    ASSERT_TRUE(playlist);
    EXPECT_EQ(playlist->rfind("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:", 0), 0u) << *playlist;
    EXPECT_NE(playlist->find("#EXT-X-MEDIA-SEQUENCE:0\n"), std::string::npos) << *playlist;
    EXPECT_NE(playlist->find("#EXTINF:0."), std::string::npos) << *playlist;
    EXPECT_EQ(playlist->find("#EXT-X-ENDLIST"), std::string::npos);  // live
    auto listed = liveStreamListedSequences(*playlist);
    ASSERT_GE(listed.size(), 2u);
    EXPECT_EQ(listed.front(), 0u);

    auto first = stream.segment(0);
    ASSERT_TRUE(first);
    ASSERT_FALSE((*first)->empty());
    EXPECT_EQ((**first)[0], 0x47);  // an MPEG-TS sync byte
    auto video = liveStreamTestProbe(dir, **first);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->codec, "h264");
    EXPECT_EQ(video->width, 320);
    EXPECT_EQ(video->height, 240);

    // The window slides: the playlist lists at most three, the oldest go.
    ASSERT_TRUE(waitUntil([&] { return stream.segmentsMade() >= 8; }, std::chrono::seconds(10)));
    listed = liveStreamListedSequences(*stream.playlist());
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_GE(listed.front(), 5u);
    EXPECT_NE(stream.playlist()->find("#EXT-X-MEDIA-SEQUENCE:" + std::to_string(listed.front()) + "\n"),
              std::string::npos);
    EXPECT_EQ(stream.segment(0), std::nullopt);
    EXPECT_TRUE(stream.segment(listed.back()));
    stream.stop();
}

TEST(LiveStreamEncoding, LargePicturesAreScaledAndATurnedScreenStartsANewEncoder) {
    TempDir dir;
    auto settings = liveStreamQuickSettings();
    settings.maxLongSide = 200;
    settings.window = 10;
    LiveStream stream(settings, "ff", [] { return hostMediaTime(); });
    stream.append(liveStreamTestFrame(801, 400));
    ASSERT_TRUE(stream.waitForPlaylist(std::chrono::seconds(10)));
    auto video = liveStreamTestProbe(dir, **stream.segment(0));
    ASSERT_TRUE(video);
    EXPECT_EQ(video->width, 200);  // long side 200, sides even
    EXPECT_EQ(video->height, 100);
    EXPECT_EQ(stream.playlist()->find("#EXT-X-DISCONTINUITY"), std::string::npos);

    stream.append(liveStreamTestFrame(400, 801));
    // Segments of the old picture may still come first on a busy machine:
    // wait for the marker with a whole segment after it.
    std::string playlist;
    std::size_t marker = std::string::npos;
    ASSERT_TRUE(waitUntil(
        [&] {
            playlist = stream.playlist().value_or("");
            marker = playlist.find("#EXT-X-DISCONTINUITY\n");
            if (marker == std::string::npos) return false;
            const auto info = playlist.find("#EXTINF:", marker);
            return info != std::string::npos && playlist.find('\n', playlist.find('\n', info) + 1) != std::string::npos;
        },
        std::chrono::seconds(30)))
        << playlist;
    // The segment after the marker has the turned size.
    const auto nameStart = playlist.find('\n', playlist.find("#EXTINF:", marker)) + 1;
    const auto sequence = LiveStream::segmentSequence(playlist.substr(nameStart, playlist.find('\n', nameStart) - nameStart));
    ASSERT_TRUE(sequence);
    video = liveStreamTestProbe(dir, **stream.segment(*sequence));
    ASSERT_TRUE(video);
    EXPECT_EQ(video->width, 100);
    EXPECT_EQ(video->height, 200);
}

TEST(LiveStreamEncoding, StopReleasesWaitersAndDropsLaterPictures) {
    LiveStream stream(liveStreamQuickSettings(), "1", [] { return hostMediaTime(); });
    std::optional<std::string> waited = "unset";
    std::thread waiter([&] { waited = stream.waitForPlaylist(std::chrono::seconds(60)); });
    stream.stop();
    waiter.join();  // long before the minute is up
    EXPECT_EQ(waited, std::nullopt);
    EXPECT_TRUE(stream.stopped());
    stream.append(liveStreamTestFrame(64, 64));
    EXPECT_EQ(stream.waitForPlaylist(std::chrono::milliseconds(300)), std::nullopt);
    EXPECT_EQ(stream.segmentsMade(), 0u);
}

TEST(LiveStreamEncoding, SegmentNamesAreDecimalSequenceNumbers) {
    EXPECT_EQ(LiveStream::segmentName(0), "0.ts");
    EXPECT_EQ(LiveStream::segmentName(42), "42.ts");
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
        {"0.ts", 0},           {"17.ts", 17},   {"017.ts", std::nullopt}, {".ts", std::nullopt},
        {"x.ts", std::nullopt}, {"1.tsx", std::nullopt}, {"-1.ts", std::nullopt}, {"1 .ts", std::nullopt},
        {"99999999999999999999999.ts", std::nullopt},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(LiveStream::segmentSequence(name), expected) << name;
}
