// Screen recordings read back with FFmpeg's own tools (ffprobe, ffmpeg) and
// libraries: the movie's size and bit rate, its timeline on the host media
// clock, dropped pictures, letterboxing, failures, the hidden file a movie
// is written into before it takes its name, and what becomes of that file
// when the recording's process is killed. The recorder's clock is a manual
// one, so every picture arrives exactly when the test says; recordings
// that run in a child of their own go by the real one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <nlohmann/json.hpp>

#include "foundation/TolvaneError.h"
#include "media/RecordingFormat.h"
#include "media/SavedMedia.h"
#include "media/ScreenRecorder.h"
#include "support/ChildProcess.h"
#include "support/FillingDisk.h"
#include "support/ScopedManualClock.h"
#include "support/ScopedTimeZone.h"
#include "support/TestSupport.h"

using namespace tolvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tolvane::testing::busyPicture;
using tolvane::testing::ChildProcess;
using tolvane::testing::FillingDisk;
using tolvane::testing::TempDir;

namespace {

// A picture of one colour.
std::shared_ptr<const RGBAImage> solidPicture(int width, int height, std::uint8_t red, std::uint8_t green,
                                              std::uint8_t blue) {
    auto picture = std::make_shared<RGBAImage>();
    picture->width = width;
    picture->height = height;
    picture->pixels.resize(picture->bytesPerRow() * height);
    for (std::size_t i = 0; i < picture->pixels.size(); i += 4) {
        picture->pixels[i] = red;
        picture->pixels[i + 1] = green;
        picture->pixels[i + 2] = blue;
        picture->pixels[i + 3] = 255;
    }
    return picture;
}

MirrorFrame imageFrame(std::shared_ptr<const RGBAImage> picture) { return MirrorFrame{std::move(picture)}; }

// What ffprobe says of a movie: its format and its one video stream,
// packets counted.
struct Probe {
    nlohmann::json format;
    nlohmann::json stream;
};

Probe probe(const fs::path& movie, const fs::path& outputs) {
    ChildProcess ffprobe("/usr/bin/ffprobe",
                         {"ffprobe", "-v", "error", "-count_packets", "-show_format", "-show_streams", "-of", "json",
                          movie.string()},
                         outputs);
    const auto end = ffprobe.waitForEnd(30s);
    EXPECT_EQ(end, ChildProcess::exitedWith(0)) << ffprobe.standardError();
    const auto answer = nlohmann::json::parse(ffprobe.standardOutput(), nullptr, false);
    if (answer.is_discarded() || !answer.contains("streams") || answer["streams"].size() != 1) {
        ADD_FAILURE() << "ffprobe: " << ffprobe.standardOutput() << ffprobe.standardError();
        return {};
    }
    return {answer["format"], answer["streams"][0]};
}

double numberIn(const nlohmann::json& value) { return std::stod(value.get<std::string>()); }

// The gray values of the last picture of a movie, decoded by ffmpeg.
std::string lastPictureGrays(const fs::path& movie, std::size_t pixels, const fs::path& outputs) {
    ChildProcess ffmpeg("/usr/bin/ffmpeg",
                        {"ffmpeg", "-v", "error", "-sseof", "-0.2", "-i", movie.string(), "-update", "1", "-f",
                         "rawvideo", "-pix_fmt", "gray", "-"},
                        outputs);
    EXPECT_EQ(ffmpeg.waitForEnd(30s), ChildProcess::exitedWith(0)) << ffmpeg.standardError();
    const auto grays = ffmpeg.standardOutput();
    return grays.size() < pixels ? grays : grays.substr(grays.size() - pixels);
}

std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> partialsIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& name : filesIn(folder))
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ".partial") == 0) names.push_back(name);
    return names;
}

// The times of a movie's pictures in seconds, as FFmpeg's demuxer reads
// them; nothing when it can't open the file.
std::optional<std::vector<double>> pictureTimes(const fs::path& movie) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, movie.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    std::vector<double> times;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        const AVStream* stream = format->streams[packet->stream_index];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            times.push_back(static_cast<double>(packet->pts) * stream->time_base.num / stream->time_base.den);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return times;
}

int picturesIn(const fs::path& movie) {
    const auto times = pictureTimes(movie);
    return times ? static_cast<int>(times->size()) : -1;
}

// The pictures FFmpeg's H.264 decoder makes of a movie, every one decoded
// without an error; -1 at the first error.
int decodedPictures(const fs::path& movie) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, movie.c_str(), nullptr, nullptr) < 0) return -1;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* decoder =
        index >= 0 ? avcodec_find_decoder(format->streams[index]->codecpar->codec_id) : nullptr;
    AVCodecContext* codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int pictures = -1;
    if (codec && avcodec_parameters_to_context(codec, format->streams[index]->codecpar) >= 0 &&
        avcodec_open2(codec, decoder, nullptr) >= 0) {
        pictures = 0;
        const auto receive = [&] {
            int result;
            while ((result = avcodec_receive_frame(codec, frame)) >= 0) {
                ++pictures;
                av_frame_unref(frame);
            }
            return result == AVERROR(EAGAIN) || result == AVERROR_EOF;
        };
        bool decoding = true;
        while (decoding && av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == index) decoding = avcodec_send_packet(codec, packet) >= 0 && receive();
            av_packet_unref(packet);
        }
        if (!decoding || avcodec_send_packet(codec, nullptr) < 0 || !receive()) pictures = -1;
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return pictures;
}

