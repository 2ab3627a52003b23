#include <gtest/gtest.h>

#include <string_view>

#include "androiddevice/MirrorControl.h"
#include "foundation/BigEndian.h"

namespace tolvane::androiddevice::mirrorcontrol {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A message's bytes, field by field, as the computer writes them.
struct Wire {
    Bytes bytes;
    Wire& u8(std::uint8_t v) { return bytes.push_back(v), *this; }
    Wire& u16(std::uint16_t v) { return appendBigEndian(bytes, v), *this; }
    Wire& u32(std::uint32_t v) { return appendBigEndian(bytes, v), *this; }
    Wire& u64(std::uint64_t v) { return appendBigEndian(bytes, v), *this; }
    Wire& text(std::string_view t) { return bytes.insert(bytes.end(), t.begin(), t.end()), *this; }
    operator Bytes() const { return bytes; }
};

struct Sample {
    const char* what;
    Bytes bytes;
    Message message;
};

// One message of each kind, with fields that tell apart a value read from
// the wrong place (a repeat count beside the meta state, pressure and
// buttons after a touch's position).
std::vector<Sample> everyKind() {
    const std::string accented = "h\xC3\xA9llo \xE2\x9C\x93";
    return {
        {"key", Wire().u8(0).u8(1).u32(29).u32(3).u32(0x3000), Key{1, 29, 0x3000}},
        {"text", Wire().u8(1).u32(std::uint32_t(accented.size())).text(accented), Text{accented}},
        {"no text", Wire().u8(1).u32(0), Text{""}},
        {"touch",
         Wire()
             .u8(2)
             .u8(2)
             .u64(0xFFFFFFFFFFFFFFFEULL)
             .u32(std::uint32_t(-5))
             .u32(2400)
             .u16(1080)
             .u16(2424)
             .u16(0xFFFF)
             .u32(1)
             .u32(1),
         Touch{2, 0xFFFFFFFFFFFFFFFEULL, -5, 2400, 1080, 2424}},
        {"scroll", Wire().u8(3).u32(540).u32(1212).u16(1080).u16(2424).u16(0x8001).u16(0x7FFF).u32(1),
         Scroll{540, 1212, 1080, 2424, -0x7FFF, 0x7FFF}},
        {"back", Wire().u8(4).u8(1), BackOrScreenOn{1}},
        {"notification panel", Wire().u8(5), ExpandNotifications{}},
        {"settings panel", Wire().u8(6), ExpandSettings{}},
        {"panels away", Wire().u8(7), CollapsePanels{}},
        {"get clipboard", Wire().u8(8).u8(1), GetClipboard{}},
        {"set clipboard", Wire().u8(9).u64(0x0102030405060708ULL).u8(1).u32(2).text("ok"),
         SetClipboard{0x0102030405060708ULL, true, "ok"}},
        {"set clipboard, no paste", Wire().u8(9).u64(7).u8(0).u32(0), SetClipboard{7, false, ""}},
        {"display power", Wire().u8(10).u8(0), Ignored{10}},
        {"rotate", Wire().u8(11), Rotate{}},
        {"a HID keyboard made",
         Wire()
             .u8(12)
             .u16(2)
             .u16(0x18d1)
             .u16(0x4ee7)
             .u8(8)
             .text("Keyboard")
             .u16(4)
             .u8(0x05)
             .u8(0x01)
             .u8(0x09)
             .u8(0x06),
         Ignored{12}},
        {"a HID device with no name or descriptor", Wire().u8(12).u16(3).u16(0).u16(0).u8(0).u16(0),
         Ignored{12}},
        {"a HID report", Wire().u8(13).u16(2).u16(8).u8(0).u8(0).u8(4).u8(0).u8(0).u8(0).u8(0).u8(0),
         Ignored{13}},
        {"a HID device gone", Wire().u8(14).u16(2), Ignored{14}},
        {"keyboard settings", Wire().u8(15), KeyboardSettings{}},
        {"start an app", Wire().u8(16).u8(12).text("+com.example"), StartApp{"+com.example"}},
        {"start an app by no name", Wire().u8(16).u8(0), StartApp{""}},
        {"reset video", Wire().u8(17), ResetVideo{}},
    };
}

struct Read {
    std::vector<Message> messages;
    std::vector<std::uint64_t> consumed;  // after each message
};

// The stream fed in pieces of `piece` bytes, each message taken as soon as
// it is whole.
Read readInPieces(Reader& reader, std::span<const std::uint8_t> stream, std::size_t piece) {
    Read read;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        reader.append(stream.subspan(at, std::min(piece, stream.size() - at)));
        while (auto message = reader.next()) {
            read.messages.push_back(std::move(*message));
            read.consumed.push_back(reader.consumed());
        }
    }
    return read;
}

