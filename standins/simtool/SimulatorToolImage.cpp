/*
 * Puts a tool's note behind a program's bytes and gets it back by working from the end towards the
 * front: the mark, then the length, then the JSON text. The file overload fetches a bounded tail
 * and leaves the checking to the bytes overload.
 */
#include "SimulatorToolImage.h"
#include "foundation/Paths.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include <nlohmann/json.hpp>

namespace tolvane::simtool {

namespace {

constexpr std::string_view magic = "TLVTOOL1";
constexpr std::size_t lengthBytes = 8;
// Limits the JSON text alone. The file overload sizes its tail by it, so a note within the limit
// always lies wholly in that tail.
constexpr std::size_t largestNote = 64 * 1024;

}  // namespace

std::string noteBytes(const ToolNote& note) {
    auto text = nlohmann::json{{"tool", note.tool}, {"entitlements", note.entitlements}}.dump();
    std::string bytes = text;
    std::uint64_t length = text.size();
    // Low byte first: a text of 300 bytes (0x012C) gives 2C, 01 and six zero bytes.
    for (std::size_t i = 0; i < lengthBytes; ++i) bytes.push_back(char(length >> (8 * i) & 0xFF));
    bytes.append(magic);
    return bytes;
}

std::optional<ToolNote> readNote(const std::string& bytes) {
    if (bytes.size() < magic.size() + lengthBytes || !bytes.ends_with(magic)) return std::nullopt;
    const auto lengthAt = bytes.size() - magic.size() - lengthBytes;
    std::uint64_t length = 0;
    // Each byte goes through uint8_t because a negative char would sign-extend and set all the
    // higher bits.
    for (std::size_t i = 0; i < lengthBytes; ++i)
        length |= std::uint64_t(std::uint8_t(bytes[lengthAt + i])) << (8 * i);
    // A length beyond lengthAt would make the subtraction below wrap round.
    if (length > largestNote || length > lengthAt) return std::nullopt;
    auto note = nlohmann::json::parse(bytes.substr(lengthAt - length, length), nullptr, false);
    // Text that doesn't parse is not an object, and a missing key reads as null, so both end here.
    if (!note.is_object() || !note["tool"].is_string() || !note["entitlements"].is_array()) return std::nullopt;
    ToolNote read{note["tool"].get<std::string>(), {}};
    for (const auto& key : note["entitlements"]) {
        if (!key.is_string()) return std::nullopt;
        read.entitlements.push_back(key.get<std::string>());
    }
    return read;
}

std::optional<ToolNote> readNote(const std::filesystem::path& file) {
    // Only the end: the program before the note is megabytes long.
    std::error_code unreadable;
    const std::uint64_t size = std::filesystem::file_size(file, unreadable);
    if (unreadable) return std::nullopt;
    const auto tail = std::min<std::uint64_t>(size, largestNote + lengthBytes + magic.size());
    const auto bytes = paths::readContents(file, size - tail, tail);
    if (!bytes || bytes->size() != tail) return std::nullopt;
    return readNote(*bytes);
}

}  // namespace tolvane::simtool