// The kinds of the boxes at the top of an MPEG-4 or QuickTime file, in order.
std::vector<std::string> topLevelBoxes(const fs::path& movie) {
    const auto bytes = tolvane::testing::readFile(movie);
    const auto number = [&](std::size_t at, int size) {
        std::uint64_t value = 0;
        for (int i = 0; i < size; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
        return value;
    };
    std::vector<std::string> kinds;
    for (std::size_t at = 0; at + 8 <= bytes.size();) {
        std::uint64_t size = number(at, 4);
        if (size == 1 && at + 16 <= bytes.size()) size = number(at + 8, 8);
        if (size == 0) size = bytes.size() - at;
        kinds.push_back(bytes.substr(at + 4, 4));
        if (size < 8) break;
        at += size;
    }
    return kinds;
}

bool has(const std::vector<std::string>& kinds, const std::string& kind) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// A plain movie: one index of every picture, no fragments.
void expectPlainMovie(const fs::path& movie) {
    const auto kinds = topLevelBoxes(movie);
    EXPECT_TRUE(has(kinds, "moov") && has(kinds, "mdat")) << ::testing::PrintToString(kinds);
    EXPECT_FALSE(has(kinds, "moof") || has(kinds, "mfra")) << ::testing::PrintToString(kinds);
}

// The number after the last "<word> " line a child wrote; -1 when none.
double lastNumber(const std::string& output, const std::string& word) {
    const auto at = output.rfind(word + " ");
    if (at == std::string::npos) return -1;
    const auto end = output.find('\n', at);
    if (end == std::string::npos) return -1;
    return std::stod(output.substr(at + word.size() + 1, end - at - word.size() - 1));
}

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }

private:
    mode_t previous_;
};

class ScreenRecorderTest : public ::testing::Test {
protected:
    // Hands the picture over at the clock's time and waits until the
    // recorder has written or dropped it.
    void show(ScreenRecorder& recorder, const MirrorFrame& frame) {
        recorder.append(frame);
        ASSERT_TRUE(tolvane::testing::waitUntil([&] { return !recorder.isWriting(); }, 60s));
    }

    tolvane::testing::ScopedManualClock clock;
    TempDir movies;
    TempDir outputs;
};

TEST(SavedMedia, NamesCarryTheDeviceAndTheLocalTime) {
    tolvane::testing::ScopedTimeZone zone("CET-1");
    // 13:05:09 UTC on 4 March 2026 is 14:05:09 in Central Europe.
    const auto date = std::chrono::system_clock::time_point(std::chrono::seconds(1772629509));
    EXPECT_EQ(SavedMedia::name("iPad Air", date), "iPad Air 2026-03-04 at 14.05.09");
}

// A device's name makes one file name that holds none of the characters
// that hide or reorder text: a file manager, a terminal or a sentence that
// shows the name reads it as the device shows it.
TEST(SavedMedia, FileNamesLeaveOutSeparatorsAndHiddenCharacters) {
    struct Case {
        const char* what;
        std::string name;
        std::string file;
    };
    const std::vector<Case> cases{
        {"a plain name", "Pixel 9 2026-03-04 at 14.05.09", "Pixel 9 2026-03-04 at 14.05.09"},
        {"separators", "A/B: C", "A-B- C"},
        {"an override", "iPhone \u202E71 enohPi 2026-03-04", "iPhone 71 enohPi 2026-03-04"},
        {"isolates and marks", "\u2067Lab\u2069\u200F \u061C1", "Lab 1"},
        {"control characters", "Pat\n\tiPhone\x1B[2K\x7F\u0085", "PatiPhone[2K"},
        {"invisible letters", "Se\u200Bcret\uFEFF\U000E0041", "Secret"},
        {"an emoji of several characters", "Dev \U0001F469\u200D\U0001F4BB", "Dev \U0001F469\u200D\U0001F4BB"},
        {"right-to-left letters and markup-like text", "\u05D3\u05E0\u05D4 <b>", "\u05D3\u05E0\u05D4 <b>"},
    };
    for (const auto& c : cases) EXPECT_EQ(SavedMedia::fileName(c.name), c.file) << c.what;
}

TEST(SavedMedia, UniqueURLsMakeOneFileNameAndCountUpPastTakenNames) {
    TempDir folder;
    EXPECT_EQ(SavedMedia::uniqueURL(folder.path(), "A/B: C", "mp4"), folder / "A-B- C.mp4");

    const std::string name = "Pixel 9 2026-03-04 at 14.05.09";
    EXPECT_EQ(SavedMedia::uniqueURL(folder.path(), name, "mp4"), folder / (name + ".mp4"));
    tolvane::testing::writeFile(folder / (name + ".mp4"), "");
    EXPECT_EQ(SavedMedia::uniqueURL(folder.path(), name, "mp4"), folder / (name + " 2.mp4"));
    // A link to nowhere takes its name too.
    fs::create_symlink(folder / "nowhere", folder / (name + " 2.mp4"));
    EXPECT_EQ(SavedMedia::uniqueURL(folder.path(), name, "mp4"), folder / (name + " 3.mp4"));
    // Another extension is another name.
    EXPECT_EQ(SavedMedia::uniqueURL(folder.path(), name, "mov"), folder / (name + ".mov"));
}

TEST(RecordingFormat, NamesItsTwoMovieFormats) {
    EXPECT_EQ(allCases<RecordingFormat>(), (std::vector{RecordingFormat::mp4, RecordingFormat::mov}));
    EXPECT_EQ(defaultRecordingFormat, RecordingFormat::mp4);
    struct Case {
        RecordingFormat format;
        std::string_view raw, title, extension;
    };
    const Case cases[] = {{RecordingFormat::mp4, "mp4", "MP4", "mp4"}, {RecordingFormat::mov, "mov", "MOV", "mov"}};
    for (const auto& c : cases) {
        EXPECT_EQ(rawValue(c.format), c.raw);
        EXPECT_EQ(fromRawValue<RecordingFormat>(c.raw), c.format);
        EXPECT_EQ(title(c.format), c.title);
        EXPECT_EQ(fileExtension(c.format), c.extension);
    }
    for (std::string_view other : {"MP4", "mpeg4", "", "m4v"})
        EXPECT_EQ(fromRawValue<RecordingFormat>(other), std::nullopt) << other;
}

