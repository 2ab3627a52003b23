// The emulator screen's parts: the reply reader (protobuf fields, nested
// format and rotation), RGB888 to BGRA pictures from a pool, the first-
// picture latch, starts against a scripted HTTP/2 peer (replies that don't
// parse, a stream that ends first, a stop while the start waits), and which
// engines read an emulator's own stream.
#include <gtest/gtest.h>

#include "EmulatorDiscoveryFile.h"
#include "ScriptedHTTP2Peer.h"
#include "StreamSeen.h"
#include "TestSupport.h"
#include "android/EmulatorEndpoint.h"
#include "androidengine/AndroidEngine.h"
#include "androidengine/EmulatorScreen.h"
#include "devices/AndroidEmulator.h"
#include "devices/AndroidPhone.h"
#include "devices/DeviceRecord.h"
#include "foundation/BigEndian.h"
#include "foundation/Task.h"
#include "foundation/TolvaneError.h"
#include "media/PixelBuffer.h"
#include "Deadlines.h"

using namespace tolvane;
using tolvane::testing::ScriptedHTTP2Peer;
using tolvane::testing::StreamSeen;
using tolvane::testing::grpcFramed;
using tolvane::testing::TempDir;
using tolvane::testing::writeEmulatorDiscoveryFile;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes seven bits a byte, lowest group first, with the top bit set on each byte but the last.
// 300 (0x12C) gives 0xAC, then 300 >> 7 = 2 ends the loop: AC 02. Zero still writes its one byte.
void putVarint(Bytes& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(std::uint8_t(value | 0x80));
        value >>= 7;
    }
    out.push_back(std::uint8_t(value));
}

// Protobuf fields written by hand, as the emulator's encoder writes them.
struct Proto {
    Bytes bytes;
    // Each writer puts a key, field number << 3 with the wire type in the low three bits, then the
    // value, and returns the object so that calls chain in wire order. Varints have wire type 0,
    // so nothing is added to the key: field 1 is 0x08.
    Proto& varint(std::uint64_t field, std::uint64_t value) {
        putVarint(bytes, field << 3);
        putVarint(bytes, value);
        return *this;
    }
    Proto& message(std::uint64_t field, const Bytes& value) {
        // Wire type 2 is a length and then that many bytes, which serves nested messages and raw
        // pixels alike. Field 4 gives the key 0x22.
        putVarint(bytes, field << 3 | 2);
        putVarint(bytes, value.size());
        bytes.insert(bytes.end(), value.begin(), value.end());
        return *this;
    }
    Proto& fixed64(std::uint64_t field) {
        putVarint(bytes, field << 3 | 1);
        // The filler's value doesn't matter; a reader that doesn't know the field must still step
        // over exactly eight bytes, or it takes filler for the next key.
        bytes.insert(bytes.end(), 8, 0xAB);
        return *this;
    }
    Proto& fixed32(std::uint64_t field) {
        putVarint(bytes, field << 3 | 5);
        bytes.insert(bytes.end(), 4, 0xCD);
        return *this;
    }
};

// The nested format: width in field 3, height in field 4, and the rotation one level deeper, as
// field 1 of the message in field 2. Without a rotation that whole message is left out, which
// differs on the wire from a rotation of 0.
Bytes format(std::uint64_t width, std::uint64_t height, std::optional<std::uint64_t> rotation = std::nullopt) {
    Proto format;
    format.varint(1, 2);
    if (rotation) format.message(2, Proto().varint(1, *rotation).bytes);
    return format.varint(3, width).varint(4, height).bytes;
}

// A whole screenshot reply, with the sequence number fixed at 7. The pixels are taken as given and
// not checked against the size, so tests can send too few. A timestamp of 0 leaves field 6 out.
Bytes reply(std::uint64_t width, std::uint64_t height, const Bytes& pixels, std::uint64_t timestampUs = 0,
            std::optional<std::uint64_t> rotation = std::nullopt) {
    Proto message;
    message.message(1, format(width, height, rotation)).message(4, pixels).varint(5, 7);
    if (timestampUs) message.varint(6, timestampUs);
    return message.bytes;
}

// The parse error's text, or an empty string when the message parses.
std::string failureOf(const Bytes& message) {
    try {
        EmulatorImage image(message);
    } catch (const TolvaneError& error) {
        return error.message();
    }
    return "";
}

// A screen whose emulator is a scripted peer; the start runs in a task.
struct ScriptedStart {
    ScriptedHTTP2Peer peer;
    TempDir running;
    // Declared after the folder, whose path it is made with, and before the task, which uses it.
    EmulatorScreen screen{running.path()};
    std::shared_ptr<StreamSeen> seen = std::make_shared<StreamSeen>();
    Task<> start;

