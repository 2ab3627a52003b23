/*
 * Turns pictures into request frames and text lines into replies, and moves both through file
 * descriptors. On the asking side makeOCRFrame scales the picture and writes header, languages and
 * pixels into one buffer, writeBytes sends it, and readOCRReply takes the answer back through
 * readBytes and decodeReply. parseFrameHeader, parseLanguages and encodeReply are the counterparts
 * for the side that answers. Nothing is kept between calls, and no marker separates messages, so a
 * stream whose read or write failed partway can't be picked up again. Malformed input comes back
 * as nothing instead of an exception.
 */
#include "ocr/OCRFrame.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "foundation/LittleEndian.h"
#include "foundation/Text.h"
#include "media/AreaAveraging.h"
#include "media/RGBAImage.h"

namespace tolvane {

void to_json(nlohmann::json& json, const OCRLine& line) {
    json = nlohmann::json{
        {"text", line.text}, {"x", line.x}, {"y", line.y}, {"width", line.width}, {"height", line.height}};
}

void from_json(const nlohmann::json& json, OCRLine& line) {
    // All five keys are required, with their types; other keys are ignored.
    line.text = json.at("text").get<std::string>();
    for (auto [key, field] : {std::pair{"x", &line.x}, std::pair{"y", &line.y},
                              std::pair{"width", &line.width}, std::pair{"height", &line.height}}) {
        const auto& value = json.at(key);
        // Integers and fractions both pass, so 1 is read as 1.0, while "0.5" in quotes throws. A
        // NaN or infinite box value is dumped as null, so it is refused here and the whole reply
        // with it.
        if (!value.is_number()) throw nlohmann::json::type_error::create(302, std::string(key) + " is no number", &json);
        *field = value.get<double>();
    }
}

void to_json(nlohmann::json& json, const OCRReply& reply) {
    json = nlohmann::json::object();
    // An empty list is still written, as "lines":[], so a picture without text stays distinct from
    // a reply that has no lines at all.
    if (reply.lines) json["lines"] = *reply.lines;
    if (reply.error) json["error"] = *reply.error;
}

void from_json(const nlohmann::json& json, OCRReply& reply) {
    // find() on an array or a number just returns end(), so without this check [] would decode as
    // a reply with neither field.
    if (!json.is_object()) throw nlohmann::json::type_error::create(302, "a reply is an object", &json);
    // Clears what a reused object held, as a missing key below leaves its field alone.
    reply = {};
    if (auto lines = json.find("lines"); lines != json.end()) reply.lines = lines->get<std::vector<OCRLine>>();
    if (auto error = json.find("error"); error != json.end()) reply.error = error->get<std::string>();
}

std::optional<OCRFrameHeader> parseFrameHeader(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != ocrFrameHeaderSize) return std::nullopt;
    OCRFrameHeader header;
    header.width = loadLittleEndian<std::uint32_t>(bytes.data());
    header.height = loadLittleEndian<std::uint32_t>(bytes.data() + 4);
    header.bytesPerRow = loadLittleEndian<std::uint32_t>(bytes.data() + 8);
    header.languagesLength = loadLittleEndian<std::uint32_t>(bytes.data() + 12);
    if (header.width <= 0 || header.height <= 0) return std::nullopt;
    // The fields are 64-bit so that this product can't wrap: a width of 2^30 gives 2^32 here, but
    // 0 in 32 bits, which any stride would satisfy. A longer stride is accepted as row padding.
    if (header.bytesPerRow < 4 * header.width) return std::nullopt;
    if (header.languagesLength > std::int64_t(ocrMaxLanguagesLength)) return std::nullopt;
    // Refused before anything is read or allocated for it.
    if (header.pixelBytes() > ocrMaxPixelBytes) return std::nullopt;
    return header;
}

std::vector<std::string> parseLanguages(std::span<const std::uint8_t> bytes) {
    const std::string text = text::fromBytesLossy(bytes);
    std::vector<std::string> languages;
    std::size_t start = 0;
    // "en-US,,fr-FR" gives pieces at 0–5, 6–6 (dropped) and 7–12; start then becomes 13, past the
    // size of 12, and the loop ends. Empty text passes once and adds nothing.
    while (start <= text.size()) {
        auto end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) languages.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return languages;
}