TEST(ScreenRecorder, TheBitRateIsFourBitsAPixelAndAtLeastFourMillion) {
    EXPECT_EQ(ScreenRecorder::averageBitRate(1178, 2556), 12'043'872);
    EXPECT_EQ(ScreenRecorder::averageBitRate(640, 480), 4'000'000);
    EXPECT_EQ(ScreenRecorder::averageBitRate(1000, 1000), 4'000'000);
    EXPECT_EQ(ScreenRecorder::averageBitRate(1000, 1002), 4'008'000);
}

TEST_F(ScreenRecorderTest, APhoneScreenIsRecordedWithEvenSidesAtItsBitRate) {
    const auto url = movies / "Phone.mp4";
    ScreenRecorder recorder(url, RecordingFormat::mp4);
    std::vector<std::shared_ptr<const RGBAImage>> pictures;
    for (std::uint32_t seed = 0; seed < 4; ++seed) pictures.push_back(busyPicture(1179, 2556, seed));
    constexpr int count = 60;
    for (int i = 0; i < count; ++i) {
        show(recorder, imageFrame(pictures[i % pictures.size()]));
        clock->advance(std::chrono::nanoseconds(1'000'000'000 / 60));
    }
    EXPECT_EQ(recorder.framesEncoded(), count);
    EXPECT_EQ(recorder.finish(), url);

    const auto movie = probe(url, outputs.path());
    EXPECT_EQ(movie.stream.value("codec_name", ""), "h264");
    EXPECT_EQ(movie.stream.value("width", 0), 1178);
    EXPECT_EQ(movie.stream.value("height", 0), 2556);
    EXPECT_EQ(movie.stream.value("time_base", ""), "1/600");
    EXPECT_EQ(movie.stream.value("nb_read_packets", ""), std::to_string(count));
    EXPECT_NEAR(numberIn(movie.format["duration"]), 1.0, 0.02);
    // The encoder spends what it was given: 12,043,872 bits a second, as
    // near as its rate control comes over one second of pictures.
    const double bitRate = numberIn(movie.stream["bit_rate"]);
    EXPECT_NEAR(bitRate / 12'043'872, 1.0, 0.15) << bitRate;
    EXPECT_EQ(movie.format["tags"].value("major_brand", ""), "isom");
    expectPlainMovie(url);
}

TEST_F(ScreenRecorderTest, TheSourceSizeIsTheCropsAndAQuickTimeMovieIsOne) {
    auto buffer = std::make_shared<PixelBuffer>();
    buffer->width = 300;
    buffer->height = 200;
    buffer->pixelFormat = pixelFormatBGRA;
    buffer->bytesPerRow = 300 * 4;
    buffer->bytes.assign(buffer->bytesPerRow * 200, 128);
    const auto url = movies / "Cropped.mov";
    ScreenRecorder recorder(url, RecordingFormat::mov);
    EXPECT_EQ(recorder.url(), url);
    EXPECT_EQ(recorder.format(), RecordingFormat::mov);
    show(recorder, MirrorFrame{MirrorFrame::Buffer{buffer, Rect(10, 20, 101.5, 51)}});
    clock->advance(100ms);
    recorder.finish();
    const auto movie = probe(url, outputs.path());
    EXPECT_EQ(movie.stream.value("width", 0), 100);
    EXPECT_EQ(movie.stream.value("height", 0), 50);
    EXPECT_EQ(movie.format["tags"].value("major_brand", ""), "qt  ");
    expectPlainMovie(url);
}

TEST_F(ScreenRecorderTest, PicturesCloserThanANinetiethOfASecondAreDropped) {
    const auto url = movies / "Quick.mp4";
    ScreenRecorder recorder(url, RecordingFormat::mp4);
    // 30 pictures 5 ms apart: written at 0, 15, 30, … ms.
    for (int i = 0; i < 30; ++i) {
        show(recorder, imageFrame(solidPicture(64, 64, static_cast<std::uint8_t>(8 * i), 0, 0)));
        clock->advance(5ms);
    }
    EXPECT_EQ(recorder.framesEncoded(), 10);
    clock->advance(100ms);
    recorder.finish();
    const auto movie = probe(url, outputs.path());
    // And the last one again where the recording ends.
    EXPECT_EQ(movie.stream.value("nb_read_packets", ""), "11");
    EXPECT_NEAR(numberIn(movie.format["duration"]), 0.25, 0.02);
}

TEST_F(ScreenRecorderTest, AStillScreenLastsUntilTheRecordingIsFinished) {
    const auto url = movies / "Still.mp4";
    ScreenRecorder recorder(url, RecordingFormat::mp4);
    show(recorder, imageFrame(solidPicture(200, 100, 0, 200, 0)));
    clock->advance(10s);
    recorder.finish();
    const auto movie = probe(url, outputs.path());
    EXPECT_EQ(movie.stream.value("nb_read_packets", ""), "2");
    EXPECT_NEAR(numberIn(movie.format["duration"]), 10.0, 0.02);
    expectPlainMovie(url);
}

// A recording whose device went is seen to end only a while after the
// device's last picture, and meanwhile its still screen was written again:
// ended at the last picture, its movie is the span of the pictures that
// came and one picture's time, without those repeats.
TEST_F(ScreenRecorderTest, ARecordingEndedAtItsLastPictureLastsAsLongAsThePicturesThatCame) {
    const auto url = movies / "Went.mp4";
    ScreenRecorder recorder(url, RecordingFormat::mp4);
    show(recorder, imageFrame(solidPicture(200, 100, 0, 200, 0)));
    clock->advance(100ms);
    show(recorder, imageFrame(solidPicture(200, 100, 200, 0, 0)));
    // Seconds go by before anyone learns the device went: the still screen
    // is written again into the recording's file.
    for (int second = 0; second < 3; ++second) clock->advance(1s);
    const auto partials = partialsIn(movies.path());
    ASSERT_EQ(partials.size(), 1u);
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return picturesIn(movies / partials[0]) > 2; }, 30s))
        << "the still screen was never written again";

    EXPECT_EQ(recorder.finish(RecordingEnd::lastPicture), url);
    const auto movie = probe(url, outputs.path());
    EXPECT_EQ(movie.stream.value("nb_read_packets", ""), "2");
    EXPECT_NEAR(numberIn(movie.format["duration"]), 0.1 + 1.0 / 60, 0.005);
    expectPlainMovie(url);
}

