// A live stream with the real H.264 encoder and MP4 muxer, read back by
// ffprobe (a child process): segments that begin with a key frame, High
// profile without B-frames, timescale 600 and times that run on from
// segment to segment; the playlist of a stream whose picture turns; the
// encoded sizes and bit rates; a still screen that keeps segments coming;
// and an encoder that prints nothing.
//
// Most tests drive the stream's clock by hand: a picture handed over at a
// whole second then ends a segment exactly there, whenever the machine
// gets round to encoding it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern "C" {
#include <libavutil/log.h>
}

#include "ChildProcess.h"
#include "TestSupport.h"
#include "foundation/Clock.h"
#include "livestream/LiveStream.h"
#include "logging/Log.h"
#include "media/PixelBuffer.h"

using namespace tolvane;
using namespace tolvane::testing;

namespace {

// A picture with some detail for the encoder, told apart by its shade.
MirrorFrame liveStreamEncodingFrame(int width, int height, int shade) {
    auto image = std::make_shared<RGBAImage>();
    image->width = width;
    image->height = height;
    image->pixels.resize(image->bytesPerRow() * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* pixel = &image->pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            pixel[0] = static_cast<std::uint8_t>(shade + x);
            pixel[1] = static_cast<std::uint8_t>(shade + y);
            pixel[2] = static_cast<std::uint8_t>(shade);
            pixel[3] = 255;
        }
    return MirrorFrame{std::shared_ptr<const RGBAImage>(image)};
}

// The stream's clock, moved by the test.
struct LiveStreamEncodingClock {
    std::shared_ptr<std::atomic<double>> now = std::make_shared<std::atomic<double>>(0.0);
    std::function<double()> function() const {
        return [now = now] { return now->load(); };
    }
};

// Hands the stream a picture at `seconds` on its clock.
void liveStreamEncodingShow(LiveStream& stream, LiveStreamEncodingClock& clock, double seconds,
                            const MirrorFrame& frame) {
    clock.now->store(seconds);
    stream.append(frame);
}

bool liveStreamEncodingMade(const LiveStream& stream, std::int64_t count) {
    return waitUntil([&] { return stream.segmentsMade() >= count; }, std::chrono::seconds(30));
}

bool liveStreamEncodingStarted(const LiveStream& stream, int generation) {
    return waitUntil([&] { return stream.initSegment(generation).has_value(); }, std::chrono::seconds(30));
}

std::string liveStreamEncodingText(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Runs ffprobe (quietly, JSON out) with `options` on the file made of
// `parts` in order; its output parsed, a failure when it says anything else.
nlohmann::json liveStreamEncodingRunProbe(const TempDir& dir, const std::string& name,
                                          const std::vector<std::vector<std::uint8_t>>& parts,
                                          const std::function<std::vector<std::string>(const std::string&)>& options) {
    const auto file = dir / name;
    {
        std::ofstream out(file, std::ios::binary);
        for (const auto& part : parts)
            out.write(reinterpret_cast<const char*>(part.data()), static_cast<std::streamsize>(part.size()));
    }
    const auto outputs = dir / (name + "-probe");
    std::filesystem::create_directories(outputs);
    std::vector<std::string> arguments{"ffprobe", "-v", "error", "-of", "json"};
    for (auto& option : options(file.string())) arguments.push_back(std::move(option));
    ChildProcess probe("/usr/bin/ffprobe", arguments, outputs);
    const auto end = probe.waitForEnd(std::chrono::seconds(60));
    EXPECT_EQ(end, ChildProcess::exitedWith(0)) << name << ": " << probe.standardError();
    EXPECT_EQ(probe.standardError(), "") << name;
    return nlohmann::json::parse(probe.standardOutput(), nullptr, false);
}

// ffprobe's view of the file made of `parts` in order: its video stream and
// its frames.
nlohmann::json liveStreamEncodingProbe(const TempDir& dir, const std::string& name,
                                       const std::vector<std::vector<std::uint8_t>>& parts) {
    auto json = liveStreamEncodingRunProbe(dir, name, parts, [](const std::string& file) {
        return std::vector<std::string>{
            "-show_entries",
            "stream=codec_name,profile,width,height,time_base,has_b_frames:frame=key_frame,pict_type,pts", file};
    });
    if (json.is_discarded() || !json.contains("streams") || json["streams"].size() != 1 || !json.contains("frames"))
        ADD_FAILURE() << name << ": " << json;
    return json;
}

std::vector<std::int64_t> liveStreamEncodingTimes(const nlohmann::json& probe) {
    std::vector<std::int64_t> times;
    for (const auto& frame : probe.value("frames", nlohmann::json::array())) times.push_back(frame.value("pts", std::int64_t{-1}));
    return times;
}

// What every segment of an encoder of width x height must be.
void liveStreamEncodingExpectVideo(const nlohmann::json& probe, int width, int height, const std::string& name) {
    ASSERT_FALSE(probe.is_discarded());
    const auto& video = probe["streams"][0];
    EXPECT_EQ(video.value("codec_name", ""), "h264") << name;
    EXPECT_EQ(video.value("profile", ""), "High") << name;
    EXPECT_EQ(video.value("time_base", ""), "1/600") << name;
    EXPECT_EQ(video.value("has_b_frames", -1), 0) << name;
    EXPECT_EQ(video.value("width", 0), width) << name;
    EXPECT_EQ(video.value("height", 0), height) << name;
    const auto& frames = probe["frames"];
    ASSERT_FALSE(frames.empty()) << name;
    EXPECT_EQ(frames[0].value("key_frame", 0), 1) << name;
    EXPECT_EQ(frames[0].value("pict_type", ""), "I") << name;
    for (const auto& frame : frames) EXPECT_NE(frame.value("pict_type", ""), "B") << name;
    const auto times = liveStreamEncodingTimes(probe);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()) &&
                std::adjacent_find(times.begin(), times.end()) == times.end())
        << name;
}

