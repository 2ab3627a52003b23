// usbmuxd framing: the header's bytes, and messages cut out of a stream
// however it is split.
#include <gtest/gtest.h>

#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "protocols/usbmux/UsbmuxFrame.h"

using namespace tolvane;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes header(std::uint32_t length, std::uint32_t version = 1, std::uint32_t type = 8, std::uint32_t tag = 0) {
    Bytes out;
    for (std::uint32_t v : {length, version, type, tag})
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return out;
}

Bytes framed(const Bytes& payload, std::uint32_t tag = 0) {
    Bytes out = header(static_cast<std::uint32_t>(16 + payload.size()), 1, 8, tag);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::string failureOf(Usbmux::FrameReader& reader, const Bytes& bytes) {
    try {
        reader.feed(bytes);
    } catch (const PropertyListError& e) {
        return "plist: " + e.message();
    } catch (const TolvaneError& e) {
        return e.message();
    }
    return "no failure";
}

}  // namespace

TEST(UsbmuxFrame, HeaderIsLengthVersionTypeAndTagLittleEndian) {
    const PlistDictionary message{{"MessageType", "ListDevices"}};
    const Bytes encoded = Usbmux::encodeMessage(message, 0x01020304);
    const std::string xml = PropertyList(message).xml();
    ASSERT_EQ(encoded.size(), 16 + xml.size());
    const Bytes expectedHeader = header(static_cast<std::uint32_t>(16 + xml.size()), 1, 8, 0x01020304);
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 16), expectedHeader);
    EXPECT_EQ(std::string(encoded.begin() + 16, encoded.end()), xml);
}

TEST(UsbmuxFrame, MessagesComeOutWhereverTheStreamIsCut) {
    const PlistDictionary first{{"MessageType", "Attached"}, {"DeviceID", 3}};
    const PlistDictionary second{{"MessageType", "Detached"}, {"DeviceID", 3}};
    Bytes stream = Usbmux::encodeMessage(first, 0);
    // The second in the binary form, which readers take as well.
    const Bytes binary = PropertyList(second).binary();
    const Bytes secondFrame = framed(binary);
    stream.insert(stream.end(), secondFrame.begin(), secondFrame.end());

    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        Usbmux::FrameReader reader;
        auto messages = reader.feed(std::span(stream).first(cut));
        auto rest = reader.feed(std::span(stream).subspan(cut));
        messages.insert(messages.end(), rest.begin(), rest.end());
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0], first);
        EXPECT_EQ(messages[1], second);
        EXPECT_EQ(reader.missing(), 16u);
    }

    // A byte at a time: each message comes out with the last byte of its
    // frame, and the reader always asks for no more than what is left.
    const std::size_t firstEnd = stream.size() - secondFrame.size();
    Usbmux::FrameReader reader;
    std::vector<PlistDictionary> messages;
    for (std::size_t at = 0; at < stream.size(); ++at) {
        const std::size_t missing = reader.missing();
        ASSERT_GT(missing, 0u);
        ASSERT_LE(at + missing, at < firstEnd ? firstEnd : stream.size());
        auto done = reader.feed(std::span(stream).subspan(at, 1));
        EXPECT_EQ(done.size(), at + 1 == firstEnd || at + 1 == stream.size() ? 1u : 0u) << at;
        messages.insert(messages.end(), done.begin(), done.end());
    }
    EXPECT_EQ(messages, (std::vector<PlistDictionary>{first, second}));
}

TEST(UsbmuxFrame, BadFramesAreRefused) {
    struct Case {
        Bytes bytes;
        std::string failure;
    };
    const Case cases[] = {
        {header(15), "usbmuxd: bad frame length 15"},
        {header(0), "usbmuxd: bad frame length 0"},
        {header(16777216), "usbmuxd: bad frame length 16777216"},
        {header(0xFFFFFFFF), "usbmuxd: bad frame length 4294967295"},
        // An empty payload is no property list.
        {header(16), "plist: "},
        {framed(text::bytes("<plist><dict>")), "plist: "},
        {framed(PropertyList(PropertyList::Array{1, 2}).binary()), "usbmuxd: malformed reply"},
        {framed(text::bytes("<plist><string>x</string></plist>")), "usbmuxd: malformed reply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        Usbmux::FrameReader reader;
        const std::string failure = failureOf(reader, c.bytes);
        EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure) << failure;
    }
    // The largest length allowed is only waited for, never refused.
    Usbmux::FrameReader reader;
    EXPECT_TRUE(reader.feed(header(16777215)).empty());
    EXPECT_EQ(reader.missing(), 16777215u - 16);
}

TEST(UsbmuxFrame, MessagesBeforeABadFrameComeOutBeforeItsFailure) {
    const PlistDictionary first{{"MessageType", "Attached"}, {"DeviceID", 3}};
    const PlistDictionary second{{"MessageType", "Detached"}, {"DeviceID", 3}};
    struct Case {
        Bytes bad;
        std::string failure;
    };
    const Case cases[] = {
        {header(15), "usbmuxd: bad frame length 15"},
        {framed(text::bytes("<plist><dict>")), "plist: "},
        {framed(PropertyList(PropertyList::Array{1, 2}).binary()), "usbmuxd: malformed reply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        // Good messages and the bad frame arrive in one read.
        Bytes stream = Usbmux::encodeMessage(first, 0);
        const Bytes secondFrame = Usbmux::encodeMessage(second, 0);
        stream.insert(stream.end(), secondFrame.begin(), secondFrame.end());
        stream.insert(stream.end(), c.bad.begin(), c.bad.end());
        Usbmux::FrameReader reader;
        EXPECT_EQ(reader.feed(stream), (std::vector<PlistDictionary>{first, second}));
        // The failure waits for the next feed, which a blocking reader makes
        // at once: no more bytes are wanted.
        EXPECT_EQ(reader.missing(), 0u);
        for (const Bytes& more : {Bytes{}, Usbmux::encodeMessage(first, 0)}) {
            const std::string failure = failureOf(reader, more);
            EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure) << failure;
        }
    }
}

TEST(UsbmuxFrame, TheLengthLimitHoldsForTheWholeFrameWithItsHeader) {
    // A dictionary whose XML form is exactly `size` bytes long.
    const std::size_t bare = PropertyList(PlistDictionary{{"Pad", ""}}).xml().size();
    auto ofXmlSize = [&](std::size_t size) { return PlistDictionary{{"Pad", std::string(size - bare, 'x')}}; };

    // The largest frame: header and payload one byte below the limit, as
    // large as any reader takes.
    const std::size_t largest = Usbmux::lengthLimit - Usbmux::headerSize - 1;
    const PlistDictionary fits = ofXmlSize(largest);
    const Bytes encoded = Usbmux::encodeMessage(fits, 7);
    ASSERT_EQ(encoded.size(), Usbmux::lengthLimit - 1);
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 4), Bytes({0xFF, 0xFF, 0xFF, 0x00}));
    Usbmux::FrameReader reader;
    EXPECT_EQ(reader.feed(encoded), std::vector<PlistDictionary>{fits});

    // One byte more makes a frame of the limit itself, which readers refuse.
    try {
        Usbmux::encodeMessage(ofXmlSize(largest + 1), 7);
        ADD_FAILURE() << "a frame of " << Usbmux::lengthLimit << " bytes was encoded";
    } catch (const TolvaneError& e) {
        EXPECT_EQ(e.message(), "usbmuxd: message too long");
    }
}
