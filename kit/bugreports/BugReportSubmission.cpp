/*
 * Decides whether a report may be sent and what its attachments are. Attachment::file reads the
 * start of a file, has bugReportMedia judge it and records the size; attachmentBytes adds these
 * sizes up for problem, which returns the sentence for the first broken rule.
 * BugReportSender::send doesn't call problem itself, so a caller has to ask before sending.
 */
#include "bugreports/BugReportSubmission.h"

#include <unicode/utf8.h>

#include <array>
#include <fstream>

#include "foundation/Localization.h"
#include "foundation/Regex.h"
#include "foundation/Text.h"

namespace tolvane {

namespace {

// A code point from U+10000 up counts as 2 units and others as 1, so "a" followed by U+1F600 gives
// 3. U8_NEXT moves at forward itself and yields a negative value for ill-formed bytes, which
// counts as 1.
std::size_t utf16Length(std::string_view s) {
    std::size_t units = 0;
    for (std::int32_t at = 0; at < static_cast<std::int32_t>(s.size());) {
        UChar32 c;
        U8_NEXT(s.data(), at, static_cast<std::int32_t>(s.size()), c);
        units += c >= 0x10000 ? 2 : 1;
    }
    return units;
}

bool reads(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view text) {
    if (bytes.size() < at + text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (bytes[at + i] != static_cast<std::uint8_t>(text[i])) return false;
    return true;
}

bool begins(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
    if (bytes.size() < prefix.size()) return false;
    std::size_t i = 0;
    for (std::uint8_t b : prefix)
        if (bytes[i++] != b) return false;
    return true;
}

}  // namespace

std::string_view mimeType(BugReportMedia media) {
    switch (media) {
        case BugReportMedia::png: return "image/png";
        case BugReportMedia::jpeg: return "image/jpeg";
        case BugReportMedia::gif: return "image/gif";
        case BugReportMedia::webp: return "image/webp";
        case BugReportMedia::heic: return "image/heic";
        case BugReportMedia::avif: return "image/avif";
        case BugReportMedia::mov: return "video/quicktime";
        case BugReportMedia::mp4: return "video/mp4";
    }
    return "application/octet-stream";
}

bool isVideo(BugReportMedia media) { return media == BugReportMedia::mov || media == BugReportMedia::mp4; }

std::optional<BugReportMedia> bugReportMedia(std::span<const std::uint8_t> firstBytes) {
    const auto bytes = firstBytes.first(std::min<std::size_t>(firstBytes.size(), 16));
    if (begins(bytes, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A})) return BugReportMedia::png;
    if (begins(bytes, {0xFF, 0xD8, 0xFF})) return BugReportMedia::jpeg;
    if (reads(bytes, 0, "GIF87a") || reads(bytes, 0, "GIF89a")) return BugReportMedia::gif;
    if (bytes.size() < 4) return std::nullopt;
    if (reads(bytes, 0, "RIFF") && reads(bytes, 8, "WEBP")) return BugReportMedia::webp;
    if (bytes.size() < 8 || !reads(bytes, 4, "ftyp")) return std::nullopt;
    if (bytes.size() < 12) return std::nullopt;
    // The first four bytes are the ftyp box's length, big-endian: 00 00 00 18 is 24. A box below
    // 16 has no room for its header, major brand and minor version, so the file is turned down.
    const std::uint32_t boxSize = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                  (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    if (boxSize < 16) return std::nullopt;
    // Only the major brand in bytes 8 to 11 is read, not the compatible brands listed after it.
    // Brands have four characters, which is why "qt  " and "M4V " carry spaces.
    const std::string brand(reinterpret_cast<const char*>(bytes.data()) + 8, 4);
    static constexpr std::array<std::string_view, 10> heic{"heic", "heix", "heim", "heis", "hevc",
                                                           "hevx", "hevm", "hevs", "mif1", "msf1"};
    static constexpr std::array<std::string_view, 14> mp4{"isom", "iso2", "iso3", "iso4", "iso5",
                                                          "iso6", "mp41", "mp42", "avc1", "M4V ",
                                                          "M4VH", "M4VP", "MSNV", "dash"};
    const auto among = [&](const auto& list) { return std::find(list.begin(), list.end(), brand) != list.end(); };
    if (among(heic)) return BugReportMedia::heic;
    if (brand == "avif" || brand == "avis") return BugReportMedia::avif;
    if (brand == "qt  ") return BugReportMedia::mov;
    if (among(mp4)) return BugReportMedia::mp4;
    return std::nullopt;
}

std::optional<BugReportSubmission::Attachment> BugReportSubmission::Attachment::file(
    const std::filesystem::path& url) {
    std::ifstream in(url, std::ios::binary);
    if (!in) return std::nullopt;
    std::array<std::uint8_t, 16> head{};
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    // A file shorter than 16 bytes sets failbit and eofbit but not badbit, so the count decides
    // here, and only the bytes really read are judged.
    const auto got = static_cast<std::size_t>(in.gcount());
    if (in.bad() || got == 0) return std::nullopt;
    const auto media = bugReportMedia(std::span<const std::uint8_t>(head.data(), got));
    if (!media) return std::nullopt;
    std::error_code error;
    const auto size = std::filesystem::file_size(url, error);
    if (error) return std::nullopt;
    // Keeps the path and not the content: writeMultipart opens the file again, so it must still be
    // there when the report is sent.
    return Attachment{Uuid::random(), url, url.filename().string(), static_cast<std::int64_t>(size), *media};
}

std::int64_t BugReportSubmission::attachmentBytes() const {
    std::int64_t total = 0;
    for (const auto& attachment : attachments) total += attachment.bytes;
    return total;
}

// The order decides which sentence comes up when several rules are broken. The limits themselves
// are allowed: 10 files or 52,428,800 bytes pass. Surrounding white space counts towards the
// length, but a description of nothing else is taken as missing.
std::optional<std::string> BugReportSubmission::problem() const {
    if (text::trimmed(description).empty()) return Localization::lookup("Describe the bug.");
    if (utf16Length(description) > maxDescriptionLength) return Localization::lookup("The description is too long.");
    if (!isEmail(email)) return Localization::lookup("Enter your email address.");
    if (attachments.size() > maxAttachments)
        return Localization::lookup(LocalizedString("Attach %@ files at most.", {std::to_string(maxAttachments)}));
    if (attachmentBytes() > maxAttachmentBytes)
        return Localization::lookup("Attachments can be 50 MB at most, all together.");
    return std::nullopt;
}

// The part before the @ has 1 to 64 characters, and the domain needs at least two non-empty
// labels: example.com will do, localhost and example..com won't. Spaces and tabs around the
// address don't matter.
bool BugReportSubmission::isEmail(std::string_view text) {
    const std::string_view trimmed = text::trimmedSpacesAndTabs(text);
    if (text::graphemeCount(trimmed) > 254) return false;
    static const text::Regex address(
        R"(^[^\s@<>()\[\]",;:\\]{1,64}@[^\s@<>()\[\]",;:\\.]+(\.[^\s@<>()\[\]",;:\\.]+)+$)");
    return address.matches(trimmed);
}

BugReportError BugReportError::unavailable(AgentText text) { return {Kind::unavailable, "", std::move(text)}; }

BugReportError BugReportError::refused(std::string code, std::string message) {
    return {Kind::refused, std::move(code), AgentText(std::move(message))};
}

}  // namespace tolvane