namespace {

// Averages the picture's pixels under each target pixel (a box filter, so a
// reduced screen keeps thin strokes) and stores them premultiplied in the
// frame's byte order. An enlarged picture repeats its pixels.
void drawInto(const RGBAImage& picture, std::uint8_t* target, int width, int height) {
    AreaAveraging::sumAreas(picture, width, height, AreaAveraging::Weighting::premultiplied,
                            [&](int y, const std::uint64_t* sums, const std::uint64_t* counts) {
                                // Rows follow each other without padding, matching the bytesPerRow
                                // of 4 × width that makeOCRFrame puts in the header.
                                std::uint8_t* out = target + std::size_t(y) * 4 * width;
                                for (int x = 0; x < width; ++x, out += 4, sums += 4) {
                                    // Colours are summed times alpha: over 255 × count.
                                    const std::uint64_t count = counts[x];
                                    // The sums come as red, green, blue, alpha, so indices 2 and 0
                                    // swap places. One pixel of red 200 at alpha 128 sums to
                                    // 25600; over 255 that is stored as 100, the premultiplied
                                    // red.
                                    out[0] = AreaAveraging::roundedAverage(sums[2], count * 255);
                                    out[1] = AreaAveraging::roundedAverage(sums[1], count * 255);
                                    out[2] = AreaAveraging::roundedAverage(sums[0], count * 255);
                                    out[3] = AreaAveraging::roundedAverage(sums[3], count);
                                }
                            });
}

}  // namespace

