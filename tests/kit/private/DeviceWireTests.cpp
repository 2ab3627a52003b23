// The device socket's framing: each type's bytes, values that come back
// whole, frames cut out of a stream however it is split, and every fault a
// stream can hold.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "private/DeviceWire.h"

using namespace tolvane::priv;
using namespace tolvane::priv::wire;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes wireHex(std::string_view hex) {
    Bytes out;
    std::string digits;
    for (char c : hex)
        if (c != ' ') digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes wireCat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes wireLE32(std::uint32_t v) {
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

// A frame around value bytes as they stand, good or not.
Bytes rawFrame(std::uint8_t kind, const Bytes& value, std::uint64_t id = 1, std::uint64_t replyTo = 0) {
    Bytes header{kind};
    for (int i = 0; i < 8; ++i) header.push_back(std::uint8_t(id >> (8 * i)));
    for (int i = 0; i < 8; ++i) header.push_back(std::uint8_t(replyTo >> (8 * i)));
    return wireCat({wireLE32(static_cast<std::uint32_t>(header.size() + value.size())), header, value});
}

SharedFd memoryFile(std::string_view contents) {
    int fd = ::memfd_create("wire-test", 0);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, contents.data(), contents.size()), ssize_t(contents.size()));
    return SharedFd(fd);
}

XpcValue nestedArrays(std::size_t depth) {
    XpcValue value = XpcValue::int64(1);
    for (std::size_t i = 0; i < depth; ++i) value = XpcValue::array({value});
    return value;
}

Bytes nestedArrayBytes(std::size_t depth) {
    Bytes out;
    for (std::size_t i = 0; i < depth; ++i) out = wireCat({out, wireHex("07 01000000")});
    return wireCat({out, wireHex("00")});
}

}  // namespace

TEST(DeviceWire, EachTypeHasItsBytes) {
    struct Case {
        const char* name;
        XpcValue value;
        const char* hex;
    };
    const Case cases[] = {
        {"null", XpcValue(), "00"},
        {"false", XpcValue::boolean(false), "01 00"},
        {"true", XpcValue::boolean(true), "01 01"},
        {"int64 -2", XpcValue::int64(-2), "02 FEFFFFFFFFFFFFFF"},
        {"int64 min", XpcValue::int64(std::numeric_limits<std::int64_t>::min()), "02 0000000000000080"},
        {"uint64 max", XpcValue::uint64(~0ull), "03 FFFFFFFFFFFFFFFF"},
        {"uint64 258", XpcValue::uint64(258), "03 0201000000000000"},
        {"double 1.5", XpcValue::real(1.5), "04 000000000000F83F"},
        {"double -0", XpcValue::real(-0.0), "04 0000000000000080"},
        {"empty string", XpcValue::string(""), "05 00000000"},
        {"string é", XpcValue::string("a\xC3\xA9"), "05 03000000 61C3A9"},
        {"data", XpcValue::data({0, 0xFF}), "06 02000000 00FF"},
        {"empty array", XpcValue::array(), "07 00000000"},
        {"array", XpcValue::array({XpcValue::boolean(true), XpcValue()}), "07 02000000 0101 00"},
        {"empty dictionary", XpcValue::dictionary(), "08 00000000"},
        {"dictionary in order",
         XpcValue::dictionary({{"b", XpcValue::uint64(1)}, {"a", XpcValue()}}),
         "08 02000000 01000000 62 03 0100000000000000 01000000 61 00"},
    };
    for (auto& c : cases) {
        std::vector<int> fds;
        EXPECT_EQ(encodeValue(c.value, fds), wireHex(c.hex)) << c.name;
        auto decoded = decodeValue(wireHex(c.hex));
        ASSERT_TRUE(decoded.value) << c.name << ": " << decoded.error;
        EXPECT_EQ(*decoded.value, c.value) << c.name;
        EXPECT_EQ(decoded.used, wireHex(c.hex).size()) << c.name;
    }
}