std::string liveStreamEncodingBox(const std::vector<std::uint8_t>& bytes) {
    return bytes.size() < 8 ? "" : std::string(bytes.begin() + 4, bytes.begin() + 8);
}

// The mean luma of every picture in the file (init and media segments in
// order), in decode order, as ffprobe's signal statistics read it.
std::vector<double> liveStreamEncodingLumas(const TempDir& dir, const std::string& name,
                                            const std::vector<std::vector<std::uint8_t>>& parts) {
    const auto json = liveStreamEncodingRunProbe(dir, name, parts, [](const std::string& file) {
        return std::vector<std::string>{"-f", "lavfi", "-i", "movie=" + file + ",signalstats", "-show_entries",
                                        "frame_tags=lavfi.signalstats.YAVG"};
    });
    std::vector<double> lumas;
    if (json.is_discarded()) return lumas;
    for (const auto& frame : json.value("frames", nlohmann::json::array()))
        lumas.push_back(std::stod(frame["tags"].value("lavfi.signalstats.YAVG", "-1")));
    return lumas;
}

MirrorFrame liveStreamEncodingGrey(int width, int height, int shade) {
    auto image = std::make_shared<RGBAImage>();
    image->width = width;
    image->height = height;
    image->pixels.assign(image->bytesPerRow() * static_cast<std::size_t>(height), static_cast<std::uint8_t>(shade));
    for (std::size_t i = 3; i < image->pixels.size(); i += 4) image->pixels[i] = 255;
    return MirrorFrame{std::shared_ptr<const RGBAImage>(image)};
}

// Lines of the log's recent memory that hold `text`.
std::ptrdiff_t liveStreamEncodingLogged(const std::string& text) {
    const auto lines = Log::recent(Log::ringCapacity);
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

}  // namespace