    ScriptedStart() {
        // Has to come before the start, since the file in this folder is what leads the screen to
        // the peer's port.
        writeEmulatorDiscoveryFile(running.path(), peer.port());
        // The start blocks until a first message, an end or a time-out, so it runs beside the
        // test, which meanwhile plays the emulator. By the end of the constructor the request has
        // been accepted and no reply sent.
        start = Task<>::spawn([this] { screen.start("emulator-5554", seen->onFrame(), seen->onEnd()); });
        peer.acceptRequest(GRPCServerStream::connectionStart(peer.port(), emulatorScreenshotPath, std::nullopt,
                                                             screenshotRequest()).size());
    }
    // Stopping releases a start that still waits; the task is then waited for because its body
    // uses this object's members. The stop also comes after tests that stopped the screen
    // themselves.
    ~ScriptedStart() {
        screen.stop();
        tolvane::testing::waitReady(start);
    }
    // Waits for the start to finish and tells how: an empty string for success, the error's text,
    // or "cancelled". The twenty seconds leave room for the start's own five-second time-out.
    std::string failure() {
        EXPECT_TRUE(start.waitFor(std::chrono::seconds(20)));
        try {
            start.value();
        } catch (const TolvaneError& error) {
            return error.message();
        } catch (const CancellationError&) {
            return "cancelled";
        }
        return "";
    }
};

}  // namespace

// ---- Replies ------------------------------------------------------------------------

TEST(EmulatorScreenReplies, ReadsSizeRotationPixelsAndTime) {
    // Two wide, three high, three bytes a pixel.
    const Bytes pixels(2 * 3 * 3, 0x11);
    const auto message = reply(2, 3, pixels, 1'500'000, 1);  // the image points into it
    const EmulatorImage image(message);
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 3);
    EXPECT_EQ(image.rotation, 1);
    ASSERT_TRUE(image.image);
    EXPECT_EQ(Bytes(image.image->begin(), image.image->end()), pixels);
    EXPECT_EQ(image.sequence, 7);
    EXPECT_EQ(image.timestampUs, 1'500'000u);

    // Rotations counted modulo 4; none is 0.
    for (const auto& [rotation, expected] : std::vector<std::pair<std::uint64_t, int>>{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {5, 1}})
        EXPECT_EQ(EmulatorImage(reply(1, 1, Bytes(3), 0, rotation)).rotation, expected);
    EXPECT_EQ(EmulatorImage(reply(1, 1, Bytes(3))).rotation, 0);

    // Unknown fields of every wire type are skipped; a later field wins;
    // a rotation field of the wrong wire type is skipped.
    Proto odd;
    odd.fixed64(9).fixed32(10).varint(11, 300).message(12, Bytes{1, 2});
    odd.message(1, Proto().message(2, Proto().message(1, Bytes{3}).bytes).varint(3, 4).varint(4, 5).bytes);
    // Replaces the 4 x 5 of the format before it, hence the 6 x 7 expected below.
    odd.message(1, Proto().varint(3, 6).varint(4, 7).bytes);
    odd.varint(4, 1);  // field 4 as a varint is not the picture
    const EmulatorImage skipped(odd.bytes);
    EXPECT_EQ(skipped.width, 6);
    EXPECT_EQ(skipped.height, 7);
    EXPECT_EQ(skipped.rotation, 0);
    EXPECT_FALSE(skipped.image);

    // Sizes beyond the signed 64-bit range count as its largest value.
    EXPECT_EQ(EmulatorImage(Proto().message(1, format(~0ULL, 1)).bytes).width, std::numeric_limits<std::int64_t>::max());
}

TEST(EmulatorScreenReplies, MalformedRepliesFail) {
    // The bytes start with a key: 0x08 is field 1 as a varint, 0x0B and 0x0F are field 1 with wire
    // types 3 and 7, 0x22 is field 4 with a length (5, but two bytes follow), and 0x09 is a
    // fixed64 with three of its eight bytes. A 64-bit varint takes at most ten bytes, so eleven
    // are refused. The nested 0x18 is the width's key with no value after it.
    const struct {
        const char* what;
        Bytes message;
        std::string error;
    } cases[] = {
        {"a varint cut short", {0x08, 0x80}, "protobuf: bad varint"},
        {"a varint of eleven bytes", {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},
         "protobuf: bad varint"},
        {"wire type 3", {0x0B}, "protobuf: wire type 3"},
        {"wire type 7", {0x0F}, "protobuf: wire type 7"},
        {"a length past the end", {0x22, 0x05, 1, 2}, "protobuf: field past the end"},
        {"a fixed field past the end", {0x09, 1, 2, 3}, "protobuf: field past the end"},
        {"a nested format that is bad", Proto().message(1, Bytes{0x18}).bytes, "protobuf: bad varint"},
    };
    for (const auto& c : cases) EXPECT_EQ(failureOf(c.message), c.error) << c.what;
    // No bytes at all is a valid message with every field absent.
    EXPECT_EQ(failureOf({}), "");
    EXPECT_EQ(screenshotRequest(), (Bytes{0x08, 0x02}));
}