TEST(DeviceWire, NaNKeepsItsBits) {
    double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<int> fds;
    auto bytes = encodeValue(XpcValue::real(nan), fds);
    EXPECT_EQ(bytes, wireHex("04 000000000000F87F"));
    auto decoded = decodeValue(bytes);
    ASSERT_TRUE(decoded.value);
    EXPECT_TRUE(std::isnan(*decoded.value->asDouble()));
}

TEST(DeviceWire, FrameHeaderIsLengthKindIdAndReplyTo) {
    std::vector<int> fds;
    Frame frame{FrameKind::reply, 0x0102030405060708ull, 9, XpcValue::dictionary()};
    EXPECT_EQ(encodeFrame(frame, fds), wireHex("16000000 04 0807060504030201 0900000000000000 08 00000000"));
    EXPECT_TRUE(fds.empty());
}

TEST(DeviceWire, DescriptorsAreNumberedInOrderAndTravelWithTheirFrame) {
    auto first = memoryFile("one");
    auto second = memoryFile("two");
    XpcValue value = XpcValue::dictionary({{"a", XpcValue::fd(first)}, {"b", XpcValue::fd(second)}});
    std::vector<int> fds;
    auto bytes = encodeFrame({FrameKind::event, 3, 0, value}, fds);
    ASSERT_EQ(fds, (std::vector<int>{first.get(), second.get()}));
    EXPECT_EQ(Bytes(bytes.begin() + 21, bytes.end()),
              wireHex("08 02000000 01000000 61 09 00000000 01000000 62 09 01000000"));

    // The receiver holds its own copies of the descriptors and a second frame
    // with none after it: each frame takes only the descriptors it names.
    FrameReader reader;
    std::vector<SharedFd> received{SharedFd(::dup(first.get())), SharedFd(::dup(second.get()))};
    int firstCopy = received[0].get();
    ASSERT_TRUE(received[0].valid() && received[1].valid());
    std::vector<int> none;
    auto plain = encodeFrame({FrameKind::message, 4, 0, XpcValue::string("x")}, none);
    reader.feed(wireCat({bytes, plain}), received);
    auto frame = reader.next();
    ASSERT_TRUE(frame) << reader.error().value_or("");
    EXPECT_EQ(frame->value["a"].asFd()->get(), firstCopy);
    struct stat a {}, b {};
    ASSERT_EQ(::fstat(frame->value["b"].asFd()->get(), &a), 0);
    ASSERT_EQ(::fstat(second.get(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    auto next = reader.next();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->value, XpcValue::string("x"));
}

TEST(DeviceWire, ValuesComeBackWhole) {
    XpcValue::Data big(70000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = std::uint8_t(i * 7);
    const XpcValue values[] = {
        XpcValue::dictionary({{"messageType", XpcValue::string("IndigoDigitizerEvent")},
                              {"isBarrier", XpcValue::boolean(false)},
                              {"payload", XpcValue::dictionary({{"pointOne", XpcValue::dictionary({{"x", XpcValue::real(0.25)},
                                                                                                    {"y", XpcValue::real(1)}})},
                                                                {"eventType", XpcValue::uint64(0)}})}}),
        XpcValue::array({XpcValue::data(big), XpcValue::string(std::string(300, 'z')), XpcValue::int64(-1)}),
        nestedArrays(maxValueDepth),
    };
    for (auto& value : values) {
        std::vector<int> fds;
        FrameReader reader;
        reader.feed(encodeFrame({FrameKind::request, 7, 0, value}, fds));
        auto frame = reader.next();
        ASSERT_TRUE(frame) << reader.error().value_or("");
        EXPECT_EQ(frame->kind, FrameKind::request);
        EXPECT_EQ(frame->id, 7u);
        EXPECT_EQ(frame->value, value);
        EXPECT_EQ(reader.buffered(), 0u);
    }
}

TEST(DeviceWire, FramesComeOutHoweverTheStreamIsCut) {
    std::vector<int> fds;
    Bytes stream;
    for (std::uint64_t id = 1; id <= 3; ++id)
        stream = wireCat({stream, encodeFrame({FrameKind::message, id, 0, XpcValue::uint64(id * 100)}, fds)});
    for (std::size_t piece : {std::size_t(1), std::size_t(2), std::size_t(5), std::size_t(13), stream.size()}) {
        FrameReader reader;
        std::vector<std::uint64_t> seen;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            reader.feed(std::span(stream).subspan(at, std::min(piece, stream.size() - at)));
            while (auto frame = reader.next()) seen.push_back(*frame->value.asUint64());
        }
        EXPECT_EQ(seen, (std::vector<std::uint64_t>{100, 200, 300})) << "pieces of " << piece;
        EXPECT_FALSE(reader.error());
        EXPECT_EQ(reader.buffered(), 0u);
    }
}

TEST(DeviceWire, MalformedValuesSayWhy) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* why;
    };
    const Case cases[] = {
        {"nothing", {}, "truncated"},
        {"short int", wireHex("02 010203"), "truncated"},
        {"short double", wireHex("04 00"), "truncated"},
        {"string longer than its bytes", wireHex("05 05000000 6162"), "truncated"},
        {"data without a length", wireHex("06 0100"), "truncated"},
        {"array missing an element", wireHex("07 02000000 00"), "truncated"},
        {"array count beyond the bytes", wireHex("07 FFFFFFFF 00"), "truncated"},
        {"dictionary count beyond the bytes", wireHex("08 FFFFFF7F"), "truncated"},
        {"dictionary key cut", wireHex("08 01000000 05000000 61"), "truncated"},
        {"unknown tag", wireHex("0A"), "unknown tag 0x0A"},
        {"unknown tag inside", wireHex("07 01000000 FF"), "unknown tag 0xFF"},
        {"bool 2", wireHex("01 02"), "bool byte 2"},
        {"bad UTF-8 string", wireHex("05 02000000 C328"), "a string that is not UTF-8"},
        {"overlong UTF-8", wireHex("05 02000000 C0AF"), "a string that is not UTF-8"},
        {"surrogate in UTF-8", wireHex("05 03000000 EDA080"), "a string that is not UTF-8"},
        {"bad UTF-8 key", wireHex("08 01000000 01000000 FF 00"), "a string that is not UTF-8"},
        {"duplicate key", wireHex("08 02000000 01000000 6B 00 01000000 6B 0101"), "duplicate key \"k\""},
        {"depth 513", nestedArrayBytes(maxValueDepth + 1), "nested deeper than 512"},
        {"fd with no descriptors", wireHex("09 00000000"), "fd index 0 with 0 descriptors"},
        {"fd short", wireHex("09 0000"), "truncated"},
    };
    for (auto& c : cases) {
        auto decoded = decodeValue(c.bytes);
        EXPECT_FALSE(decoded.value) << c.name;
        EXPECT_EQ(decoded.error, c.why) << c.name;
    }
    auto deepest = decodeValue(nestedArrayBytes(maxValueDepth));
    EXPECT_TRUE(deepest.value) << deepest.error;
}