TEST_F(ScreenRecorderTest, ATurnedPictureKeepsTheMoviesSizeBetweenBlackBars) {
    const auto url = movies / "Turned.mp4";
    ScreenRecorder recorder(url, RecordingFormat::mp4);
    show(recorder, imageFrame(solidPicture(100, 200, 255, 255, 255)));
    clock->advance(100ms);
    show(recorder, imageFrame(solidPicture(200, 100, 255, 255, 255)));
    clock->advance(100ms);
    recorder.finish();
    const auto movie = probe(url, outputs.path());
    EXPECT_EQ(movie.stream.value("width", 0), 100);
    EXPECT_EQ(movie.stream.value("height", 0), 200);
    // The wide picture is 100 × 50 in the middle; black above and below.
    const auto grays = lastPictureGrays(url, 100 * 200, outputs.path());
    ASSERT_EQ(grays.size(), 100u * 200u);
    const auto gray = [&](int x, int y) { return static_cast<unsigned char>(grays[y * 100 + x]); };
    for (int y : {2, 60, 140, 197}) EXPECT_LT(gray(50, y), 30) << "row " << y;
    for (int y : {80, 100, 120}) EXPECT_GT(gray(50, y), 220) << "row " << y;
}

// A movie's colours are BT.709 in video range and the movie says so, so a
// player shows the device's colours: a saturated green read back with the
// matrix the movie names comes back within a few levels.
TEST_F(ScreenRecorderTest, ColoursAreBT709InVideoRangeAndTheMovieSaysSo) {
    struct Case {
        const char* name;
        std::uint8_t red, green, blue;
    };
    for (const auto& c : {Case{"green", 47, 210, 88}, Case{"red", 255, 59, 48}, Case{"blue", 0, 122, 255}}) {
        SCOPED_TRACE(c.name);
        const auto url = movies / (std::string(c.name) + ".mp4");
        ScreenRecorder recorder(url, RecordingFormat::mp4);
        show(recorder, imageFrame(solidPicture(64, 64, c.red, c.green, c.blue)));
        clock->advance(100ms);
        ASSERT_EQ(recorder.finish(), url);
        const auto stream = probe(url, outputs.path()).stream;
        EXPECT_EQ(stream.value("color_range", ""), "tv");
        EXPECT_EQ(stream.value("color_space", ""), "bt709");
        EXPECT_EQ(stream.value("color_transfer", ""), "bt709");
        EXPECT_EQ(stream.value("color_primaries", ""), "bt709");

        ChildProcess decode("/usr/bin/ffmpeg",
                            {"ffmpeg", "-v", "error", "-i", url.string(), "-frames:v", "1", "-vf",
                             "scale=in_color_matrix=bt709:in_range=tv,format=rgb24", "-f", "rawvideo", "-"},
                            outputs.path());
        ASSERT_EQ(decode.waitForEnd(60s), ChildProcess::exitedWith(0)) << decode.standardError();
        const auto rgb = decode.standardOutput();
        ASSERT_EQ(rgb.size(), 64u * 64u * 3u);
        double sums[3] = {0, 0, 0};
        for (std::size_t at = 0; at < rgb.size(); ++at) sums[at % 3] += static_cast<unsigned char>(rgb[at]);
        EXPECT_NEAR(sums[0] / (64.0 * 64.0), c.red, 6);
        EXPECT_NEAR(sums[1] / (64.0 * 64.0), c.green, 6);
        EXPECT_NEAR(sums[2] / (64.0 * 64.0), c.blue, 6);
    }
}

TEST_F(ScreenRecorderTest, TheMovieTakesItsNameOnlyOnceItIsComplete) {
    const auto url = movies / "Named.mp4";
    ScreenRecorder recorder(url, RecordingFormat::mp4);
    show(recorder, imageFrame(solidPicture(64, 64, 10, 20, 30)));
    // Meanwhile it is a hidden file beside its name.
    const auto writing = filesIn(movies.path());
    ASSERT_EQ(writing.size(), 1u);
    EXPECT_EQ(writing[0].rfind(".Named.mp4.", 0), 0u) << writing[0];
    clock->advance(100ms);
    EXPECT_EQ(recorder.finish(), url);
    EXPECT_EQ(filesIn(movies.path()), std::vector<std::string>{"Named.mp4"});

    // A name taken while recording is left alone: the movie takes the next free one.
    const auto taken = movies / "Taken.mp4";
    ScreenRecorder second(taken, RecordingFormat::mp4);
    show(second, imageFrame(solidPicture(64, 64, 10, 20, 30)));
    tolvane::testing::writeFile(taken, "someone else's");
    clock->advance(100ms);
    EXPECT_EQ(second.finish(), movies / "Taken 2.mp4");
    EXPECT_EQ(tolvane::testing::readFile(taken), "someone else's");
    EXPECT_EQ(probe(movies / "Taken 2.mp4", outputs.path()).stream.value("width", 0), 64);
}