TEST(MirrorControlReader, ReadsEveryKindOfMessageHoweverTheStreamIsCut) {
    const auto samples = everyKind();
    Bytes stream;
    std::vector<Message> messages;
    std::vector<std::uint64_t> ends;
    for (const auto& sample : samples) {
        stream.insert(stream.end(), sample.bytes.begin(), sample.bytes.end());
        messages.push_back(sample.message);
        ends.push_back(stream.size());
    }
    // Whole: every message in one read; then a byte at a time, and pieces
    // that cut messages and their length fields in different places.
    for (std::size_t piece :
         {stream.size(), std::size_t(1), std::size_t(2), std::size_t(5), std::size_t(13)}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        Reader reader;
        const auto read = readInPieces(reader, stream, piece);
        ASSERT_EQ(read.messages.size(), messages.size());
        for (std::size_t i = 0; i < messages.size(); ++i)
            EXPECT_EQ(read.messages[i], messages[i]) << samples[i].what;
        // What the phone has acted on is counted to each message's end, not
        // to the end of the bytes that came with it.
        EXPECT_EQ(read.consumed, ends);
        EXPECT_EQ(reader.fault(), "");
    }
}

TEST(MirrorControlReader, AMessageCutShortIsGivenOnlyOnceItsRestComes) {
    for (const auto& sample : everyKind()) {
        for (std::size_t cut = 1; cut < sample.bytes.size(); ++cut) {
            SCOPED_TRACE(std::string(sample.what) + ", cut after " + std::to_string(cut));
            Reader reader;
            reader.append(std::span(sample.bytes).first(cut));
            // A connection that ends here ends the session without a word.
            ASSERT_FALSE(reader.next());
            EXPECT_EQ(reader.fault(), "");
            EXPECT_EQ(reader.consumed(), 0u);
            reader.append(std::span(sample.bytes).subspan(cut));
            auto message = reader.next();
            ASSERT_TRUE(message);
            EXPECT_EQ(*message, sample.message);
            EXPECT_FALSE(reader.next());
        }
    }
}

// An unknown type, or a text past the limit, ends the reading as soon as
// the bytes that tell it have come: the text is not waited for, and nothing
// after it is read, though it would make good messages.
TEST(MirrorControlReader, GivesUpAtAMessageItCannotFrameAndKeepsWhatCameBefore) {
    const Bytes before = Wire().u8(0).u8(0).u32(29).u32(0).u32(0);
    const Bytes after = Wire().u8(11);
    struct Case {
        const char* what;
        Bytes telling;  // the bytes that make it a fault, and no more
        std::string fault;
    };
    const Case cases[] = {
        {"a type after the last", Wire().u8(18), "Unknown control message type: 18"},
        {"the last type there is", Wire().u8(255), "Unknown control message type: 255"},
        {"text past the limit", Wire().u8(1).u32(longestText + 1), "Text of 262145 bytes refused"},
        {"text of the longest length there is", Wire().u8(1).u32(0xFFFFFFFF),
         "Text of 4294967295 bytes refused"},
        {"a clipboard past the limit", Wire().u8(9).u64(1).u8(1).u32(longestText + 1),
         "Text of 262145 bytes refused"},
    };
    for (const auto& c : cases) {
        for (std::size_t piece : {std::size_t(1), std::size_t(1000)}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            Bytes stream = before;
            stream.insert(stream.end(), c.telling.begin(), c.telling.end());
            Reader reader;
            const auto read = readInPieces(reader, stream, piece);
            ASSERT_EQ(read.messages.size(), 1u);
            EXPECT_EQ(read.messages[0], Message(Key{0, 29, 0}));
            EXPECT_EQ(reader.fault(), c.fault);
            reader.append(Bytes(16, 'x'));
            reader.append(after);
            EXPECT_FALSE(reader.next());
            EXPECT_EQ(reader.fault(), c.fault);
            EXPECT_EQ(reader.consumed(), before.size());
        }
    }
}

TEST(MirrorControlReader, TakesATextOfTheLongestLength) {
    const std::string longest(longestText, 'a');
    const Bytes text = Wire().u8(1).u32(longestText).text(longest);
    const Bytes clipboard = Wire().u8(9).u64(5).u8(0).u32(longestText).text(longest);
    Bytes stream = text;
    stream.insert(stream.end(), clipboard.begin(), clipboard.end());
    Reader reader;
    const auto read = readInPieces(reader, stream, 4096);
    EXPECT_EQ(read.messages, (std::vector<Message>{Text{longest}, SetClipboard{5, false, longest}}));
    EXPECT_EQ(reader.fault(), "");
}

}  // namespace
}  // namespace tolvane::androiddevice::mirrorcontrol