TEST(DeviceWire, MalformedFramesStopTheReader) {
    auto file = memoryFile("x");
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t descriptors;
        const char* why;
    };
    const Case cases[] = {
        {"length over the limit", wireLE32(maxFrameBytes + 1), 0, "a frame of 4194305 bytes is over the limit of 4194304"},
        {"length of the header alone", wireCat({wireLE32(17), Bytes(17, 1)}), 0, "a frame of 17 bytes is too short"},
        {"kind 0", rawFrame(0, wireHex("00")), 0, "unknown kind 0"},
        {"kind 7", rawFrame(7, wireHex("00")), 0, "unknown kind 7"},
        {"bad tag", rawFrame(2, wireHex("0B")), 0, "unknown tag 0x0B"},
        {"value cut by the frame", rawFrame(2, wireHex("02 0100")), 0, "truncated"},
        {"bytes after the value", rawFrame(2, wireHex("00 00 00")), 0, "2 bytes after the value"},
        {"bad UTF-8", rawFrame(2, wireHex("05 01000000 80")), 0, "a string that is not UTF-8"},
        {"duplicate key", rawFrame(1, wireHex("08 02000000 01000000 6B 00 01000000 6B 00")), 0, "duplicate key \"k\""},
        {"depth 513", rawFrame(2, nestedArrayBytes(maxValueDepth + 1)), 0, "nested deeper than 512"},
        {"fd index out of range", rawFrame(2, wireHex("09 01000000")), 1, "fd index 1 with 1 descriptors"},
        {"fd index past the frame's limit", rawFrame(2, wireHex("09 10000000")), maxFdsPerFrame + 1,
         "fd index 16 with 16 descriptors"},
    };
    std::vector<int> none;
    auto good = encodeFrame({FrameKind::message, 9, 0, XpcValue::boolean(true)}, none);
    for (auto& c : cases) {
        FrameReader reader;
        std::vector<SharedFd> fds(c.descriptors, file);
        // A good frame before the fault comes out; nothing after it does.
        reader.feed(wireCat({good, c.bytes, good}), fds);
        auto first = reader.next();
        ASSERT_TRUE(first) << c.name;
        EXPECT_EQ(first->id, 9u) << c.name;
        EXPECT_FALSE(reader.next()) << c.name;
        EXPECT_EQ(reader.error().value_or("no error"), c.why) << c.name;
        reader.feed(good);
        EXPECT_FALSE(reader.next()) << c.name;
    }
}