TEST_F(ScreenRecorderTest, FailuresLeaveNoMovieAndTheFirstIsLoggedOnce) {
    // No picture at all.
    {
        ScreenRecorder recorder(movies / "Empty.mp4", RecordingFormat::mp4);
        clock->advance(1s);
        try {
            recorder.finish();
            ADD_FAILURE() << "finished without a picture";
        } catch (const TolvaneError& error) {
            EXPECT_EQ(error.message(), "No picture came from the device while recording.");
        }
    }
    EXPECT_TRUE(filesIn(movies.path()).empty());

    // A movie that can't be started: the first failure is told once, and
    // finish() fails with it.
    std::vector<std::string> logged;
    const auto url = movies / "missing folder" / "Broken.mp4";
    ScreenRecorder recorder(url, RecordingFormat::mp4, [&](std::string_view line) { logged.emplace_back(line); });
    show(recorder, imageFrame(solidPicture(64, 64, 0, 0, 0)));
    clock->advance(100ms);
    show(recorder, imageFrame(solidPicture(64, 64, 9, 9, 9)));
    EXPECT_EQ(recorder.framesEncoded(), 0);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind("recording failed: The movie " + url.string() + " couldn't be written: ", 0), 0u)
        << logged[0];
    try {
        recorder.finish();
        ADD_FAILURE() << "finished a movie that never started";
    } catch (const TolvaneError& error) {
        EXPECT_EQ("recording failed: " + error.message(), logged[0]);
    }
    EXPECT_TRUE(filesIn(movies.path()).empty());
}

// A recording that meets a full disk once pictures are in its file keeps
// every picture written before: it is told once, at the first write that
// fails, naming the disk; and the movie it finishes holds those pictures,
// playable to the end: a plain one when there is room again for the copy,
// the fragmented one as it stands when there isn't.
TEST_F(ScreenRecorderTest, ARecordingThatMeetsAFullDiskKeepsWhatWasWritten) {
    struct Case {
        const char* name;
        bool roomAtTheEnd;
    };
    for (const Case& c : {Case{"room again at the end", true}, Case{"still full at the end", false}}) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const auto url = folder / "Full.mp4";
        FillingDisk disk(160 * 1024);
        std::vector<std::string> told, logged;
        ScreenRecorder recorder(
            url, RecordingFormat::mp4, [&](std::string_view line) { logged.emplace_back(line); },
            [&](const std::string& reason) { told.push_back(reason); });
        std::uint32_t seed = 0;
        while (told.empty() && seed < 200) {
            show(recorder, imageFrame(busyPicture(320, 240, seed++)));
            clock->advance(50ms);
        }
        ASSERT_EQ(told.size(), 1u);
        const int kept = recorder.framesEncoded();
        ASSERT_GE(kept, 2);
        EXPECT_EQ(recorder.cutShort(), told[0]);
        EXPECT_EQ(told[0].rfind("The recording stopped ", 0), 0u) << told[0];
        EXPECT_NE(told[0].find(": the disk /"), std::string::npos) << told[0];
        EXPECT_NE(told[0].find(" is full. The movie keeps the " + std::to_string(kept) +
                               " pictures written until then."),
                  std::string::npos)
            << told[0];
        EXPECT_EQ(logged, std::vector<std::string>{"recording stopped: " + told[0]});
        // What comes after is not written, and not told again.
        for (int i = 0; i < 5; ++i) {
            show(recorder, imageFrame(busyPicture(320, 240, seed++)));
            clock->advance(50ms);
        }
        EXPECT_EQ(recorder.framesEncoded(), kept);
        EXPECT_EQ(told.size(), 1u);

        if (c.roomAtTheEnd) disk.makeRoom(64 * 1024 * 1024);
        EXPECT_EQ(recorder.finish(), url);
        EXPECT_EQ(filesIn(folder.path()), std::vector<std::string>{"Full.mp4"});
        EXPECT_EQ(picturesIn(url), kept);
        EXPECT_EQ(decodedPictures(url), kept);
        if (c.roomAtTheEnd)
            expectPlainMovie(url);
        else
            EXPECT_TRUE(has(topLevelBoxes(url), "moof"));
        EXPECT_EQ(probe(url, outputs.path()).stream.value("width", 0), 320);
    }
}

// A recording whose process ends after the disk filled, before it was
// stopped, leaves what a killed recording leaves: the next start makes the
// movie of the pictures written before, once there is room.
TEST_F(ScreenRecorderTest, ARecordingThatMetAFullDiskAndWasKilledBecomesItsMovieAtTheNextStart) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The recording runs in a child that runs this test again up to here:
    // the folder both find is named for this process, the child's parent.
    const auto folderOf = [](pid_t test) {
        return fs::temp_directory_path() / ("tolvane-filled-" + std::to_string(test));
    };
    // Made by the child (made here, it would be made by the child for itself
    // too, and left), removed however the test ends.
    const auto folder = folderOf(::getpid());
    const std::unique_ptr<const fs::path, void (*)(const fs::path*)> removed(
        &folder, [](const fs::path* made) { fs::remove_all(*made); });
    const auto url = folder / "Filled.mp4";
    const auto fillThenDie = [&] {
        const auto url = folderOf(::getppid()) / "Filled.mp4";
        fs::create_directories(url.parent_path());
        FillingDisk disk(160 * 1024);
        ScreenRecorder recorder(url, RecordingFormat::mp4);
        for (std::uint32_t seed = 0; seed < 200 && !recorder.cutShort(); ++seed) {
            show(recorder, imageFrame(busyPicture(320, 240, seed)));
            clock->advance(50ms);
        }
        if (!recorder.cutShort()) std::_Exit(2);
        std::fprintf(stderr, "kept %d\n", recorder.framesEncoded());
        std::_Exit(0);
    };
    EXPECT_EXIT(fillThenDie(), ::testing::ExitedWithCode(0), "kept [0-9]+");
    EXPECT_EQ(partialsIn(folder).size(), 1u);
    EXPECT_EQ(ScreenRecorder::recoverUnfinished(folder), std::vector<fs::path>{url});
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"Filled.mp4"});
    EXPECT_GE(picturesIn(url), 2);
    EXPECT_EQ(decodedPictures(url), picturesIn(url));
    expectPlainMovie(url);
}