// ---- Pictures ------------------------------------------------------------------------

TEST(EmulatorScreenPictures, RGBBecomesBGRAFromAPoolOfTheSize) {
    RGBFrameConverter converter;
    // 3 x 2, rows R G B triples.
    const Bytes rgb{10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const auto picture = converter.convert(rgb.data(), 3, 2);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 3);
    EXPECT_EQ(picture->height, 2);
    EXPECT_EQ(picture->pixelFormat, pixelFormatBGRA);
    EXPECT_EQ(picture->colorPrimaries, ColorPrimaries::bt709);
    EXPECT_EQ(picture->transferFunction, TransferFunction::sRGB);
    // Three pixels of four bytes: the triple 10 20 30 comes out as 30 20 10 with an opaque alpha
    // of 255. Each row is read through row(), so the test doesn't assume that rows lie back to
    // back.
    EXPECT_EQ(Bytes(picture->row(0), picture->row(0) + 12), (Bytes{30, 20, 10, 255, 60, 50, 40, 255, 90, 80, 70, 255}));
    EXPECT_EQ(Bytes(picture->row(1), picture->row(1) + 12), (Bytes{3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255}));
    EXPECT_EQ(converter.poolsMade(), 1);

    // The same size again takes from the pool; another size makes a new one.
    EXPECT_TRUE(converter.convert(rgb.data(), 3, 2));
    EXPECT_EQ(converter.poolsMade(), 1);
    // 2 x 3 needs the same 18 bytes as 3 x 2 and still gets a new pool: width and height are what
    // must match, not the byte count.
    EXPECT_TRUE(converter.convert(rgb.data(), 2, 3));
    EXPECT_EQ(converter.poolsMade(), 2);
    const auto wide = converter.convert(rgb.data(), 6, 1);
    ASSERT_TRUE(wide);
    // Byte 20 is the blue of the sixth pixel (5 x 4), from the last triple 7 8 9.
    EXPECT_EQ(wide->row(0)[20], 9);
    EXPECT_EQ(converter.poolsMade(), 3);
}

// ---- The latch -----------------------------------------------------------------------

TEST(EmulatorScreenLatch, ResolvesOnceWhicheverComesFirst) {
    FirstMessage latch;
    // A null exception means success. The return value tells the caller whether it was the one
    // that settled the latch; the later error is dropped, so the wait below returns normally.
    EXPECT_TRUE(latch.finish(nullptr));
    EXPECT_FALSE(latch.finish(std::make_exception_ptr(TolvaneError("late"))));
    EXPECT_NO_THROW(latch.wait(5));

    FirstMessage failed;
    EXPECT_TRUE(failed.finish(std::make_exception_ptr(TolvaneError("The mirror ended"))));
    EXPECT_THROW(failed.wait(5), TolvaneError);

    FirstMessage silent;
    try {
        silent.wait(0.05);
        ADD_FAILURE() << "no time-out";
    } catch (const TolvaneError& error) {
        EXPECT_EQ(error.message(), "The emulator sent no picture");
    }
    EXPECT_FALSE(silent.finish(nullptr));  // the time-out took the latch
}

// ---- Starts against a scripted emulator ------------------------------------------

TEST(EmulatorScreenStart, AFirstReplyWithoutAPictureStillStartsTheStream) {
    ScriptedStart scripted;
    // Width 0, then 1080 x 2400 with one byte too few: frames without pictures.
    scripted.peer.sendMessage(reply(0, 2400, Bytes(30), 1'500'000));
    EXPECT_EQ(scripted.failure(), "");
    scripted.peer.sendMessage(reply(1080, 2400, Bytes(1080 * 2400 * 3 - 1), 0, 2));
    scripted.peer.sendMessage(reply(2, 1, Bytes(6, 1), 0, 3));
    ASSERT_TRUE(scripted.seen->waitFor([&] { return scripted.seen->frames.size() == 3; }));
    // Declared after the scripted start, so it is released before that one's destructor stops the
    // screen and waits for the task.
    std::lock_guard lock(scripted.seen->mutex);
    const auto& frames = scripted.seen->frames;
    EXPECT_FALSE(frames[0].picture);
    EXPECT_EQ(frames[0].presentationTime, 1.5);
    EXPECT_EQ(frames[0].quarterTurns, 0);
    EXPECT_FALSE(frames[1].picture);
    EXPECT_FALSE(frames[1].presentationTime);
    EXPECT_EQ(frames[1].quarterTurns, 2);
    // The size counted is that of the whole message, format and keys included, not of the pixels
    // alone.
    EXPECT_EQ(frames[1].bytes, std::int64_t(reply(1080, 2400, Bytes(1080 * 2400 * 3 - 1), 0, 2).size()));
    ASSERT_TRUE(frames[2].picture);
    // The reply's rotation 3 becomes one quarter turn, while 0 and 2 stay as they are: the turns
    // count the opposite way, 4 - 3 = 1.
    EXPECT_EQ(frames[2].quarterTurns, 1);
}