std::optional<std::vector<std::uint8_t>> makeOCRFrame(const RGBAImage& picture, int width, int height,
                                                      const std::vector<std::string>& languages) {
    if (width < 1 || height < 1 || !picture.isValid()) return std::nullopt;
    std::string joined;
    for (std::size_t i = 0; i < languages.size(); ++i) {
        if (i > 0) joined += ',';
        joined += languages[i];
    }
    const std::uint64_t bytesPerRow = 4 * std::uint64_t(width);
    // Can't overflow: with both sizes at the largest int the product is still just below 2^64, so
    // the limit check sees the true value.
    const std::uint64_t pixelBytes = bytesPerRow * std::uint64_t(height);
    if (bytesPerRow > std::numeric_limits<std::uint32_t>::max() || pixelBytes > ocrMaxPixelBytes ||
        joined.size() > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;

    std::vector<std::uint8_t> frame(ocrFrameHeaderSize + joined.size() + pixelBytes);
    storeLittleEndian<std::uint32_t>(frame.data(), std::uint32_t(width));
    storeLittleEndian<std::uint32_t>(frame.data() + 4, std::uint32_t(height));
    storeLittleEndian<std::uint32_t>(frame.data() + 8, std::uint32_t(bytesPerRow));
    storeLittleEndian<std::uint32_t>(frame.data() + 12, std::uint32_t(joined.size()));
    std::copy(joined.begin(), joined.end(), frame.begin() + ocrFrameHeaderSize);
    // The pixels start right after the languages, at byte 27 for "en-US,fr-FR", so they can't be
    // assumed to be aligned for anything wider than a byte.
    drawInto(picture, frame.data() + ocrFrameHeaderSize + joined.size(), width, height);
    return frame;
}

// The result points into `frame`, which must outlive it and not be resized meanwhile.
OCRPixels framePixels(const std::vector<std::uint8_t>& frame) {
    const auto header = parseFrameHeader(std::span(frame).first(ocrFrameHeaderSize));
    const std::size_t offset = ocrFrameHeaderSize + std::size_t(header->languagesLength);
    return {frame.data() + offset, int(header->width), int(header->height), std::size_t(header->bytesPerRow)};
}

std::vector<std::uint8_t> encodeReply(const std::optional<std::vector<OCRLine>>& lines,
                                      const std::optional<std::string>& error) {
    std::string json;
    try {
        // dump() throws on text that isn't valid UTF-8; the fixed reply then still gives the
        // reader an answer to its frame.
        json = nlohmann::json(OCRReply{lines, error}).dump();
    } catch (const nlohmann::json::exception&) {
        json = R"({"error":"could not encode the reply"})";
    }
    std::vector<std::uint8_t> reply;
    reply.reserve(4 + json.size());
    // The prefix counts the JSON alone, not its own four bytes: 38 for the fixed error reply.
    appendLittleEndian<std::uint32_t>(reply, std::uint32_t(json.size()));
    reply.insert(reply.end(), json.begin(), json.end());
    return reply;
}

std::optional<OCRReply> decodeReply(std::span<const std::uint8_t> json) {
    try {
        // Empty input, broken JSON, a missing key and a wrong type all throw from the one base
        // class caught below.
        return nlohmann::json::parse(json.begin(), json.end()).get<OCRReply>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

namespace {

// Waits until `fd` can be read (or written) or the deadline passes; false then.
bool readyBefore(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Rounded up, so 0.3 ms left waits 1 ms instead of giving up early. Recomputed on each
        // pass, so interruptions don't extend the wait.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd watched{fd, events, 0};
        // The cap keeps the value within poll's int; when 60 seconds pass without an event, the
        // loop simply goes round again.
        const int ready = ::poll(&watched, 1, int(std::min<std::int64_t>(left.count(), 60'000)));
        if (ready > 0) return true;  // ready, ended or failed: the read or write tells which
        if (ready < 0 && errno != EINTR) return true;
    }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> readBytes(int fd, std::size_t count,
                                                   std::optional<std::chrono::steady_clock::time_point> deadline,
                                                   bool* timedOut) {
    // The buffer grows as bytes arrive, so a frame that claims more than its
    // sender sends costs no more memory than what was sent.
    constexpr std::size_t growth = 4 << 20;
    std::vector<std::uint8_t> bytes(std::min(count, growth));
    std::size_t done = 0;
    while (done < count) {
        // A count of 10 MB is read into a buffer of 4, then 8, then 10 MB. The size never exceeds
        // `count`, so the finished buffer holds exactly that many bytes.
        if (done == bytes.size()) bytes.resize(std::min(count, done + growth));
        if (deadline && !readyBefore(fd, POLLIN, *deadline)) {
            // Set but never cleared, here and in writeBytes, so the caller starts it at false and
            // can share it between calls.
            if (timedOut) *timedOut = true;
            return std::nullopt;
        }
        const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        // Zero is the end of input; bytes already taken are dropped with the buffer.
        if (got <= 0) return std::nullopt;
        done += std::size_t(got);
    }
    return bytes;
}

bool writeBytes(int fd, std::span<const std::uint8_t> bytes,
                std::optional<std::chrono::steady_clock::time_point> deadline, bool* timedOut) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Bounds the wait for room, not the write itself: on a blocking descriptor a large write
        // could outlast the deadline, which is why OCRHelper makes its pipe non-blocking.
        if (deadline && !readyBefore(fd, POLLOUT, *deadline)) {
            if (timedOut) *timedOut = true;
            return false;
        }
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        // A descriptor that doesn't block takes what fits; wait for room.
        if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Sleeps in poll rather than spinning on write; with a deadline, the check at the top
            // of the loop does the waiting.
            if (!deadline) readyBefore(fd, POLLOUT, std::chrono::steady_clock::time_point::max());
            continue;
        }
        if (wrote <= 0) return false;
        done += std::size_t(wrote);
    }
    return true;
}

std::optional<OCRReply> readOCRReply(int fd, std::optional<std::chrono::steady_clock::time_point> deadline,
                                     bool* timedOut) {
    const auto prefix = readBytes(fd, 4, deadline, timedOut);
    if (!prefix) return std::nullopt;
    const auto length = loadLittleEndian<std::uint32_t>(prefix->data());
    // Checked before reading on; the JSON stays unread in the stream, so the caller has to abandon
    // it, as OCRHelper does by ending the helper.
    if (length > ocrMaxReplyLength) return std::nullopt;
    // Shares the prefix's deadline, so a slow sender gets no fresh allowance. A length of 0 reads
    // nothing and then fails to decode.
    const auto json = readBytes(fd, length, deadline, timedOut);
    if (!json) return std::nullopt;
    return decodeReply(*json);
}

}  // namespace tolvane