// The same on the kernel's own refusal, a file size limit (EFBIG) on the
// process: the limit would hold for the whole test program, so the
// recording runs in a child of its own.
TEST_F(ScreenRecorderTest, AMovieThatAFileLimitStopsHalfwayKeepsWhatWasWritten) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto recordUntilTheLimit = [&] {
        const rlimit small{64 * 1024, 64 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) std::_Exit(2);
        std::signal(SIGXFSZ, SIG_IGN);
        const auto url = movies / "Limited.mp4";
        ScreenRecorder recorder(url, RecordingFormat::mp4);
        for (std::uint32_t i = 0; i < 200 && !recorder.cutShort(); ++i) {
            show(recorder, imageFrame(busyPicture(320, 240, i)));
            clock->advance(50ms);
        }
        const auto reason = recorder.cutShort();
        if (!reason || reason->find("refused a write (File too large)") == std::string::npos) std::_Exit(3);
        const int kept = recorder.framesEncoded();
        try {
            if (recorder.finish() != url) std::_Exit(4);
        } catch (const TolvaneError&) {
            std::_Exit(5);
        }
        if (filesIn(movies.path()) != std::vector<std::string>{"Limited.mp4"}) std::_Exit(6);
        if (kept < 2 || picturesIn(url) != kept || decodedPictures(url) != kept) std::_Exit(7);
        std::_Exit(0);
    };
    EXPECT_EXIT(recordUntilTheLimit(), ::testing::ExitedWithCode(0), "");
}

// A recording is refused at its start on a disk without room for one,
// naming the disk; a disk with room, or one whose room can't be told, isn't.
TEST_F(ScreenRecorderTest, ADiskWithoutRoomRefusesARecordingAtItsStart) {
    struct Case {
        long room;
        bool refused;
    };
    const long least = static_cast<long>(ScreenRecorder::recordingLeastRoom);
    for (const Case& c : {Case{0, true}, Case{least - 1, true}, Case{least, false}, Case{-1, false}}) {
        SCOPED_TRACE(c.room);
        ScreenRecorder::useFileOperations({{}, [&](const fs::path&) {
                                               return c.room < 0 ? std::nullopt
                                                                 : std::optional<std::uint64_t>(c.room);
                                           }});
        try {
            ScreenRecorder::checkRoom(movies.path());
            EXPECT_FALSE(c.refused);
        } catch (const TolvaneError& error) {
            EXPECT_TRUE(c.refused);
            const std::string text = error.message();
            EXPECT_EQ(text.rfind("The disk /", 0), 0u) << text;
            EXPECT_NE(text.find(" is full ("), std::string::npos) << text;
            EXPECT_NE(text.find("a recording into " + movies.path().string() + " can't be written."),
                      std::string::npos)
                << text;
        }
        ScreenRecorder::useFileOperations({});
    }
}

// What a user met: the app killed while it records. The recording's hidden
// file holds every picture the recorder had written; a recording started
// beside it while the first one still ran leaves it alone, and the next
// start after the kill makes it the movie it was to be, playable to its end.
TEST_F(ScreenRecorderTest, ARecordingKilledMidwayBecomesItsMovieAtTheNextStart) {
    const ScopedUmask mask(027);
    const auto url = movies / "Killed.mp4";
    ChildProcess child(tolvane::testing::binPath("screen-recording-child"), {"screen-recording-child", url.string()},
                       outputs.path());
    const auto written = [&] { return static_cast<int>(lastNumber(child.standardOutput(), "pictures")); };
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return written() >= 10; }, 60s)) << child.standardError();
    const auto writing = partialsIn(movies.path());
    ASSERT_EQ(writing.size(), 1u);
    EXPECT_EQ(writing[0].rfind(".Killed.mp4.", 0), 0u) << writing[0];

    { ScreenRecorder beside(movies / "Beside.mp4", RecordingFormat::mp4); }
    EXPECT_TRUE(ScreenRecorder::recoverUnfinished(movies.path()).empty());
    EXPECT_EQ(filesIn(movies.path()), writing);
    // And the recording went on.
    const int before = written();
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return written() > before; }, 60s)) << child.standardError();

    child.signal(SIGKILL);
    ASSERT_EQ(child.waitForEnd(), ChildProcess::killedBy(SIGKILL));
    const int pictures = written();
    EXPECT_EQ(filesIn(movies.path()), writing);

    { ScreenRecorder next(movies / "Next.mp4", RecordingFormat::mp4); }
    EXPECT_EQ(filesIn(movies.path()), std::vector<std::string>{"Killed.mp4"});
    EXPECT_GE(picturesIn(url), pictures);
    EXPECT_EQ(decodedPictures(url), picturesIn(url));
    const auto movie = probe(url, outputs.path());
    EXPECT_EQ(movie.stream.value("width", 0), 160);
    EXPECT_EQ(movie.format["tags"].value("major_brand", ""), "isom");
    expectPlainMovie(url);
    // A movie in the user's folder, like any file made there.
    EXPECT_EQ(tolvane::testing::modeOf(url), 0640u);
}

