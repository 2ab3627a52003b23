/*
 * Feeds VideoDecoder with freshly encoded H.264 and HEVC streams and checks the pictures,
 * timestamps, error calls and log lines that come out. The decoder's callbacks store what they get
 * under a mutex, and a test waits for a number of pictures or a certain timestamp before it looks
 * at them. Failures to build a format or session are told before decode returns, so those error
 * counts are read without waiting. Retry delays run on a manual clock, which has to be advanced by
 * the test. A codec whose encoder is absent is passed over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "EncodedVideo.h"
#include "media/VideoDecoder.h"
#include "support/LoggedErrors.h"
#include "support/ScopedManualClock.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace tolvane::testing;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Codec = VideoDecoder::Codec;

// What a decoder hands out, kept for the test to wait on and look at.
class DecodedPictures {
public:
    // The picture is shared and not copied, and stays valid here after the callback has returned.
    // The timestamp is empty when the caller of decode gave none.
    struct Frame {
        std::shared_ptr<const PixelBuffer> picture;
        std::optional<double> timestamp;
    };

    // The callbacks keep a pointer to this object, so it must outlive the decoder it is attached
    // to. The mutex is needed because a callback may run while the test thread is reading.
    void attach(VideoDecoder& decoder) {
        decoder.setOnFrame([this](std::shared_ptr<const PixelBuffer> picture, std::optional<double> timestamp, bool) {
            std::lock_guard guard(mutex_);
            frames_.push_back({std::move(picture), timestamp});
            changed_.notify_all();
        });
        decoder.setOnError([this] {
            std::lock_guard guard(mutex_);
            ++errors_;
            changed_.notify_all();
        });
    }

    // Returns true as soon as at least `count` pictures are there, including those that came
    // before the call, and false after 60 seconds. The limit is real time, not the manual clock.
    bool waitForFrames(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return frames_.size() >= count; });
    }
    bool waitForErrors(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return errors_ >= count; });
    }
    // Waits for a picture that came with `timestamp`.
    bool waitForStamp(double timestamp) {
        // For streams where the number of pictures is not known beforehand, as after a corrupt
        // unit. A picture without a timestamp matches no value.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] {
            for (const auto& frame : frames_)
                if (frame.timestamp == timestamp) return true;
            return false;
        });
    }
    // Returns a copy made under the lock, so the test can go through it while more pictures
    // arrive.
    std::vector<Frame> frames() const {
        std::lock_guard guard(mutex_);
        return frames_;
    }
    int errors() const {
        std::lock_guard guard(mutex_);
        return errors_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Frame> frames_;
    int errors_ = 0;
};

// A decoder for the codec whose pictures and errors it keeps.
class Decoding : public DecodedPictures {
public:
    // The decoder is a member and the store is the base class, so the store exists before the
    // callbacks are set and is destroyed after the decoder. Turned round, a late picture could
    // reach a mutex that is already gone.
    explicit Decoding(Codec codec) : decoder(codec) { attach(decoder); }
    VideoDecoder decoder;
};

// The key frame of a one-picture stream taken apart: its parameter sets
// and its picture units in Annex B form.
struct KeyFrame {
    // The sets are in stream order, and tests pick them by index: sequence then picture set for
    // H.264, with the video parameter set in front for HEVC.
    std::vector<Bytes> sets;
    // Begins with a start code, so it can be appended to any other Annex B bytes.
    Bytes pictures;
};
std::optional<KeyFrame> keyFrameOf(const char* encoder, Codec codec);

// Plain ints, so the colour checks can subtract channels and get negative differences without
// wrapping.
struct RGB {
    int r, g, b;
};
// Reads four bytes a pixel in the order blue, green, red, so it fits BGRA pictures alone. The
// caller keeps x and y inside the picture.
RGB colourAt(const PixelBuffer& picture, int x, int y) {
    const std::uint8_t* pixel = picture.row(y) + 4 * x;
    return {pixel[2], pixel[1], pixel[0]};
}
// The margins leave room for what lossy coding and colour conversion change. Grey needs
// neighbouring channels less than 16 apart and red between 91 and 169; red and blue must lead both
// other channels by more than 80.
bool isGrey(RGB c) { return std::abs(c.r - c.g) < 16 && std::abs(c.g - c.b) < 16 && c.r > 90 && c.r < 170; }
bool isRed(RGB c) { return c.r > c.g + 80 && c.r > c.b + 80; }
bool isBlue(RGB c) { return c.b > c.r + 80 && c.b > c.g + 80; }

// A failed encode gives an empty video. The callers check the number of access units next, and
// that check fails the test.
EncodedVideo encodedOrSkip(const VideoRecipe& recipe) {
    auto video = encodeVideo(recipe);
    return video ? *video : EncodedVideo{};
}

// The reverse of splitAnnexB, with a 4-byte start code before each unit. No units give no bytes.
Bytes annexB(const std::vector<Bytes>& units) {
    Bytes stream;
    for (const auto& unit : units) {
        stream.insert(stream.end(), {0, 0, 0, 1});
        stream.insert(stream.end(), unit.begin(), unit.end());
    }
    return stream;
}

// The units of an access unit whose role for the codec is `role`.
std::vector<Bytes> unitsOf(const Bytes& accessUnit, Codec codec, VideoDecoder::UnitRole role) {
    // Units keep their stream order. They can be moved out because splitAnnexB returns its own
    // copies.
    std::vector<Bytes> units;
    for (auto& unit : VideoDecoder::splitAnnexB(accessUnit))
        if (VideoDecoder::unitRole(VideoDecoder::nalUnitType(unit, codec), codec) == role)
            units.push_back(std::move(unit));
    return units;
}
std::vector<Bytes> setsOf(const Bytes& accessUnit, Codec codec) {
    return unitsOf(accessUnit, codec, VideoDecoder::UnitRole::parameterSet);
}
// Units with the dropped role are in neither this result nor that of setsOf, so the two together
// can be less than the access unit.
Bytes picturesOf(const Bytes& accessUnit, Codec codec) {
    return annexB(unitsOf(accessUnit, codec, VideoDecoder::UnitRole::picture));
}

struct CodecCase {
    const char* encoder;
    Codec codec;
};
constexpr CodecCase bothCodecs[] = {{"libx264", Codec::h264}, {"libx265", Codec::hevc}};

std::optional<KeyFrame> keyFrameOf(const char* encoder, Codec codec) {
    const auto video = encodeVideo({encoder, 128, 96, 1});
    // Anything but exactly one access unit counts as failure, since the sets and pictures are
    // taken from the first one alone.
    if (!video || video->accessUnits.size() != 1) return std::nullopt;
    return KeyFrame{setsOf(video->accessUnits[0], codec), picturesOf(video->accessUnits[0], codec)};
}

}  // namespace

TEST(VideoDecoder, DecodesRealStreamsWithTheCallersTimestamps) {
    for (const auto& c : bothCodecs) {
        SCOPED_TRACE(c.encoder);
        if (!hasEncoder(c.encoder)) continue;
        const auto video = encodedOrSkip({c.encoder, 128, 96, 6});
        ASSERT_EQ(video.accessUnits.size(), 6u);
        Decoding decoded(c.codec);
        auto& decoder = decoded.decoder;
        std::vector<std::optional<double>> stamps;
        for (std::size_t i = 0; i < video.accessUnits.size(); ++i) {
            // One access unit comes without a timestamp.
            stamps.push_back(i == 2 ? std::nullopt : std::optional(1000.5 + 0.25 * static_cast<double>(i)));
            // The timestamps are steps of a quarter, which a double holds exactly, so they can be
            // compared for equality when they come back.
            decoder.decode(video.accessUnits[i], stamps.back());
        }
        // A picture can arrive after decode has returned, so the list is read once six are there.
        ASSERT_TRUE(decoded.waitForFrames(6));
        const auto frames = decoded.frames();
        EXPECT_EQ(decoded.errors(), 0);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const auto& picture = *frames[i].picture;
            EXPECT_EQ(frames[i].timestamp, stamps[i]) << i;
            EXPECT_EQ(picture.pixelFormat, pixelFormatBGRA);
            EXPECT_EQ(picture.width, 128);
            EXPECT_EQ(picture.height, 96);
            EXPECT_TRUE(isGrey(colourAt(picture, 16, 80))) << i;
            EXPECT_TRUE(isRed(colourAt(picture, 112, 80))) << i;
            // The bright square moves four pixels a picture.
            const auto square = colourAt(picture, 4 * static_cast<int>(i) + 8, 16);
            EXPECT_GT(square.g, 200) << i;
        }
        ASSERT_TRUE(decoder.format());
        EXPECT_EQ(decoder.format()->codec, c.codec);
        EXPECT_EQ(decoder.format()->colour, VideoDecoder::defaultColourExtensions());
    }
}

TEST(VideoDecoder, Decodes444StreamsWithFullChromaResolution) {
    for (const auto& c : bothCodecs) {
        SCOPED_TRACE(c.encoder);
        if (!hasEncoder(c.encoder)) continue;
        const auto video = encodedOrSkip({c.encoder, 128, 96, 2, true, true});
        ASSERT_EQ(video.accessUnits.size(), 2u);
        Decoding decoded(c.codec);
        auto& decoder = decoded.decoder;
        for (const auto& unit : video.accessUnits) decoder.decode(unit, std::nullopt);
        ASSERT_TRUE(decoded.waitForFrames(2));
        ASSERT_TRUE(decoder.format());
        EXPECT_EQ(VideoDecoder::chromaFormat(*decoder.format()), 3);
        // The second argument is the range to assume, full for HEVC and video for H.264. The
        // answers follow it, so these streams carry no range of their own.
        EXPECT_EQ(VideoDecoder::pixelFormat(*decoder.format(), c.codec == Codec::hevc),
                  c.codec == Codec::hevc ? pixelFormat444f : pixelFormat444v);
        const auto& picture = *decoded.frames().back().picture;
        // Neighbouring columns of the right half alternate red and blue.
        for (int x = 96; x < 104; ++x) {
            // Even columns are red and odd ones blue. With chroma at half width, two neighbours
            // would share one colour sample and neither would pass.
            const auto colour = colourAt(picture, x, 60);
            EXPECT_TRUE(x % 2 == 0 ? isRed(colour) : isBlue(colour))
                << "x " << x << ": " << colour.r << " " << colour.g << " " << colour.b;
        }
    }
    EXPECT_TRUE(VideoDecoder::canDecodeHEVC444());
}

TEST(VideoDecoder, HEVC444CheckIsMadeOnceForAllThreads) {
    std::vector<EndingThread> readers;
    // Each thread writes its own element. The elements of an array of bool are separate objects,
    // unlike the packed bits of a vector of bool, so no lock is needed.
    std::array<bool, 4> answers{};
    // The index is captured by value because the loop goes on changing it while the threads run.
    for (std::size_t i = 0; i < answers.size(); ++i)
        readers.emplace_back([&answers, i] { answers[i] = VideoDecoder::canDecodeHEVC444(); });
    // Joining makes the threads' writes visible here, so it has to come before the answers are
    // read.
    for (auto& reader : readers) reader.join();
    // FFmpeg's HEVC decoder takes the Range Extensions profile's 4:4:4.
    for (const bool answer : answers) EXPECT_TRUE(answer);
}

TEST(VideoDecoder, PicturesOfANewSizeFollowNewParameterSets) {
    for (const auto& c : bothCodecs) {
        SCOPED_TRACE(c.encoder);
        if (!hasEncoder(c.encoder)) continue;
        const auto small = encodedOrSkip({c.encoder, 128, 96, 3});
        const auto large = encodedOrSkip({c.encoder, 192, 128, 3});
        ASSERT_EQ(small.accessUnits.size() + large.accessUnits.size(), 6u);
        Decoding decoded(c.codec);
        auto& decoder = decoded.decoder;
        // The stamps run on from the small video into the large one, 0 to 5, so a picture's index
        // in the result tells which video it belongs to.
        double stamp = 0;
        for (const auto* video : {&small, &large})
            for (const auto& unit : video->accessUnits) decoder.decode(unit, stamp++);
        ASSERT_TRUE(decoded.waitForFrames(6));
        const auto frames = decoded.frames();
        for (std::size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].timestamp, static_cast<double>(i));
            EXPECT_EQ(frames[i].picture->width, i < 3 ? 128 : 192) << i;
            EXPECT_EQ(frames[i].picture->height, i < 3 ? 96 : 128) << i;
            // Eight pixels from the right edge is x 120 or 184, red in both sizes, and row 80 is
            // inside both heights. A picture cut or padded to the old size would fail here.
            EXPECT_TRUE(isRed(colourAt(*frames[i].picture, frames[i].picture->width - 8, 80))) << i;
        }
        EXPECT_EQ(decoded.errors(), 0);
    }
}

TEST(VideoDecoder, ACorruptUnitIsReportedAndTheNextKeyFrameRecovers) {
    for (const auto& c : bothCodecs) {
        SCOPED_TRACE(c.encoder);
        if (!hasEncoder(c.encoder)) continue;
        // The last value is the distance between key frames, so pictures 0 and 5 are key frames
        // and the damage to picture 3 can last no longer than picture 4.
        auto video = encodedOrSkip({c.encoder, 128, 96, 10, false, false, 5});
        ASSERT_EQ(video.accessUnits.size(), 10u);
        // The fourth picture's slice loses all but its first bytes, as when
        // the link drops the rest.
        auto units = VideoDecoder::splitAnnexB(video.accessUnits[3]);
        units.back().resize(6);
        video.accessUnits[3] = annexB(units);

        Decoding decoded(c.codec);
        auto& decoder = decoded.decoder;
        for (std::size_t i = 0; i < 3; ++i) decoder.decode(video.accessUnits[i], static_cast<double>(i));
        // The good pictures are waited for first, so the error that follows can be put down to the
        // corrupt unit.
        ASSERT_TRUE(decoded.waitForFrames(3));
        decoder.decode(video.accessUnits[3], 3.0);
        ASSERT_TRUE(decoded.waitForErrors(1));
        for (std::size_t i = 4; i < 10; ++i) decoder.decode(video.accessUnits[i], static_cast<double>(i));
        // Waits for the last timestamp and not for a count, because picture 4 is predicted from a
        // stream with a gap and may or may not come out.
        ASSERT_TRUE(decoded.waitForStamp(9.0));
        for (const auto& frame : decoded.frames()) EXPECT_NE(frame.timestamp, 3.0) << "a broken picture was shown";
    }
}

TEST(VideoDecoder, PicturesBeforeAnyParameterSetAreReportedWithoutALogLine) {
    LoggedErrors logged;
    for (const auto& c : bothCodecs) {
        SCOPED_TRACE(c.encoder);
        if (!hasEncoder(c.encoder)) continue;
        const auto video = encodedOrSkip({c.encoder, 128, 96, 2});
        ASSERT_EQ(video.accessUnits.size(), 2u);
        Decoding decoded(c.codec);
        auto& decoder = decoded.decoder;
        // The second access unit holds a predicted picture and no parameter sets, so there is
        // nothing to build a format from. The error has been told by the time decode returns.
        decoder.decode(video.accessUnits[1], 1.0);
        EXPECT_EQ(decoded.errors(), 1);
        decoder.decode(video.accessUnits[1], 2.0);
        EXPECT_EQ(decoded.errors(), 2);
        EXPECT_FALSE(decoder.format());
        // Bytes without a start code are nothing at all.
        decoder.decode(Bytes{0x65, 0x88, 0x84}, 3.0);
        EXPECT_EQ(decoded.errors(), 2);
    }
    // Missing sets are told through the error callback alone. The log is for builds that were
    // tried and failed, as in the tests further down.
    EXPECT_TRUE(logged.lines().empty());
}

TEST(VideoDecoder, RepeatedParameterSetsKeepTheSessionAndItsReferences) {
    for (const auto& c : bothCodecs) {
        SCOPED_TRACE(c.encoder);
        if (!hasEncoder(c.encoder)) continue;
        const auto video = encodedOrSkip({c.encoder, 128, 96, 3});
        ASSERT_EQ(video.accessUnits.size(), 3u);
        Decoding decoded(c.codec);
        auto& decoder = decoded.decoder;
        decoder.decode(video.accessUnits[0], 0.0);
        // Predicted pictures after the same sets again: a new session would
        // have no picture to predict them from.
        auto sets = setsOf(video.accessUnits[0], c.codec);
        // Each predicted picture is sent behind a fresh copy of the unchanged sets. The decoder
        // has to compare them with the ones it holds and not rebuild because some arrived.
        for (std::size_t i = 1; i < 3; ++i) {
            auto units = sets;
            for (auto& unit : VideoDecoder::splitAnnexB(video.accessUnits[i])) units.push_back(unit);
            decoder.decode(annexB(units), static_cast<double>(i));
        }
        ASSERT_TRUE(decoded.waitForFrames(3));
        EXPECT_EQ(decoded.errors(), 0);
    }
}

TEST(VideoDecoder, ParameterSetsAloneBuildTheSessionAndCallNothing) {
    for (const auto& c : bothCodecs) {
        SCOPED_TRACE(c.encoder);
        if (!hasEncoder(c.encoder)) continue;
        const auto video = encodedOrSkip({c.encoder, 128, 96, 2});
        ASSERT_EQ(video.accessUnits.size(), 2u);
        Decoding decoded(c.codec);
        auto& decoder = decoded.decoder;
        // The format is there when decode returns, with no picture sent yet. The first frame must
        // then carry the stamp 1.0, which shows that neither this call nor the next delivered
        // anything.
        decoder.decode(annexB(setsOf(video.accessUnits[0], c.codec)), 0.0);
        EXPECT_TRUE(decoder.format());
        // Delimiters and supplemental information never reach the decoder.
        const std::vector<Bytes> dropped = c.codec == Codec::h264
                                               ? std::vector<Bytes>{{0x09, 0xF0}, {0x06, 0x05, 0x01, 0x00, 0x80}}
                                               : std::vector<Bytes>{{0x46, 0x01, 0x50}, {0x4E, 0x01, 0x05, 0x00, 0x80},
                                                                    {0x50, 0x01, 0x05, 0x00, 0x80}};
        // The header bytes give types 9 and 6 for H.264, and 35, 39 and 40 for HEVC, all with the
        // dropped role.
        decoder.decode(annexB(dropped), 0.5);
        // No sets come with this picture, so it depends on the session built two calls before.
        decoder.decode(picturesOf(video.accessUnits[0], c.codec), 1.0);
        ASSERT_TRUE(decoded.waitForFrames(1));
        decoder.decode(video.accessUnits[1], 2.0);
        ASSERT_TRUE(decoded.waitForFrames(2));
        EXPECT_EQ(decoded.errors(), 0);
        EXPECT_EQ(decoded.frames()[0].timestamp, 1.0);
    }
}

TEST(VideoDecoder, HEVCNeedsItsVideoParameterSet) {
    if (!hasEncoder("libx265")) GTEST_SKIP() << "no HEVC encoder";
    const auto key = keyFrameOf("libx265", Codec::hevc);
    ASSERT_TRUE(key && key->sets.size() == 3u);
    Decoding decoded(Codec::hevc);
    auto& decoder = decoded.decoder;
    // Two of three sets build nothing and are not an error in themselves. The count is still 1
    // after the picture that follows.
    decoder.decode(annexB({key->sets[1], key->sets[2]}), std::nullopt);
    EXPECT_FALSE(decoder.format());
    decoder.decode(key->pictures, 1.0);
    EXPECT_EQ(decoded.errors(), 1);
    // Just the missing set is sent now. The picture decodes only if the other two were kept from
    // the earlier call.
    auto complete = annexB({key->sets[0]});
    complete.insert(complete.end(), key->pictures.begin(), key->pictures.end());
    decoder.decode(complete, 2.0);
    ASSERT_TRUE(decoded.waitForFrames(1));
    EXPECT_EQ(decoded.frames()[0].timestamp, 2.0);
}

TEST(VideoDecoder, TheLaterOfTwoSetsOfOneTypeIsKept) {
    if (!hasEncoder("libx264")) GTEST_SKIP() << "no H.264 encoder";
    const auto key = keyFrameOf("libx264", Codec::h264);
    ASSERT_TRUE(key && key->sets.size() == 2u);
    Decoding decoded(Codec::h264);
    // The set in the middle has the header of a picture parameter set but a useless body. The real
    // one comes after it and must replace it before anything is built from the access unit.
    auto stream = annexB({key->sets[0], {0x68, 0xFF, 0xFF, 0xFF, 0xFF}, key->sets[1]});
    stream.insert(stream.end(), key->pictures.begin(), key->pictures.end());
    decoded.decoder.decode(stream, 0.0);
    ASSERT_TRUE(decoded.waitForFrames(1));
    EXPECT_EQ(decoded.errors(), 0);
}

TEST(VideoDecoder, FailedBuildsAreTriedAgainHalfASecondLaterOrWhenASetChanges) {
    if (!hasEncoder("libx264")) GTEST_SKIP() << "no H.264 encoder";
    const auto key = keyFrameOf("libx264", Codec::h264);
    ASSERT_TRUE(key && key->sets.size() == 2u);
    const auto& sets = key->sets;
    const Bytes& picture = key->pictures;
    // Puts the given units in front of the key frame's picture, so that one call brings both the
    // sets and something to decode.
    auto withPicture = [&](std::vector<Bytes> units) {
        auto stream = annexB(units);
        stream.insert(stream.end(), picture.begin(), picture.end());
        return stream;
    };

    // The clock and the log are declared before the decoder, so they are in place when it is made
    // and still there when it is destroyed.
    ScopedManualClock clock;
    LoggedErrors logged;
    Decoding decoded(Codec::h264);
    auto& decoder = decoded.decoder;
    const std::string formatFailed = "H.264 format description failed (-1094995529)";

    // A sequence set too short to describe a format.
    decoder.decode(withPicture({{0x67, 0x64, 0x00}, sets[1]}), 0.0);
    EXPECT_EQ(logged.lines(), std::vector<std::string>{formatFailed});
    EXPECT_EQ(decoded.errors(), 1);
    // 300 ms after the failure is inside the half second. The picture is still reported as an
    // error, but no second build is tried, so no line is added to the log.
    clock->advance(300ms);
    decoder.decode(picture, 1.0);
    EXPECT_EQ(logged.lines().size(), 1u) << "tried again too soon";
    EXPECT_EQ(decoded.errors(), 2);
    // Now 600 ms have passed since the first failure. The picture alone sets off a new build from
    // the stored sets, which fails and is logged again.
    clock->advance(300ms);
    decoder.decode(picture, 2.0);
    EXPECT_EQ(logged.lines(), (std::vector<std::string>{formatFailed, formatFailed}));
    EXPECT_EQ(decoded.errors(), 3);
    // A changed set is built at once, however recent the failure.
    clock->advance(100ms);
    // Just the sequence set is sent; the picture set is still held from the first call. The last
    // failure was 100 ms ago, so without the change this build would have had to wait another 400
    // ms.
    decoder.decode(withPicture({sets[0]}), 3.0);
    ASSERT_TRUE(decoded.waitForFrames(1));
    EXPECT_EQ(decoded.frames()[0].timestamp, 3.0);
}

TEST(VideoDecoder, AFailedSessionKeepsItsFormatAndIsTriedAgainHalfASecondLater) {
    if (!hasEncoder("libx265")) GTEST_SKIP() << "no HEVC encoder";
    auto key = keyFrameOf("libx265", Codec::hevc);
    ASSERT_TRUE(key && key->sets.size() == 3u);
    // A picture parameter set that the format takes as it is and the
    // decoder refuses.
    auto& pictureSet = key->sets[2];
    pictureSet.resize(8);
    // The two header bytes stay, so the unit is still taken for a picture parameter set. The hvcC
    // record copies such a set without reading it, which moves the failure from the format to the
    // session.
    std::fill(pictureSet.begin() + 2, pictureSet.end(), 0xFF);
    auto stream = annexB(key->sets);
    stream.insert(stream.end(), key->pictures.begin(), key->pictures.end());

    ScopedManualClock clock;
    LoggedErrors logged;
    Decoding decoded(Codec::hevc);
    auto& decoder = decoded.decoder;
    decoder.decode(stream, 0.0);
    ASSERT_EQ(logged.lines().size(), 1u);
    EXPECT_EQ(logged.lines()[0], "VTDecompressionSessionCreate failed (-1094995529)");
    EXPECT_TRUE(decoder.format());
    EXPECT_EQ(decoded.errors(), 1);
    // The same half second as for a failed format: at 400 ms the log stays at one line, and at 600
    // ms the session is tried again. The error callback runs for each picture either way.
    clock->advance(400ms);
    decoder.decode(key->pictures, 1.0);
    EXPECT_EQ(logged.lines().size(), 1u);
    EXPECT_EQ(decoded.errors(), 2);
    clock->advance(200ms);
    decoder.decode(key->pictures, 2.0);
    EXPECT_EQ(logged.lines().size(), 2u);
    EXPECT_EQ(decoded.errors(), 3);
    EXPECT_TRUE(decoded.frames().empty());
}

TEST(VideoDecoder, ACodecSwitchForgetsTheStream) {
    if (!hasEncoder("libx264")) GTEST_SKIP() << "no H.264 encoder";
    const auto video = encodedOrSkip({"libx264", 128, 96, 3});
    ASSERT_EQ(video.accessUnits.size(), 3u);
    Decoding decoded(Codec::h264);
    auto& decoder = decoded.decoder;
    decoder.decode(video.accessUnits[0], 0.0);
    // Setting the codec that is already in use must change nothing. The next picture is predicted
    // from the first and would fail in a new session.
    decoder.setCodec(Codec::h264);
    decoder.decode(video.accessUnits[1], 1.0);
    ASSERT_TRUE(decoded.waitForFrames(2));
    EXPECT_EQ(decoded.errors(), 0);

    decoder.setCodec(Codec::hevc);
    EXPECT_EQ(decoder.codec(), Codec::hevc);
    EXPECT_FALSE(decoder.format());
    // An H.264 key frame's header reads as an HEVC picture type (50).
    decoder.decode(picturesOf(video.accessUnits[0], Codec::h264), 2.0);
    EXPECT_EQ(decoded.errors(), 1);
    // Switching back does not bring the old sets back. Picture 2 has none of its own, so it is one
    // more error.
    decoder.setCodec(Codec::h264);
    decoder.decode(video.accessUnits[2], 3.0);
    EXPECT_EQ(decoded.errors(), 2);
}

TEST(VideoDecoder, AssumesTheRangeOfTheCodecItWasMadeFor) {
    if (!hasEncoder("libx264")) GTEST_SKIP() << "no H.264 encoder";
    // The stream says nothing of its range; its square is at luma 235, white
    // in video range and light grey in full range.
    const auto video = encodedOrSkip({"libx264", 128, 96, 1});
    ASSERT_EQ(video.accessUnits.size(), 1u);
    // The decoder is made for one codec and then switched to H.264, so the stream and the codec
    // are the same in both calls and what it was made for is the sole difference. Without a
    // picture it returns 0, and the wait has failed the test by then.
    auto squareGreen = [&](Codec madeFor) {
        Decoding decoded(madeFor);
        auto& decoder = decoded.decoder;
        decoder.setCodec(Codec::h264);
        decoder.decode(video.accessUnits[0], 0.0);
        EXPECT_TRUE(decoded.waitForFrames(1));
        return decoded.frames().empty() ? 0 : colourAt(*decoded.frames()[0].picture, 8, 16).g;
    };
    // Video range stretches luma 235 to (235 - 16) * 255 / 219 = 255, while full range leaves it
    // at 235. The limits 248 and 243 lie between the two, with room for rounding.
    EXPECT_GT(squareGreen(Codec::h264), 248);
    EXPECT_LT(squareGreen(Codec::hevc), 243);
}

TEST(VideoDecoder, ReleasedWithPicturesPendingItCallsNothingMore) {
    if (!hasEncoder("libx264")) GTEST_SKIP() << "no H.264 encoder";
    const auto video = encodedOrSkip({"libx264", 128, 96, 6});
    ASSERT_EQ(video.accessUnits.size(), 6u);
    // Declared outside the block, so it outlives the decoder and can still count calls that come
    // too late.
    DecodedPictures decoded;
    std::size_t atRelease = 0;
    {
        VideoDecoder decoder(Codec::h264);
        decoded.attach(decoder);
        for (const auto& unit : video.accessUnits) decoder.decode(unit, std::nullopt);
    }
    // Any number from 0 to 6 may have been delivered by now. What matters is that the number no
    // longer changes once the decoder is destroyed.
    atRelease = decoded.frames().size();
    EXPECT_LE(atRelease, 6u);
    EXPECT_EQ(decoded.frames().size(), atRelease);
    EXPECT_EQ(decoded.errors(), 0);
}

// A device that sends faster than the pictures are taken: the first
// picture's receiver holds the decoding up, so the samples behind it fill
// the queue. What waits is dropped and the stream picks up again at the next
// key frame, with one failure told so the engine asks for a key frame.
TEST(VideoDecoder, AFloodBeyondTheQueueDropsToTheNextKeyFrame) {
    for (const auto& c : bothCodecs) {
        SCOPED_TRACE(c.encoder);
        if (!hasEncoder(c.encoder)) continue;
        // Pictures 100 to 109 are the part that must survive. Raising the total could make the
        // tail itself overflow the queue, and the expected list would no longer hold.
        constexpr std::size_t nextKey = 100, total = 110;  // what follows the key frame fits the queue
        auto video = encodedOrSkip({c.encoder, 64, 64, static_cast<int>(total), false, false, static_cast<int>(nextKey)});
        ASSERT_EQ(video.accessUnits.size(), total);

        std::mutex mutex;
        std::condition_variable changed;
        // `held` tells the test that the first picture is in its callback; `released` lets that
        // callback return. Both are guarded by the mutex.
        bool held = false, released = false;
        std::vector<double> stamps;
        int errors = 0;
        // Declared after the mutex, the condition and the lists its callbacks use, so it is
        // destroyed before them.
        VideoDecoder decoder(c.codec);
        decoder.setOnFrame([&](std::shared_ptr<const PixelBuffer>, std::optional<double> timestamp, bool) {
            std::unique_lock lock(mutex);
            stamps.push_back(timestamp.value_or(-1));
            held = true;
            changed.notify_all();
            // Waiting gives up the mutex, so the error callback and the test can take it
            // meanwhile. Once `released` is set it stays set, and later pictures pass straight
            // through.
            waitOn(changed, lock, [&] { return released; });
        });
        decoder.setOnError([&] {
            std::lock_guard guard(mutex);
            ++errors;
            changed.notify_all();
        });
        const auto feed = [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) decoder.decode(video.accessUnits[i], static_cast<double>(i));
        };
        // The first picture goes alone and is waited for, so the receiver is known to be blocked
        // before the flood starts.
        feed(0, 1);
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return held; }));
        }
        // At most a few pictures decode behind the one held; the rest wait
        // or are dropped.
        feed(1, total);
        {
            std::unique_lock lock(mutex);
            released = true;
            changed.notify_all();
            // Pictures come in order, so the last stamp being 109 means that nothing more is to
            // follow.
            ASSERT_TRUE(changed.wait_for(lock, 60s, [&] {
                return !stamps.empty() && stamps.back() == static_cast<double>(total - 1);
            })) << ::testing::PrintToString(stamps) << " errors " << errors;
        }
        std::lock_guard guard(mutex);
        // Many pictures were dropped, but they count as one failure, so the engine is asked for a
        // single key frame.
        EXPECT_EQ(errors, 1);
        // Counts the unbroken run from 0 that was decoded before the gap. Stamps of 0, 1, 100 and
        // so on give 2, and everything behind that run must be exactly 100 to 109.
        std::size_t early = 0;
        while (early < stamps.size() && stamps[early] == static_cast<double>(early)) ++early;
        EXPECT_GE(early, 1u);
        EXPECT_LE(early, 4u) << "pictures decoded while the receiver held the first";
        std::vector<double> afterKey(stamps.begin() + static_cast<std::ptrdiff_t>(early), stamps.end());
        std::vector<double> expected;
        for (std::size_t i = nextKey; i < total; ++i) expected.push_back(static_cast<double>(i));
        EXPECT_EQ(afterKey, expected) << "the stream goes on from the next key frame, whole";
    }
}
