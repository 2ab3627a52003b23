/*
 * Checks the byte format that carries pictures to a text recogniser and brings its replies back. A
 * frame is a 16-byte header of four little-endian 32-bit fields, then the languages joined by
 * commas, then four bytes for each pixel; a reply is a 32-bit length followed by that many bytes
 * of JSON. The tests follow that path: building a frame, parsing its header and languages,
 * encoding and decoding replies, then moving bytes through real pipes. Expected bytes are put
 * together by small helpers, so a change to the layout has to be made there too.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OCRFixtures.h"
#include "foundation/LittleEndian.h"
#include "ocr/OCRFrame.h"

using namespace tolvane;
using tolvane::testing::frameHeaderBytes;
using tolvane::testing::plainPicture;

namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// Bytes to read from, through a real pipe whose write end is closed.
class BytesInPipe {
  public:
    explicit BytesInPipe(const std::vector<std::uint8_t>& bytes) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        // Everything is written before anyone reads, so the bytes must fit in the pipe's own
        // buffer; with more than that the write would wait forever.
        EXPECT_TRUE(writeBytes(fds[1], bytes));
        ::close(fds[1]);
        // The read end stays open until the destructor. With the write end closed, a reader that
        // asks for too much meets the end of input instead of waiting.
        fd_ = fds[0];
    }
    ~BytesInPipe() { ::close(fd_); }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

// The length counts the JSON alone, not its own four bytes: {"lines":[]} is 12 bytes, so the
// result is 12, 0, 0, 0 and then the text, 16 bytes in all.
std::vector<std::uint8_t> prefixed(std::string_view json) {
    std::vector<std::uint8_t> bytes;
    appendLittleEndian<std::uint32_t>(bytes, std::uint32_t(json.size()));
    bytes.insert(bytes.end(), json.begin(), json.end());
    return bytes;
}

}  // namespace

TEST(OCRFrame, MakesTheHeaderLanguagesAndPixelsOfAFrame) {
    const auto picture = plainPicture(3, 2, {0, 0, 0, 0});
    const auto frame = makeOCRFrame(*picture, 3, 2, {});
    ASSERT_TRUE(frame);
    // 16 bytes of header, no languages, and 3 × 2 pixels of 4 bytes: 16 + 24 = 40.
    EXPECT_EQ(frame->size(), 40u);
    EXPECT_EQ(std::vector(frame->begin(), frame->begin() + 16), frameHeaderBytes(3, 2, 12, 0));

    const auto withLanguages = makeOCRFrame(*picture, 3, 2, {"en-US", "de-DE"});
    ASSERT_TRUE(withLanguages);
    EXPECT_EQ(std::vector(withLanguages->begin(), withLanguages->begin() + 16), frameHeaderBytes(3, 2, 12, 11));
    // The languages take 5 + 1 + 5 = 11 bytes, and the pixels follow at byte 27 with no padding
    // between.
    EXPECT_EQ(std::string(withLanguages->begin() + 16, withLanguages->begin() + 27), "en-US,de-DE");
    EXPECT_EQ(withLanguages->size(), 16u + 11 + 24);
    // Empty identifiers keep their commas: the languages are joined as given.
    const auto joined = makeOCRFrame(*picture, 3, 2, {"", "fr-FR", ""});
    EXPECT_EQ(std::string(joined->begin() + 16, joined->begin() + 23), ",fr-FR,");
}

TEST(OCRFrame, StoresPixelsBlueFirstWithTheirAlphaPremultiplied) {
    const auto opaque = makeOCRFrame(*plainPicture(1, 1, {10, 20, 30, 255}), 1, 1, {});
    EXPECT_EQ(std::vector(opaque->begin() + 16, opaque->end()), (std::vector<std::uint8_t>{30, 20, 10, 255}));
    const auto half = makeOCRFrame(*plainPicture(1, 1, {200, 100, 0, 128}), 1, 1, {});
    // Each colour is scaled by 128/255: 200 becomes 100 and 100 becomes 50, while the alpha itself
    // is stored as it was.
    EXPECT_EQ(std::vector(half->begin() + 16, half->end()), (std::vector<std::uint8_t>{0, 50, 100, 128}));
}

TEST(OCRFrame, ScalesThePictureToFillTheSizeAsked) {
    // A 4×2 picture: left half black, right half white, read at 2×1 and at 8×4.
    RGBAImage picture{4, 2, {}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            const std::uint8_t level = x < 2 ? 0 : 255;
            picture.pixels.insert(picture.pixels.end(), {level, level, level, 255});
        }
    // Each pixel of the result covers a 2 × 2 block of a single colour, so black and white must
    // come out unmixed.
    const auto reduced = makeOCRFrame(picture, 2, 1, {});
    EXPECT_EQ(std::vector(reduced->begin() + 16, reduced->end()),
              (std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255, 255, 255}));
    const auto enlarged = makeOCRFrame(picture, 8, 4, {});
    const auto pixels = framePixels(*enlarged);
    EXPECT_EQ(pixels.width, 8);
    EXPECT_EQ(pixels.height, 4);
    // Each source pixel becomes a 2 × 2 block, and the edge between columns 3 and 4 stays sharp: a
    // blended value there would fail.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(pixels.data[y * pixels.bytesPerRow + 4 * x], x < 4 ? 0 : 255) << x << "," << y;
    // Uneven reductions average what each pixel covers.
    const auto grey = makeOCRFrame(picture, 1, 1, {});
    // Four black and four white pixels average 127.5, which is rounded up.
    EXPECT_EQ((*grey)[16], 128);
}

TEST(OCRFrame, RefusesSizesThatCannotBeSent) {
    const auto picture = plainPicture(2, 2, {1, 2, 3, 255});
    EXPECT_FALSE(makeOCRFrame(*picture, 0, 2, {}));
    EXPECT_FALSE(makeOCRFrame(*picture, 2, -1, {}));
    EXPECT_FALSE(makeOCRFrame(*picture, 20000, 20000, {}));  // above the pixel cap
    // The picture claims 2 × 2 pixels but holds no bytes, so it has to be refused before any pixel
    // is read.
    EXPECT_FALSE(makeOCRFrame(RGBAImage{2, 2, {}}, 2, 2, {}));
}

TEST(OCRFrame, ChecksHeaders) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        bool good;
    };
    // A width of 3 needs a stride of at least 12. For the width 0xFFFFFFFF, 4 × width would wrap
    // to 0xFFFFFFFC in 32 bits and seem to fit the stride. 8192 × 8192 pixels are still accepted
    // and one more row is not. A header is exactly 16 bytes, so 15 and 17 both fail.
    const std::vector<Case> cases{
        {frameHeaderBytes(3, 2, 12, 0), true},
        {frameHeaderBytes(3, 2, 13, 0), true},  // a wider stride is accepted
        {frameHeaderBytes(3, 2, 11, 0), false},
        {frameHeaderBytes(0, 2, 12, 0), false},
        {frameHeaderBytes(3, 0, 12, 0), false},
        {frameHeaderBytes(3, 2, 12, 4096), true},
        {frameHeaderBytes(3, 2, 12, 4097), false},
        {frameHeaderBytes(0xFFFFFFFF, 1, 0xFFFFFFFF, 0), false},  // stride below 4 × width in 64 bits
        {frameHeaderBytes(8192, 8193, 4 * 8192, 0), false},       // pixels above the cap
        {frameHeaderBytes(8192, 8192, 4 * 8192, 0), true},
        {std::vector<std::uint8_t>(15), false},
        {std::vector<std::uint8_t>(17), false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(parseFrameHeader(cases[i].bytes).has_value(), cases[i].good) << "case " << i;
    // Four different values, so that two fields read in the wrong order would show.
    EXPECT_EQ(parseFrameHeader(frameHeaderBytes(3, 2, 16, 5)), (OCRFrameHeader{3, 2, 16, 5}));
}

TEST(OCRFrame, SplitsLanguagesAtCommas) {
    struct Case {
        std::string bytes;
        std::vector<std::string> languages;
    };
    // Empty pieces are dropped, but spaces and repeats are kept as they come. A byte that isn't
    // UTF-8 turns into the replacement character U+FFFD instead of failing the whole list.
    const std::vector<Case> cases{
        {"", {}},
        {",,,", {}},
        {"en-US", {"en-US"}},
        {",en-US,,de-DE,", {"en-US", "de-DE"}},
        {" en-US , en-US", {" en-US ", " en-US"}},
        {"fr\xFF", {"fr\xEF\xBF\xBD"}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseLanguages(bytesOf(c.bytes)), c.languages) << c.bytes;
}

TEST(OCRFrame, EncodesRepliesAsTheClientReadsThem) {
    const std::vector<OCRLine> lines{{"Wi-Fi", 0.1, 0, 0.2, 0.05}, {"Réglages", 0.5, 0.95, 0.25, 0.05}};
    const auto success = encodeReply(lines, std::nullopt);
    EXPECT_EQ(loadLittleEndian<std::uint32_t>(success.data()), success.size() - 4);
    const auto json = nlohmann::json::parse(success.begin() + 4, success.end());
    // With no error given, the key is left out altogether, not written as null.
    EXPECT_EQ(json.size(), 1u);
    EXPECT_EQ(json.at("lines").size(), 2u);
    EXPECT_EQ(decodeReply(std::span(success).subspan(4)), (OCRReply{lines, std::nullopt}));

    EXPECT_EQ(encodeReply(std::vector<OCRLine>{}, std::nullopt), prefixed(R"({"lines":[]})"));
    EXPECT_EQ(encodeReply(std::nullopt, "no model"), prefixed(R"({"error":"no model"})"));
    // Text that isn't UTF-8 can't be put into JSON: the fixed reply stands in.
    const auto fixed = encodeReply(std::vector<OCRLine>{{"\xC3", 0, 0, 1, 1}}, std::nullopt);
    // "\xC3" opens a two-byte sequence that never ends, so the line's text can't be encoded.
    EXPECT_EQ(fixed, prefixed(R"({"error":"could not encode the reply"})"));
    EXPECT_EQ(fixed.size(), 4u + 38);
}

TEST(OCRFrame, DecodesRepliesStrictlyWhereLinesNeedIt) {
    struct Case {
        std::string json;
        std::optional<OCRReply> reply;
    };
    // No value here means the reply is refused, while OCRReply{} is a good reply with neither
    // lines nor error; missing lines and an empty list are different results. Unknown members are
    // ignored, but a line without its height, or with a member of the wrong type, refuses the
    // whole reply.
    const std::vector<Case> cases{
        {R"({})", OCRReply{}},
        {R"({"lines":[]})", OCRReply{std::vector<OCRLine>{}, std::nullopt}},
        {R"({"lines":[],"error":"x"})", OCRReply{std::vector<OCRLine>{}, "x"}},
        {R"({"lines":[{"text":"A","x":1,"y":0.5,"width":0,"height":0.25,"more":true}],"other":1})",
         OCRReply{std::vector<OCRLine>{{"A", 1, 0.5, 0, 0.25}}, std::nullopt}},
        {R"({"lines":[{"text":"A","x":1,"y":0.5,"width":0}]})", std::nullopt},
        {R"({"lines":[{"text":"A","x":"1","y":0.5,"width":0,"height":1}]})", std::nullopt},
        {R"({"lines":[{"text":7,"x":1,"y":0.5,"width":0,"height":1}]})", std::nullopt},
        {R"({"lines":{}})", std::nullopt},
        {R"({"error":3})", std::nullopt},
        {R"([])", std::nullopt},
        {"", std::nullopt},
        {"{", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeReply(bytesOf(c.json)), c.reply) << c.json;
}

TEST(OCRFrame, ReadsRepliesFromADescriptor) {
    auto twoReplies = prefixed(R"({"lines":[]})");
    const auto second = prefixed(R"({"error":"e"})");
    twoReplies.insert(twoReplies.end(), second.begin(), second.end());
    // Both replies wait in one pipe, so the first read must take exactly its own bytes or the
    // second would start in the wrong place.
    BytesInPipe both(twoReplies);
    EXPECT_EQ(readOCRReply(both.fd()), (OCRReply{std::vector<OCRLine>{}, std::nullopt}));
    EXPECT_EQ(readOCRReply(both.fd()), (OCRReply{std::nullopt, "e"}));
    EXPECT_EQ(readOCRReply(both.fd()), std::nullopt);  // the end of input

    // An empty pipe, half a length, a length of zero with no JSON after it, and two lengths that
    // promise more than the two bytes that follow.
    const std::vector<std::vector<std::uint8_t>> unreadable{
        {},
        {1, 0},
        prefixed(""),
        {9, 0, 0, 0, '{', '}'},                                // shorter than its length
        {0xFF, 0xFF, 0xFF, 0xFF, '{', '}'},                    // longer than any reply
    };
    for (const auto& bytes : unreadable) {
        BytesInPipe pipe(bytes);
        EXPECT_EQ(readOCRReply(pipe.fd()), std::nullopt) << bytes.size();
    }
}

TEST(OCRFrame, ReadsAndWritesExactCounts) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    EXPECT_TRUE(writeBytes(fds[1], std::vector<std::uint8_t>{}));
    EXPECT_TRUE(writeBytes(fds[1], bytesOf("abcdef")));
    // Asking for nothing gives an empty vector, which is not the same as the missing value of a
    // failed read.
    EXPECT_EQ(readBytes(fds[0], 0), std::vector<std::uint8_t>{});
    EXPECT_EQ(readBytes(fds[0], 4), bytesOf("abcd"));
    // Nothing more comes before the deadline: no bytes, and it says why.
    bool timedOut = false;
    // Only "ef" is left, one byte short of three, and the write end is still open: the deadline
    // alone can end this read.
    EXPECT_EQ(readBytes(fds[0], 3, std::chrono::steady_clock::now(), &timedOut), std::nullopt);
    EXPECT_TRUE(timedOut);
    ::close(fds[1]);
    // Now that the write end is closed, the read ends at the end of input, long before its 30
    // seconds, and must not be reported as a timeout.
    timedOut = false;
    EXPECT_EQ(readBytes(fds[0], 3, std::chrono::steady_clock::now() + std::chrono::seconds(30), &timedOut),
              std::nullopt);
    EXPECT_FALSE(timedOut);
    ::close(fds[0]);

    ::signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    EXPECT_FALSE(writeBytes(fds[1], bytesOf("x")));  // no reader: EPIPE, with SIGPIPE ignored
    ::close(fds[1]);
}