// A recording killed while its screen stands still, three seconds after its
// one picture: the movie made of it at the next start lasts all but about a
// second of those three, not just that one picture's moment.
TEST_F(ScreenRecorderTest, ARecordingKilledWhileItsScreenStandsStillKeepsAllButAboutASecond) {
    const auto url = movies / "Still.mp4";
    ChildProcess child(tolvane::testing::binPath("screen-recording-child"),
                       {"screen-recording-child", url.string(), "still"}, outputs.path());
    ASSERT_TRUE(tolvane::testing::waitUntil([&] { return lastNumber(child.standardOutput(), "still") >= 3.0; }, 60s))
        << child.standardError();
    child.signal(SIGKILL);
    ASSERT_EQ(child.waitForEnd(), ChildProcess::killedBy(SIGKILL));

    { ScreenRecorder next(movies / "Next.mp4", RecordingFormat::mp4); }
    EXPECT_EQ(filesIn(movies.path()), std::vector<std::string>{"Still.mp4"});
    EXPECT_GE(numberIn(probe(url, outputs.path()).format["duration"]), 2.0);
    expectPlainMovie(url);
}

// A recording stopped as usual, on the real clock, its screen still for a
// moment at the end: a plain movie that lasts from its first picture until
// it was stopped, and nothing hidden beside it.
TEST_F(ScreenRecorderTest, ARecordingStoppedNormallyIsAPlainMovieAsLongAsItRan) {
    const auto url = movies / "Stopped.mp4";
    ChildProcess child(tolvane::testing::binPath("screen-recording-child"),
                       {"screen-recording-child", url.string(), "30"}, outputs.path());
    ASSERT_EQ(child.waitForEnd(120s), ChildProcess::exitedWith(0)) << child.standardError();
    EXPECT_NE(child.standardOutput().find("movie " + url.string() + "\n"), std::string::npos)
        << child.standardOutput();
    const auto output = child.standardOutput();
    const auto at = output.rfind("seconds ");
    ASSERT_NE(at, std::string::npos) << output;
    std::istringstream bounds(output.substr(at + 8));
    double least = 0, most = 0;
    ASSERT_TRUE(bounds >> least >> most) << output;
    EXPECT_EQ(filesIn(movies.path()), std::vector<std::string>{"Stopped.mp4"});
    // Within the movie's timescale of the time it ran.
    const double seconds = numberIn(probe(url, outputs.path()).format["duration"]);
    EXPECT_GE(seconds, least - 1.0 / 600);
    EXPECT_LE(seconds, most + 1.0 / 600);
    EXPECT_GE(picturesIn(url), 30);
    expectPlainMovie(url);
}

// What earlier runs left, and what the next start makes of it: a hidden
// movie with pictures becomes its movie (under the next free name when its
// own is taken) with its pictures where they were, the one cut off in the
// middle of a picture keeps those before; the bare header a run killed
// before its first picture leaves, and an empty file, go; anything else is
// left as it is.
TEST_F(ScreenRecorderTest, LeftoversOfUnfinishedRecordingsBecomeMoviesOrGo) {
    // A fragmented movie as a recording writes it, read while it records.
    TempDir sources;
    std::string fragmented;
    {
        ScreenRecorder source(sources / "Source.mp4", RecordingFormat::mp4);
        std::uint32_t seed = 0;
        for (const auto step : {100ms, 1000ms, 100ms, 2000ms, 0ms}) {
            show(source, imageFrame(busyPicture(96, 64, seed++)));
            clock->advance(step);
        }
        const auto writing = partialsIn(sources.path());
        ASSERT_EQ(writing.size(), 1u);
        fragmented = tolvane::testing::readFile(sources / writing[0]);
    }
    // What a run before this one left: ftyp, free and the start of mdat.
    const std::string bareHeader = std::string("\0\0\0\x20", 4) + "ftypisom" + std::string("\0\0\x02\0", 4) +
                                   "isomiso2avc1mp41" + std::string("\0\0\0\x08", 4) + "free" +
                                   std::string("\0\0\0\0", 4) + "mdat";
    ASSERT_EQ(bareHeader.size(), 48u);
    struct Leftover {
        std::string name, bytes;
    };
    const std::vector<Leftover> leftovers{
        {".Whole.mov.1234.partial", fragmented},
        {".Cut.mp4.55.partial", fragmented.substr(0, fragmented.size() - 100)},
        {".Taken.mp4.7.partial", fragmented},
        {"Taken.mp4", "someone else's"},
        {".Bare.mp4.3071248913.partial", bareHeader},
        {".Empty.mp4.9.partial", ""},
        {".notes.txt.5.partial", fragmented},
        {".Film.mp4.partial", fragmented},
        {".Film.mp4.x5.partial", fragmented},
        {"Film.mp4.5.partial", fragmented},
    };
    for (const auto& leftover : leftovers) tolvane::testing::writeFile(movies / leftover.name, leftover.bytes);
    tolvane::testing::writeFile(sources / "elsewhere.partial", fragmented);
    fs::create_symlink(sources / "elsewhere.partial", movies / ".Linked.mp4.8.partial");

    auto made = ScreenRecorder::recoverUnfinished(movies.path());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<fs::path>{movies / "Cut.mp4", movies / "Taken 2.mp4", movies / "Whole.mov"}));
    EXPECT_EQ(filesIn(movies.path()),
              (std::vector<std::string>{".Film.mp4.partial", ".Film.mp4.x5.partial", ".Linked.mp4.8.partial",
                                        ".notes.txt.5.partial", "Cut.mp4", "Film.mp4.5.partial", "Taken 2.mp4",
                                        "Taken.mp4", "Whole.mov"}));
    EXPECT_EQ(tolvane::testing::readFile(movies / "Taken.mp4"), "someone else's");
    EXPECT_EQ(tolvane::testing::readFile(sources / "elsewhere.partial"), fragmented);

    const std::vector<double> times{0, 0.1, 1.1, 1.2, 3.2};
    const auto near = [](std::vector<double> read, const std::vector<double>& expected) {
        if (read.size() != expected.size()) return false;
        for (std::size_t i = 0; i < read.size(); ++i)
            if (std::abs(read[i] - expected[i]) > 0.002) return false;
        return true;
    };
    for (const auto* name : {"Whole.mov", "Taken 2.mp4"}) {
        SCOPED_TRACE(name);
        const auto read = pictureTimes(movies / name);
        ASSERT_TRUE(read);
        EXPECT_TRUE(near(*read, times)) << ::testing::PrintToString(*read);
        expectPlainMovie(movies / name);
    }
    const auto cut = pictureTimes(movies / "Cut.mp4");
    ASSERT_TRUE(cut);
    EXPECT_TRUE(near(*cut, {0, 0.1, 1.1, 1.2})) << ::testing::PrintToString(*cut);
    EXPECT_EQ(probe(movies / "Whole.mov", outputs.path()).format["tags"].value("major_brand", ""), "qt  ");
    EXPECT_EQ(probe(movies / "Cut.mp4", outputs.path()).format["tags"].value("major_brand", ""), "isom");
}

