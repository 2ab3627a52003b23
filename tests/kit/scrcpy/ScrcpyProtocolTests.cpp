/*
 * Pins the scrcpy wire format in both directions: control messages are compared with hex dumps,
 * and device messages, the greeting and the video stream are decoded from fixed bytes. The
 * decoders read either from a BufferSource, which counts the bytes taken, or from a real socket
 * pair, whose stream can end anywhere. A decoder must take exactly its own bytes, because the next
 * one carries on from there. Failures are compared by their text, so rewording an error message
 * breaks these tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <span>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "foundation/TolvaneError.h"
#include "platform/SocketIO.h"
#include "scrcpy/ScrcpyProtocol.h"
#include "Deadlines.h"

using namespace tolvane;
using namespace tolvane::ScrcpyProtocol;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Digits are paired across spaces, so the grouping in a literal is only for the reader. A last
// digit without a partner is dropped, so a literal needs an even count.
Bytes hex(std::string_view digits) {
    Bytes out;
    std::string pair;
    for (const char c : digits) {
        if (c == ' ') continue;
        pair += c;
        if (pair.size() == 2) {
            out.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
            pair.clear();
        }
    }
    return out;
}

// Must stay above expectWholeItemsBeforeEveryCut: both operands are std::vector, so
// argument-dependent lookup searches only std, and the template finds this operator only if it is
// already declared.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A call that does not throw gives a text of its own, so the comparison fails visibly. Exceptions
// of other types pass through and fail the test.
std::string failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const TolvaneError& e) {
        return e.what();
    }
    return "(no failure)";
}

// A connected pair of stream sockets, closed at the end.
struct SocketPair {
    int fds[2] = {-1, -1};
    // The ASSERT macros cannot be used in a constructor, so a failure is only recorded here; the
    // descriptors preset to -1 then keep the destructor from closing anything.
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    ~SocketPair() {
        for (const int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    int reader() const { return fds[0]; }
    int writer() const { return fds[1]; }
    // The peer sends these bytes and closes its side for writing.
    void sendAndEnd(std::span<const std::uint8_t> bytes) const {
        // The reader still gets all bytes written before the shutdown, and only then the end of
        // stream; without the shutdown it would wait for more. The write can block once the socket
        // is full, so a long stream needs a reader on another thread.
        writeAll(writer(), bytes);
        ::shutdown(writer(), SHUT_WR);
    }
};

// The peer's stream ends after every possible byte: `readOne` on the
// socket gives the items wholly sent before the cut, then the socket's end
// of stream.
template <class Item, class ReadOne>
void expectWholeItemsBeforeEveryCut(const std::vector<std::pair<Bytes, Item>>& items, ReadOne readOne) {
    Bytes stream;
    for (const auto& [bytes, item] : items) stream = stream + bytes;
    // Both ends count: cut 0 sends nothing and the last cut sends everything. Each pass needs a
    // new pair, as a side shut down for writing cannot send again.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SocketPair pair;
        pair.sendAndEnd(std::span(stream).first(cut));
        std::vector<Item> expected;
        std::size_t end = 0;
        for (const auto& [bytes, item] : items) {
            end += bytes.size();
            // An item counts only when its last byte was sent. With device messages of 7 and 9
            // bytes, cut 6 expects none, cuts 7 to 15 the first, and cut 16 both.
            if (end <= cut) expected.push_back(item);
        }
        std::vector<Item> read;
        const std::string failure = failureOf([&] {
            // Only the exception ends this loop. The items read before it stay in the vector, and
            // the failure text is the same whether the cut falls inside an item or between two.
            for (;;) read.push_back(readOne(pair.reader()));
        });
        EXPECT_EQ(read, expected) << "cut after " << cut << " bytes";
        EXPECT_EQ(failure, "connection closed while reading (0)") << "cut after " << cut << " bytes";
    }
}

}  // namespace

TEST(ScrcpyControlMessages, EncodeByteForByte) {
    struct Case {
        const char* name;
        Message message;
        const char* expected;
    };
    // Negative numbers go out in two's complement, so -5 becomes fffffffb. Text lengths count
    // bytes, not characters: the two characters of the accented text give 3. Touch sizes lose
    // their fraction and are capped: 1080.9 becomes 0438, 70000 becomes ffff and 0.5 becomes 0000.
    const Case cases[] = {
        {"key down", key(KeyAction::down, 66, 0), "00 00 00000042 00000000 00000000"},
        {"key up, negative code, meta", key(KeyAction::up, -1, 0x1041), "00 01 ffffffff 00000000 00001041"},
        {"empty text", text(""), "01 00000000"},
        {"text counts bytes", text("h\xC3\xA9"), "01 00000003 68 c3a9"},
        {"touch down", touch(TouchAction::down, 0xFFFFFFFFFFFFFFFFull, 100, -5, 1080.9, 2400),
         "02 00 ffffffffffffffff 00000064 fffffffb 0438 0960 ffff 00000000 00000000"},
        {"touch move", touch(TouchAction::move, 1, 0, 0, 70000, 0.5),
         "02 02 0000000000000001 00000000 00000000 ffff 0000 ffff 00000000 00000000"},
        {"touch up", touch(TouchAction::up, 2, 7, 8, 1, 1),
         "02 01 0000000000000002 00000007 00000008 0001 0001 ffff 00000000 00000000"},
        {"expand notification panel", expandNotificationPanel(), "05"},
        {"expand settings panel", expandSettingsPanel(), "06"},
        {"get clipboard", getClipboard(1), "08 01"},
        {"set clipboard", setClipboard(1, true, "abc"), "09 0000000000000001 01 00000003 616263"},
        {"set clipboard, no paste, empty", setClipboard(0xFFFFFFFFFFFFFFFFull, false, ""),
         "09 ffffffffffffffff 00 00000000"},
        {"reset video", resetVideo(), "11"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.message, hex(c.expected)) << c.name;

    // One type byte, 8 for the number, 1 for the paste flag, 4 for the length and 3 for the text.
    EXPECT_EQ(setClipboard(1, true, "abc").size(), 17u);
    EXPECT_EQ(key(KeyAction::down, 0x7FFFFFFF, -1).size(), keyMessageSize);
    EXPECT_EQ(touch(TouchAction::down, 0, -1, -1, 1e9, -1e9).size(), touchMessageSize);
    EXPECT_EQ(&resetVideo(), &resetVideo()) << "the one-byte messages are made once and shared";
}

TEST(ScrcpyControlMessages, PiecesAppendToAMessage) {
    // The byte already there shows that the pieces are added behind it and do not overwrite it.
    Message message{0xAA};
    appendString("", message);
    appendPosition(-2, 3, 1920, 1080, message);
    EXPECT_EQ(message, hex("aa 00000000 fffffffe 00000003 0780 0438"));

    struct Dimension {
        double given;
        std::uint16_t sent;
    };
    // The fraction is cut off, not rounded, and the result kept within 0 to 65535, with NaN sent
    // as 0. The limit has to come before the conversion, because converting a double out of range
    // to an integer is undefined in C++.
    const Dimension dimensions[] = {
        {1080.9, 1080}, {70000, 65535}, {0.5, 0},  {1, 1},
        {0.999, 0},     {65535.9, 65535}, {65536, 65535}, {-3.5, 0},
        {std::numeric_limits<double>::infinity(), 65535},
        {-std::numeric_limits<double>::infinity(), 0},
        {std::nan(""), 0},
    };
    for (const auto& d : dimensions) {
        Message position;
        appendPosition(0, 0, d.given, d.given, position);
        // Stops before the reads below could run past a short message. The two sizes lie at 8 and
        // 10, behind two coordinates of 4 bytes each.
        ASSERT_EQ(position.size(), positionSize);
        EXPECT_EQ(readUInt16(position, 8), d.sent) << d.given;
        EXPECT_EQ(readUInt16(position, 10), d.sent) << d.given;
    }
}

TEST(ScrcpyProtocolReads, BigEndianValuesAtAnOffset) {
    // The ff at each end shows up in a value read one byte off. The last read takes the closing ff
    // on purpose: offset 8 holds 08, offset 9 ff.
    const Bytes bytes = hex("ff 0102030405060708 ff");
    EXPECT_EQ(readUInt64(bytes, 1), 0x0102030405060708ull);
    EXPECT_EQ(readUInt32(bytes, 5), 0x05060708u);
    EXPECT_EQ(readUInt16(bytes, 8), 0x08FFu);
}

TEST(ScrcpyDeviceMessages, ReadOneMessageEach) {
    const std::string big(maxClipboardLength, 'x');
    // The length is written out as 0x40000, 262144, and has to match maxClipboardLength; change
    // them together.
    Bytes bigMessage = hex("00 00040000");
    bigMessage.insert(bigMessage.end(), big.begin(), big.end());
    struct Case {
        const char* name;
        Bytes stream;
        DeviceMessage expected;
    };
    // The length counts bytes as sent: the invalid text is 3 bytes on the wire and 5 after ff is
    // replaced. The content of a uhid output is not kept, but its bytes must still be consumed, or
    // the next message would start in the middle of it.
    const Case cases[] = {
        {"clipboard", hex("00 00000003 616263"), Clipboard{"abc"}},
        {"empty clipboard", hex("00 00000000"), Clipboard{""}},
        {"invalid UTF-8 replaced", hex("00 00000003 61 ff 62"), Clipboard{"a\xEF\xBF\xBD" "b"}},
        {"clipboard at the limit", bigMessage, Clipboard{big}},
        {"clipboard set", hex("01 0102030405060708"), ClipboardSet{0x0102030405060708ull}},
        {"uhid output", hex("02 0007 0003 aabbcc"), UhidOutput{}},
        {"uhid output without bytes", hex("02 ffff 0000"), UhidOutput{}},
    };
    for (const auto& c : cases) {
        BufferSource source(c.stream);
        EXPECT_EQ(readDeviceMessage(source), c.expected) << c.name;
        EXPECT_EQ(source.consumed(), c.stream.size()) << c.name << ": reads exactly its own bytes";
    }
}

TEST(ScrcpyDeviceMessages, HostileMessagesFailWithoutReadingOn) {
    // The length past the limit is refused before any of the text is read.
    const Bytes tooBig = hex("00 00040001 616263");
    BufferSource source(tooBig);
    EXPECT_EQ(failureOf([&] { readDeviceMessage(source); }), "scrcpy: clipboard of 262145 bytes");
    // The type byte and the 4 bytes of length, and none of the text.
    EXPECT_EQ(source.consumed(), 5u);

    const Bytes huge = hex("00 ffffffff");
    BufferSource hugeSource(huge);
    EXPECT_EQ(failureOf([&] { readDeviceMessage(hugeSource); }), "scrcpy: clipboard of 4294967295 bytes");

    for (const std::uint8_t type : {3, 17, 255}) {
        const Bytes unknown{type, 0, 0};
        BufferSource s(unknown);
        EXPECT_EQ(failureOf([&] { readDeviceMessage(s); }), "scrcpy: unknown device message " + std::to_string(type));
        // An unknown type says nothing about how long its message is, so only the type byte is
        // taken.
        EXPECT_EQ(s.consumed(), 1u);
    }
}

TEST(ScrcpyDeviceMessages, AStreamCutAtEveryByteGivesTheWholeMessagesBeforeIt) {
    const std::vector<std::pair<Bytes, DeviceMessage>> messages = {
        {hex("02 0001 0002 abcd"), UhidOutput{}},
        {hex("00 00000004 f09f9880"), Clipboard{"\xF0\x9F\x98\x80"}},
        {hex("01 000000000000002a"), ClipboardSet{42}},
        {hex("02 0001 0000"), UhidOutput{}},
        {hex("00 00000000"), Clipboard{""}},
    };
    expectWholeItemsBeforeEveryCut(messages, [](int fd) { return readDeviceMessage(fd); });
}

TEST(ScrcpyGreeting, DeviceNameAndCodec) {
    Bytes padded(deviceNameSize, 0);
    const std::string name = "Pixel 7";
    std::copy(name.begin(), name.end(), padded.begin());
    padded[20] = 'z';  // after the first zero: not part of the name
    EXPECT_EQ(deviceName(padded), "Pixel 7");

    // A name that fills the field has no zero to end it, so the field's size has to be the limit.
    const Bytes full(deviceNameSize, 'a');
    EXPECT_EQ(deviceName(full), std::string(64, 'a'));

    Bytes invalid(deviceNameSize, 0);
    invalid[0] = 0xC3;  // a sequence cut short
    invalid[1] = 'b';
    EXPECT_EQ(deviceName(invalid), "\xEF\xBF\xBD" "b");

    // The codec follows the name directly, so the two reads work only in this order on one source.
    const Bytes greeting = padded + hex("68323634");
    BufferSource source(greeting);
    EXPECT_EQ(readDeviceName(source), "Pixel 7");
    EXPECT_EQ(readCodecId(source), h264CodecId);

    struct Case {
        std::uint32_t id;
        Codec codec;
    };
    // Only the exact h264 value is accepted. 0 and 1 mean that the capture failed; others, even
    // the value right after h264's, are unsupported.
    const Case codecs[] = {{0x68323634, Codec::h264},        {0, Codec::captureFailed},
                           {1, Codec::captureFailed},        {2, Codec::unsupported},
                           {0x68323635, Codec::unsupported}, {0x68657663, Codec::unsupported}};
    for (const auto& c : codecs) EXPECT_EQ(codecOf(c.id), c.codec) << c.id;
}

TEST(ScrcpyVideoStream, HeadersAreSizesOrPackets) {
    struct Case {
        const char* name;
        const char* header;
        VideoHeader expected;
    };
    // The top bit alone makes a header a size. Otherwise the first 8 bytes hold a time in
    // microseconds, so 0xf4240, 1000000, reads as 1.0 second. Bit 62 says there is no time, and
    // bit 61 has to be masked off, or it would count as part of the time.
    const Case cases[] = {
        {"size", "80000000 00000438 00000960", FrameSize{1080, 2400}},
        {"size whatever the other flag bits", "ffffffff 00000001 00000002", FrameSize{1, 2}},
        {"size of the top byte alone", "80123456 00000000 00000000", FrameSize{0, 0}},
        {"packet with time", "00000000 000f4240 00000010", PacketHeader{1.0, 16}},
        {"packet without time", "40000000 000f4240 00000001", PacketHeader{std::nullopt, 1}},
        {"bit 61 changes nothing", "20000000 001e8480 00000002", PacketHeader{2.0, 2}},
        {"bits 61 and 62", "60000000 001e8480 00000002", PacketHeader{std::nullopt, 2}},
        {"packet at the limit", "00000000 00000000 03ffffff", PacketHeader{0.0, maxPacketLength}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseVideoHeader(hex(c.header)), c.expected) << c.name;

    EXPECT_EQ(failureOf([] { parseVideoHeader(hex("00000000 00000000 00000000")); }), "scrcpy: packet of 0 bytes");
    // One more than the largest length accepted above, 0x03ffffff.
    EXPECT_EQ(failureOf([] { parseVideoHeader(hex("00000000 00000000 04000000")); }),
              "scrcpy: packet of 67108864 bytes");
    EXPECT_EQ(failureOf([] { parseVideoHeader(hex("00000000 00000000 ffffffff")); }),
              "scrcpy: packet of 4294967295 bytes");
    EXPECT_EQ(failureOf([] { parseVideoHeader(hex("80000000 00000438 000009")); }), "scrcpy: short video header");
    EXPECT_EQ(failureOf([] { parseVideoHeader({}); }), "scrcpy: short video header");
}

TEST(ScrcpyVideoStream, AStreamCutAtEveryByteGivesTheWholeItemsBeforeIt) {
    // A packet counts only with its payload: after 24 bytes the first size and the next header are
    // complete, but that packet is not whole until byte 28. A new size may come between packets.
    const std::vector<std::pair<Bytes, VideoItem>> items = {
        {hex("80000000 00000438 00000960"), FrameSize{1080, 2400}},
        {hex("00000000 00000001 00000004 00000001"), Packet{hex("00000001"), 0.000001}},
        {hex("40000000 00000000 00000002 6742"), Packet{hex("6742"), std::nullopt}},
        {hex("80000000 00000960 00000438"), FrameSize{2400, 1080}},
        {hex("00000000 3b9aca00 00000001 65"), Packet{hex("65"), 1000.0}},
    };
    expectWholeItemsBeforeEveryCut(items, [](int fd) {
        // Made anew for each item, so a SocketSource must not read ahead: bytes it kept would be
        // lost to the next one.
        SocketSource source(fd);
        return readVideoItem(source);
    });
}

TEST(ScrcpyVideoStream, ALargePacketArrivesWholeAndAHostileLengthEndsTheStream) {
    SocketPair pair;
    Bytes payload(3 * 1024 * 1024 + 7);
    // Neighbouring bytes differ, so a lost or repeated byte shows in the comparison.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 31);
    // 0x300007 is the payload's size, 3145735, and has to change with it.
    Bytes stream = hex("00000000 00000000 00300007") + payload + hex("00000000 00000000 04000000");
    // The socket holds far less than the packet: the peer writes while the
    // reader reads.
    tolvane::testing::EndingThread peer([&] { pair.sendAndEnd(stream); });
    SocketSource source(pair.reader());
    const VideoItem item = readVideoItem(source);
    // No payload follows this header. If the length were not refused first, the read would fail
    // with the end of the connection instead.
    const std::string failure = failureOf([&] { readVideoItem(source); });
    peer.join();
    EXPECT_EQ(item, (VideoItem{Packet{payload, 0.0}}));
    EXPECT_EQ(failure, "scrcpy: packet of 67108864 bytes");
}