TEST(DeviceWire, EncoderRefusesWhatNoReaderWouldTake) {
    std::vector<int> fds;
    EXPECT_THROW(encodeFrame({FrameKind::message, 1, 0, XpcValue::data(XpcValue::Data(maxFrameBytes))}, fds),
                 std::length_error);
    EXPECT_THROW(encodeValue(nestedArrays(maxValueDepth + 1), fds), std::length_error);
    auto file = memoryFile("x");
    XpcValue many;
    for (std::size_t i = 0; i <= maxFdsPerFrame; ++i) many.append(XpcValue::fd(file));
    fds.clear();
    EXPECT_THROW(encodeValue(many, fds), std::length_error);
}

TEST(DeviceWire, DescriptorsNoFrameNamesStopTheReader) {
    // Each frame names one descriptor but brings two: the spare ones pile up
    // until more are held than two frames' worth, and the reader stops
    // rather than keep them open.
    auto file = memoryFile("x");
    std::vector<int> fds;
    auto frame = encodeFrame({FrameKind::message, 1, 0, XpcValue::fd(file)}, fds);
    FrameReader reader;
    std::size_t frames = 0;
    for (int i = 0; i < 100 && !reader.error(); ++i) {
        reader.feed(frame, {file, file});
        while (reader.next()) ++frames;
    }
    EXPECT_EQ(reader.error().value_or("no error"), "33 descriptors held, more than two frames may bring");
    EXPECT_EQ(frames, 2 * maxFdsPerFrame - 1);

    // Two whole frames of descriptors at once are fine.
    FrameReader full;
    XpcValue many;
    for (std::size_t i = 0; i < maxFdsPerFrame; ++i) many.append(XpcValue::fd(file));
    fds.clear();
    auto big = encodeFrame({FrameKind::message, 2, 0, many}, fds);
    full.feed(wireCat({big, big}), std::vector<SharedFd>(2 * maxFdsPerFrame, file));
    EXPECT_TRUE(full.next());
    EXPECT_TRUE(full.next());
    EXPECT_FALSE(full.error());
}