// A movie whose plain copy can't be made at its end (no room for a second
// file; here no descriptor for one) keeps its pictures: the fragmented movie,
// whole, takes its name. The limit would hold for the whole test program,
// so the recording runs in a child of its own.
TEST_F(ScreenRecorderTest, AMovieThatCantBeCopiedAtItsEndKeepsItsFragmentedForm) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto finishWithoutDescriptors = [&] {
        const auto url = movies / "Kept.mp4";
        ScreenRecorder recorder(url, RecordingFormat::mp4);
        for (int i = 0; i < 5; ++i) {
            show(recorder, imageFrame(solidPicture(64, 64, static_cast<std::uint8_t>(40 * i), 0, 0)));
            clock->advance(100ms);
        }
        rlimit saved{};
        if (::getrlimit(RLIMIT_NOFILE, &saved) != 0) std::_Exit(2);
        int highest = 0;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        const rlimit none{static_cast<rlim_t>(highest + 1), saved.rlim_max};
        if (::setrlimit(RLIMIT_NOFILE, &none) != 0) std::_Exit(2);
        std::vector<int> taken;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
        fs::path movie;
        try {
            movie = recorder.finish();
        } catch (const TolvaneError&) {
            std::_Exit(3);
        }
        for (const int fd : taken) ::close(fd);
        if (::setrlimit(RLIMIT_NOFILE, &saved) != 0) std::_Exit(2);
        if (movie != url || filesIn(movies.path()) != std::vector<std::string>{"Kept.mp4"}) std::_Exit(4);
        // Five pictures, and the last once more where the recording ended.
        if (picturesIn(url) != 6) std::_Exit(5);
        if (!has(topLevelBoxes(url), "moof")) std::_Exit(6);
        std::_Exit(0);
    };
    EXPECT_EXIT(finishWithoutDescriptors(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ScreenRecorderTest, TheDefaultURLIsAFreeNameInTheRecordingsFolder) {
    tolvane::testing::ScopedTimeZone zone("UTC0");
    const auto folder = movies / "Tolvane";
    const auto date = std::chrono::system_clock::time_point(std::chrono::seconds(1772633109));
    const auto first = ScreenRecorder::defaultURL("Pixel 9", RecordingFormat::mp4, date, folder);
    EXPECT_EQ(first, folder / "Pixel 9 2026-03-04 at 14.05.09.mp4");
    EXPECT_TRUE(fs::is_directory(folder));
    tolvane::testing::writeFile(first, "");
    EXPECT_EQ(ScreenRecorder::defaultURL("Pixel 9", RecordingFormat::mp4, date, folder),
              folder / "Pixel 9 2026-03-04 at 14.05.09 2.mp4");
    EXPECT_EQ(ScreenRecorder::defaultURL("Pixel 9", RecordingFormat::mov, date, folder),
              folder / "Pixel 9 2026-03-04 at 14.05.09.mov");
}

// Videos/Tolvane is the app's own folder: made for the user alone, and
// closed to others when an earlier version left it open; Videos is the
// user's, made as the umask says.
TEST_F(ScreenRecorderTest, TheRecordingsFolderIsTheUsersAlone) {
    tolvane::testing::ScopedEnv videos("XDG_VIDEOS_DIR", (movies / "Videos").string());
    const auto previous = ::umask(022);
    const auto modeOf = [](const fs::path& path) {
        return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::all);
    };
    const auto url = ScreenRecorder::defaultURL("Pixel 9", RecordingFormat::mp4);
    EXPECT_EQ(url.parent_path(), movies / "Videos" / "Tolvane");
    EXPECT_EQ(modeOf(movies / "Videos" / "Tolvane"), 0700u);
    EXPECT_EQ(modeOf(movies / "Videos"), 0755u);
    fs::permissions(movies / "Videos" / "Tolvane", fs::perms::owner_all | fs::perms::group_read |
                                                       fs::perms::group_exec | fs::perms::others_read |
                                                       fs::perms::others_exec);
    ScreenRecorder::defaultURL("Pixel 9", RecordingFormat::mp4);
    EXPECT_EQ(modeOf(movies / "Videos" / "Tolvane"), 0700u);
    ::umask(previous);
}

}  // namespace