// Pictures every 10 ms are encoded at most one per 0.9/30 s of the stream's
// clock, and the newest is never left out.
TEST(LiveStreamEncoding, AFastSourceIsEncodedAtTheFrameRateWithTheNewestPictureLast) {
    TempDir dir;
    LiveStream stream(LiveStream::Settings{}, "g", [] { return hostMediaTime(); });
    constexpr int pictures = 40;
    const double first = hostMediaTime();
    for (int i = 0; i < pictures; ++i) {
        stream.append(liveStreamEncodingGrey(64, 48, 20 + i * 5));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double last = hostMediaTime();
    // The segment open now holds the newest picture once the encoder has
    // taken it; a loaded machine's encoder may take it a segment or more
    // later (the stream repeats the newest picture meanwhile), so segments
    // are read until one holds it, for up to half a minute.
    std::vector<int> shown;
    const auto givesUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (auto made = stream.segmentsMade();; made = stream.segmentsMade()) {
        ASSERT_TRUE(liveStreamEncodingMade(stream, made + 1));
        std::vector<std::vector<std::uint8_t>> parts{*stream.initSegment(0)};
        for (std::int64_t k = 0; k <= made; ++k) parts.push_back(*stream.segment(k));
        const auto lumas = liveStreamEncodingLumas(dir, "fast.mp4", parts);
        ASSERT_FALSE(lumas.empty());
        // Which picture each one is: grey g has the luma 16 + 219 g / 255.
        shown.clear();
        for (double luma : lumas) {
            const int index = static_cast<int>(std::lround(((luma - 16) * 255 / 219 - 20) / 5));
            if (shown.empty() || shown.back() != index) shown.push_back(index);
        }
        if (shown.back() == pictures - 1 || std::chrono::steady_clock::now() > givesUp) break;
    }
    // The first one encoded is whichever was newest when the encoder took
    // it (a slow start on a loaded machine skips the first few); the last
    // one is always the newest.
    EXPECT_GE(shown.front(), 0);
    EXPECT_EQ(shown.back(), pictures - 1);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_LE(shown.size(), static_cast<std::size_t>((last - first) / (0.9 / 30)) + 2)
        << "over " << (last - first) << " s";
}

TEST(LiveStreamEncoding, SegmentsBeginWithAKeyFrameAndRunOnAtTimescale600) {
    TempDir dir;
    LiveStreamEncodingClock clock;
    LiveStream stream(LiveStream::Settings{}, "1a2b", clock.function());
    liveStreamEncodingShow(stream, clock, 0, liveStreamEncodingFrame(320, 240, 0));
    ASSERT_TRUE(liveStreamEncodingStarted(stream, 0));
    // Four seconds of a changing picture, eight pictures a second.
    for (int step = 1; step <= 32; ++step) {
        liveStreamEncodingShow(stream, clock, step * 0.125, liveStreamEncodingFrame(320, 240, step * 5));
        if (step % 8 == 0) {
            ASSERT_TRUE(liveStreamEncodingMade(stream, step / 8));
        }
    }
    EXPECT_EQ(stream.playlist(), std::string("#EXTM3U\n"
                                             "#EXT-X-VERSION:7\n"
                                             "#EXT-X-TARGETDURATION:1\n"
                                             "#EXT-X-MEDIA-SEQUENCE:0\n"
                                             "#EXT-X-DISCONTINUITY-SEQUENCE:0\n"
                                             "#EXT-X-INDEPENDENT-SEGMENTS\n"
                                             "#EXT-X-MAP:URI=\"1a2b-init-0.mp4\"\n"
                                             "#EXTINF:1.00000,\n"
                                             "1a2b-0.m4s\n"
                                             "#EXTINF:1.00000,\n"
                                             "1a2b-1.m4s\n"
                                             "#EXTINF:1.00000,\n"
                                             "1a2b-2.m4s\n"
                                             "#EXTINF:1.00000,\n"
                                             "1a2b-3.m4s\n"));

    const auto init = stream.media("1a2b-init-0.mp4");
    ASSERT_TRUE(init);
    EXPECT_EQ(liveStreamEncodingBox(*init), "ftyp");
    std::vector<std::vector<std::uint8_t>> whole{*init};
    for (int k = 0; k < 4; ++k) {
        const auto name = stream.segmentName(k);
        const auto media = stream.media(name);
        ASSERT_TRUE(media) << name;
        EXPECT_EQ(liveStreamEncodingBox(*media), "moof") << name;
        // Each segment decodes after the initialisation segment alone.
        const auto probe = liveStreamEncodingProbe(dir, name + ".mp4", {*init, *media});
        liveStreamEncodingExpectVideo(probe, 320, 240, name);
        const auto times = liveStreamEncodingTimes(probe);
        ASSERT_FALSE(times.empty());
        EXPECT_EQ(times.front(), 600 * k) << name;
        EXPECT_LT(times.back(), 600 * (k + 1)) << name;
        whole.push_back(*media);
    }
    // All of them in a row are one stream whose times only grow.
    const auto probe = liveStreamEncodingProbe(dir, "whole.mp4", whole);
    liveStreamEncodingExpectVideo(probe, 320, 240, "whole");
    std::set<std::int64_t> keys;
    for (const auto& frame : probe["frames"])
        if (frame.value("key_frame", 0) == 1) keys.insert(frame.value("pts", std::int64_t{-1}));
    for (std::int64_t start : {0, 600, 1200, 1800}) EXPECT_TRUE(keys.count(start)) << start;
}

TEST(LiveStreamEncoding, ATurnedPictureStartsANewEncoderBehindADiscontinuity) {
    TempDir dir;
    LiveStreamEncodingClock clock;
    LiveStream stream(LiveStream::Settings{}, "ab", clock.function());
    liveStreamEncodingShow(stream, clock, 0, liveStreamEncodingFrame(320, 240, 10));
    ASSERT_TRUE(liveStreamEncodingStarted(stream, 0));
    liveStreamEncodingShow(stream, clock, 1, liveStreamEncodingFrame(320, 240, 40));
    ASSERT_TRUE(liveStreamEncodingMade(stream, 1));
    liveStreamEncodingShow(stream, clock, 2, liveStreamEncodingFrame(320, 240, 70));
    ASSERT_TRUE(liveStreamEncodingMade(stream, 2));
    // The device turns half a second later.
    liveStreamEncodingShow(stream, clock, 2.5, liveStreamEncodingFrame(240, 320, 100));
    ASSERT_TRUE(liveStreamEncodingStarted(stream, 1));
    liveStreamEncodingShow(stream, clock, 3.5, liveStreamEncodingFrame(240, 320, 130));
    ASSERT_TRUE(liveStreamEncodingMade(stream, 3));
    liveStreamEncodingShow(stream, clock, 4.5, liveStreamEncodingFrame(240, 320, 160));
    ASSERT_TRUE(liveStreamEncodingMade(stream, 4));

    EXPECT_EQ(stream.playlist(), std::string("#EXTM3U\n"
                                             "#EXT-X-VERSION:7\n"
                                             "#EXT-X-TARGETDURATION:1\n"
                                             "#EXT-X-MEDIA-SEQUENCE:0\n"
                                             "#EXT-X-DISCONTINUITY-SEQUENCE:0\n"
                                             "#EXT-X-INDEPENDENT-SEGMENTS\n"
                                             "#EXT-X-MAP:URI=\"ab-init-0.mp4\"\n"
                                             "#EXTINF:1.00000,\n"
                                             "ab-0.m4s\n"
                                             "#EXTINF:1.00000,\n"
                                             "ab-1.m4s\n"
                                             "#EXT-X-DISCONTINUITY\n"
                                             "#EXT-X-MAP:URI=\"ab-init-1.mp4\"\n"
                                             "#EXTINF:1.00000,\n"
                                             "ab-2.m4s\n"
                                             "#EXTINF:1.00000,\n"
                                             "ab-3.m4s\n"));
    const auto first = liveStreamEncodingProbe(dir, "first.mp4", {*stream.media("ab-init-0.mp4"), *stream.segment(1)});
    liveStreamEncodingExpectVideo(first, 320, 240, "before the turn");
    const auto turned =
        liveStreamEncodingProbe(dir, "turned.mp4", {*stream.media("ab-init-1.mp4"), *stream.segment(2), *stream.segment(3)});
    liveStreamEncodingExpectVideo(turned, 240, 320, "after the turn");
    // The new encoder counts from the picture that started it.
    EXPECT_EQ(liveStreamEncodingTimes(turned).front(), 0);
    EXPECT_GE(liveStreamEncodingLogged("live stream: encoding 240x320 (encoder 1)"), 1);
}

TEST(LiveStreamEncoding, PicturesAreScaledToEvenSidesAtTwoBitsAPixel) {
    struct Case {
        int width, height;
        int encodedWidth, encodedHeight;
        std::string bitRate;  // as the encoder writes its settings into the stream, in kbit/s
    };
    const std::vector<Case> cases = {
        {2532, 1170, 1920, 886, "bitrate=3402 "},
        {600, 400, 600, 400, "bitrate=1500 "},
        {1170, 2532, 886, 1920, "bitrate=3402 "},
        {3, 3, 2, 2, "bitrate=1500 "},
    };
    EXPECT_EQ(LiveStreamEncoder::bitRate(1920, 886), 3'402'240);
    EXPECT_EQ(LiveStreamEncoder::bitRate(600, 400), 1'500'000);
    TempDir dir;
    for (const auto& c : cases) {
        const auto name = std::to_string(c.width) + "x" + std::to_string(c.height);
        LiveStreamEncodingClock clock;
        LiveStream stream(LiveStream::Settings{}, "c", clock.function());
        liveStreamEncodingShow(stream, clock, 0, liveStreamEncodingFrame(c.width, c.height, 20));
        ASSERT_TRUE(liveStreamEncodingStarted(stream, 0)) << name;
        liveStreamEncodingShow(stream, clock, 1, liveStreamEncodingFrame(c.width, c.height, 50));
        ASSERT_TRUE(liveStreamEncodingMade(stream, 1)) << name;
        const auto media = *stream.segment(0);
        liveStreamEncodingExpectVideo(liveStreamEncodingProbe(dir, name + ".mp4", {*stream.initSegment(0), media}),
                                      c.encodedWidth, c.encodedHeight, name);
        EXPECT_NE(liveStreamEncodingText(media).find(c.bitRate), std::string::npos) << name;
    }

    // A 3 x 3 crop of a device's buffer is encoded at 2 x 2.
    {
        auto buffer = std::make_shared<PixelBuffer>();
        buffer->width = 16;
        buffer->height = 16;
        buffer->pixelFormat = pixelFormatBGRA;
        buffer->bytesPerRow = 16 * 4;
        buffer->bytes.assign(16 * 16 * 4, 180);
        LiveStreamEncodingClock clock;
        LiveStream stream(LiveStream::Settings{}, "crop", clock.function());
        const MirrorFrame frame{MirrorFrame::Buffer{buffer, Rect(5, 6, 3, 3)}};
        liveStreamEncodingShow(stream, clock, 0, frame);
        ASSERT_TRUE(liveStreamEncodingStarted(stream, 0));
        liveStreamEncodingShow(stream, clock, 1, frame);
        ASSERT_TRUE(liveStreamEncodingMade(stream, 1));
        liveStreamEncodingExpectVideo(liveStreamEncodingProbe(dir, "crop.mp4", {*stream.initSegment(0), *stream.segment(0)}),
                                      2, 2, "a 3 x 3 crop");
    }

    // A picture a pixel wide is dropped: it takes no encoder of its own.
    LiveStreamEncodingClock clock;
    LiveStream stream(LiveStream::Settings{}, "d", clock.function());
    liveStreamEncodingShow(stream, clock, 0, liveStreamEncodingFrame(8, 8, 20));
    ASSERT_TRUE(liveStreamEncodingStarted(stream, 0));
    liveStreamEncodingShow(stream, clock, 0.5, liveStreamEncodingFrame(1, 40, 20));
    liveStreamEncodingShow(stream, clock, 1, liveStreamEncodingFrame(8, 8, 60));
    ASSERT_TRUE(liveStreamEncodingMade(stream, 1));
    EXPECT_EQ(stream.initSegment(1), std::nullopt);
    liveStreamEncodingExpectVideo(liveStreamEncodingProbe(dir, "narrow.mp4", {*stream.initSegment(0), *stream.segment(0)}),
                                  8, 8, "after a narrow picture");
}

// Browsers take an HD stream that names no colours for BT.709: the stream
// names BT.709 in video range, and a saturated colour read back with that
// matrix is the colour it was made of.
TEST(LiveStreamEncoding, ColoursAreBT709InVideoRangeAndSaySo) {
    struct Case {
        const char* name;
        std::uint8_t red, green, blue;
    };
    const std::vector<Case> cases = {
        {"green", 47, 210, 88},
        {"red", 255, 59, 48},
        {"blue", 0, 122, 255},
    };
    TempDir dir;
    for (const auto& c : cases) {
        auto image = std::make_shared<RGBAImage>();
        image->width = 64;
        image->height = 64;
        image->pixels.resize(image->bytesPerRow() * 64);
        for (std::size_t at = 0; at < image->pixels.size(); at += 4) {
            image->pixels[at] = c.red;
            image->pixels[at + 1] = c.green;
            image->pixels[at + 2] = c.blue;
            image->pixels[at + 3] = 255;
        }
        const MirrorFrame frame{std::shared_ptr<const RGBAImage>(image)};
        LiveStreamEncodingClock clock;
        LiveStream stream(LiveStream::Settings{}, "f", clock.function());
        liveStreamEncodingShow(stream, clock, 0, frame);
        ASSERT_TRUE(liveStreamEncodingStarted(stream, 0)) << c.name;
        liveStreamEncodingShow(stream, clock, 1, frame);
        ASSERT_TRUE(liveStreamEncodingMade(stream, 1)) << c.name;
        const std::vector<std::vector<std::uint8_t>> parts{*stream.initSegment(0), *stream.segment(0)};

        const auto tags = liveStreamEncodingRunProbe(dir, std::string(c.name) + ".mp4", parts, [](const std::string& file) {
            return std::vector<std::string>{"-show_entries",
                                            "stream=color_range,color_space,color_transfer,color_primaries", file};
        });
        ASSERT_FALSE(tags.is_discarded()) << c.name;
        const auto& video = tags["streams"][0];
        EXPECT_EQ(video.value("color_range", ""), "tv") << c.name;
        EXPECT_EQ(video.value("color_space", ""), "bt709") << c.name;
        EXPECT_EQ(video.value("color_transfer", ""), "bt709") << c.name;
        EXPECT_EQ(video.value("color_primaries", ""), "bt709") << c.name;

        // The first picture as RGB, read with BT.709 whatever the stream says.
        const auto outputs = dir / (std::string(c.name) + "-rgb");
        std::filesystem::create_directories(outputs);
        ChildProcess decode("/usr/bin/ffmpeg",
                            {"ffmpeg", "-v", "error", "-i", (dir / (std::string(c.name) + ".mp4")).string(),
                             "-frames:v", "1", "-vf", "scale=in_color_matrix=bt709:in_range=tv,format=rgb24", "-f",
                             "rawvideo", "-"},
                            outputs);
        ASSERT_EQ(decode.waitForEnd(std::chrono::seconds(60)), ChildProcess::exitedWith(0)) << decode.standardError();
        const auto rgb = decode.standardOutput();
        ASSERT_EQ(rgb.size(), 64u * 64u * 3u) << c.name;
        double sums[3] = {0, 0, 0};
        for (std::size_t at = 0; at < rgb.size(); ++at) sums[at % 3] += static_cast<unsigned char>(rgb[at]);
        const double pixels = 64.0 * 64.0;
        EXPECT_NEAR(sums[0] / pixels, c.red, 6) << c.name;
        EXPECT_NEAR(sums[1] / pixels, c.green, 6) << c.name;
        EXPECT_NEAR(sums[2] / pixels, c.blue, 6) << c.name;
    }
}

TEST(LiveStreamEncoding, AStillScreenKeepsSegmentsComing) {
    TempDir dir;
    LiveStream::Settings settings;
    settings.segmentDuration = 0.2;
    settings.repeatInterval = 0.04;
    LiveStream stream(settings, "e", [] { return hostMediaTime(); });
    // One picture only: the stream shows it again and again.
    stream.append(liveStreamEncodingFrame(64, 48, 30));
    ASSERT_TRUE(liveStreamEncodingMade(stream, 5));
    const auto segment = stream.segment(4);
    ASSERT_TRUE(segment);
    liveStreamEncodingExpectVideo(liveStreamEncodingProbe(dir, "still.mp4", {*stream.initSegment(0), *segment}), 64,
                                  48, "still");
    stream.stop();
}

// A picture no encoder takes (two pixels by 2.2 million) fails once and is
// tried again only two seconds after the failure, by the repeat timer.
TEST(LiveStreamEncoding, AfterAnEncoderFailsToStartNothingIsTriedForTwoSeconds) {
    const std::string failure = "live stream: no H.264 encoder for 2x2200000";
    const auto failures = [&] { return liveStreamEncodingLogged(failure); };
    const auto before = failures();
    LiveStream::Settings settings;
    settings.maxLongSide = 3'000'000;
    LiveStreamEncodingClock clock;
    LiveStream stream(settings, "h", clock.function());
    liveStreamEncodingShow(stream, clock, 0, liveStreamEncodingGrey(2, 2'200'000, 50));
    ASSERT_TRUE(waitUntil([&] { return failures() == before + 1; }, std::chrono::seconds(30)));
    // The timer keeps the picture; a few of its ticks pass without a try.
    clock.now->store(1.9);
    EXPECT_FALSE(waitUntil([&] { return failures() > before + 1; }, std::chrono::milliseconds(800)));
    clock.now->store(2.0);
    EXPECT_TRUE(waitUntil([&] { return failures() == before + 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(stream.initSegment(0), std::nullopt);
    EXPECT_EQ(stream.initSegment(1), std::nullopt);
}

// A headless run's terminal is the process's standard error: the encoder's
// own lines (its start-up and its statistics) must not reach it, while an
// error the libraries report goes to the log.
TEST(LiveStreamEncoding, TheEncoderPrintsNothingAndLibraryErrorsGoToTheLog) {
    const auto logged = liveStreamEncodingLogged;
    const auto errorsBefore = logged(" E FFmpeg: a library error 42");
    TempDir dir;
    const auto captured = dir / "stderr";
    const int saved = ::dup(2);
    ASSERT_GE(saved, 0);
    const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, 2);
    ::close(file);
    {
        LiveStreamEncodingClock clock;
        LiveStream stream(LiveStream::Settings{}, "f", clock.function());
        liveStreamEncodingShow(stream, clock, 0, liveStreamEncodingFrame(320, 240, 0));
        EXPECT_TRUE(liveStreamEncodingStarted(stream, 0));
        liveStreamEncodingShow(stream, clock, 1, liveStreamEncodingFrame(320, 240, 90));
        EXPECT_TRUE(liveStreamEncodingMade(stream, 1));
        stream.stop();
        av_log(nullptr, AV_LOG_INFO, "an info line\n");
        av_log(nullptr, AV_LOG_ERROR, "a library error %d\n", 42);
    }
    ::dup2(saved, 2);
    ::close(saved);

    EXPECT_EQ(readFile(captured), "");
    EXPECT_EQ(logged(" E FFmpeg: a library error 42"), errorsBefore + 1);
    EXPECT_EQ(logged("an info line"), 0);
}
