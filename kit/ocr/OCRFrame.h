#pragma once
// The bytes between the framework and the text-recognition helper
// (tolvane-ocr): one request frame per picture on the helper's standard
// input, one length-prefixed JSON reply per frame on its standard output.
//
// A frame is four unsigned 32-bit little-endian fields (width, height,
// bytesPerRow, languagesLength), the languages joined by "," in UTF-8, then
// height rows of bytesPerRow bytes, each pixel blue, green, red, alpha with
// the alpha premultiplied. A reply is an unsigned 32-bit little-endian byte
// count and that many bytes of JSON: {"lines":[...]} or {"error":"..."}.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

struct RGBAImage;

// One recognised line; the box is in fractions of the picture, origin top left.
struct OCRLine {
    std::string text;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const OCRLine&) const = default;
};

// The helper's answer to one frame: lines on success, an error otherwise.
struct OCRReply {
    std::optional<std::vector<OCRLine>> lines;
    std::optional<std::string> error;

    bool operator==(const OCRReply&) const = default;
};

void to_json(nlohmann::json& json, const OCRLine& line);
void from_json(const nlohmann::json& json, OCRLine& line);
void to_json(nlohmann::json& json, const OCRReply& reply);
void from_json(const nlohmann::json& json, OCRReply& reply);

// Pixels in the frame's format: blue, green, red, premultiplied alpha.
struct OCRPixels {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::size_t bytesPerRow = 0;
};

inline constexpr std::size_t ocrFrameHeaderSize = 16;
inline constexpr std::size_t ocrMaxLanguagesLength = 4096;
// The largest pixel region either side sends or reads (a frame's height ×
// bytesPerRow): far above any screen, far below what would hurt to allocate.
inline constexpr std::uint64_t ocrMaxPixelBytes = 256ull << 20;
// The largest reply the client reads; a longer length is taken as garbage.
inline constexpr std::uint32_t ocrMaxReplyLength = 64u << 20;

// The parsed header of one frame.
struct OCRFrameHeader {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t bytesPerRow = 0;
    std::int64_t languagesLength = 0;

    std::uint64_t pixelBytes() const { return std::uint64_t(height) * std::uint64_t(bytesPerRow); }
    bool operator==(const OCRFrameHeader&) const = default;
};

// Nothing for anything but 16 bytes, a zero width or height, a stride below
// 4 × width, more than 4096 language bytes, or a pixel region above
// ocrMaxPixelBytes.
std::optional<OCRFrameHeader> parseFrameHeader(std::span<const std::uint8_t> bytes);

// The language bytes as identifiers: UTF-8 with invalid sequences replaced,
// split at ",", empty pieces dropped, nothing trimmed or merged.
std::vector<std::string> parseLanguages(std::span<const std::uint8_t> bytes);

// The frame for `picture` drawn to fill width × height pixels; nothing for a
// size below 1, an invalid picture, or a frame whose fields don't fit.
std::optional<std::vector<std::uint8_t>> makeOCRFrame(const RGBAImage& picture, int width, int height,
                                                      const std::vector<std::string>& languages);

// The pixel region of a frame that makeOCRFrame made.
OCRPixels framePixels(const std::vector<std::uint8_t>& frame);

// The reply bytes: length prefix and JSON, or the fixed error reply when
// the JSON can't be made (such as text that isn't UTF-8).
std::vector<std::uint8_t> encodeReply(const std::optional<std::vector<OCRLine>>& lines,
                                      const std::optional<std::string>& error);

// Decodes a reply's JSON bytes; nothing when they aren't a reply.
std::optional<OCRReply> decodeReply(std::span<const std::uint8_t> json);

// Exactly `count` bytes from `fd`, repeating interrupted reads; nothing at
// the end of input or on an error. With a deadline, nothing also once it
// passes (`timedOut` is set then).
std::optional<std::vector<std::uint8_t>> readBytes(
    int fd, std::size_t count,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt, bool* timedOut = nullptr);

// Writes all the bytes, repeating interrupted writes; false when a write
// fails or writes nothing. With a deadline, false also once it passes
// (`timedOut` is set then).
bool writeBytes(int fd, std::span<const std::uint8_t> bytes,
                std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
                bool* timedOut = nullptr);

// One reply from `fd`: a length of at most ocrMaxReplyLength, then the
// JSON; nothing on a short read, a longer length or bytes that aren't a reply.
std::optional<OCRReply> readOCRReply(
    int fd, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
    bool* timedOut = nullptr);

}  // namespace tolvane