// A reply that can't be read neither settles the start nor fails it: both are passed over until
// the wait runs out. The failure then reaches the caller as the start's exception, not through the
// end callback, and the connection is closed.
TEST(EmulatorScreenStart, RepliesThatDontParseEndTheStartAfterFiveSeconds) {
    ScriptedStart scripted;
    scripted.peer.sendMessage(Bytes{0x0B});
    scripted.peer.sendMessage(Bytes{0x08});
    EXPECT_EQ(scripted.failure(), "The emulator sent no picture");
    EXPECT_TRUE(scripted.peer.clientClosed());
    std::lock_guard lock(scripted.seen->mutex);
    EXPECT_TRUE(scripted.seen->frames.empty());
    EXPECT_TRUE(scripted.seen->ends.empty());
}

TEST(EmulatorScreenStart, AStreamThatEndsFirstFailsTheStartWithItsText) {
    ScriptedStart scripted;
    // An HTTP/2 HEADERS frame (type 1) on stream 1 with END_STREAM and END_HEADERS set (0x5); 0x88
    // is HPACK's index for status 200. The stream is over before any message.
    scripted.peer.sendFrame(1, 0x5, 1, Bytes{0x88});
    EXPECT_EQ(scripted.failure(), "The emulator refused to stream its screen");
    std::lock_guard lock(scripted.seen->mutex);
    EXPECT_TRUE(scripted.seen->ends.empty());
}

TEST(EmulatorScreenStart, AStopWhileTheStartWaitsCancelsItAtOnce) {
    ScriptedStart scripted;
    scripted.screen.stop();
    // A cancellation, not a TolvaneError, so a caller can tell its own stop from a failing
    // emulator.
    EXPECT_EQ(scripted.failure(), "cancelled");
    EXPECT_TRUE(scripted.peer.clientClosed());
    std::lock_guard lock(scripted.seen->mutex);
    EXPECT_TRUE(scripted.seen->ends.empty());
}

TEST(EmulatorScreenStart, AfterTheFirstPictureTheEndIsReportedOnce) {
    ScriptedStart scripted;
    scripted.peer.sendMessage(reply(1, 1, Bytes{1, 2, 3}));
    EXPECT_EQ(scripted.failure(), "");
    // An RST_STREAM frame (type 3) whose payload is a four-byte big-endian error code; that 2 is
    // the number in the text below. With the start already done, the end goes to the callback
    // instead.
    scripted.peer.sendFrame(3, 0, 1, Bytes{0, 0, 0, 2});
    EXPECT_EQ(scripted.seen->end(), "The emulator ended the screen stream (2)");
    std::lock_guard lock(scripted.seen->mutex);
    EXPECT_EQ(scripted.seen->ends.size(), 1u);
}

// ---- Which engines read the emulator's own stream ----------------------------------

TEST(EmulatorScreenChoice, EmulatorsOnAnEmulatorSerialGetTheirOwnStream) {
    AndroidEmulator running;
    running.avdName = "Pixel_9";
    running.name = "Pixel 9";
    running.serial = "emulator-5554";
    running.state = AndroidEmulator::State::booted;
    // The cast gives null for any other kind of backend as well as for none, so the check below
    // covers both.
    const auto screen = std::dynamic_pointer_cast<EmulatorScreen>(AndroidEngine::emulatorScreenFor(DeviceRecord(running)));
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->folders(), EmulatorEndpoint::Folders{EmulatorEndpoint::discoveryFolder()});

    // An emulator reached another way, one not running, and a phone: none.
    auto elsewhere = running;
    elsewhere.serial = "127.0.0.1:5555";
    EXPECT_FALSE(AndroidEngine::emulatorScreenFor(DeviceRecord(elsewhere)));
    auto stopped = running;
    // The state still says booted: the missing serial alone rules the stream out.
    stopped.serial.reset();
    EXPECT_FALSE(AndroidEngine::emulatorScreenFor(DeviceRecord(stopped)));
    AndroidPhone phone;
    phone.id = "PHONE1";
    // The same serial that gave the emulator its stream: the kind of device counts too, not only
    // the serial.
    phone.links = {AndroidPhone::Link{true, std::string("emulator-5554"), AndroidPhone::State::online}};
    EXPECT_FALSE(AndroidEngine::emulatorScreenFor(DeviceRecord(phone)));
}
