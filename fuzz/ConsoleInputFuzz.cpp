// Bytes typed at the headless run's terminal: cut into commands the same
// however the reads cut them, each command one trimmed line of valid UTF-8
// with no capital ASCII letter, and only what follows the last line feed
// left waiting.
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "headless/HeadlessTerminal.h"

namespace {

bool consoleFuzzValidUTF8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const std::span<const std::uint8_t> bytes(data, size);
    const auto [commands, pending] = fuzz::sameHoweverCut(
        bytes,
        [](std::span<const std::uint8_t> all, fuzz::Delivery how) {
            HeadlessInputBuffer buffer;
            std::vector<std::string> made;
            fuzz::deliver(all, how, [&](std::span<const std::uint8_t> piece) {
                for (auto& command : buffer.append(fuzz::text(piece.data(), piece.size())))
                    made.push_back(std::move(command));
            });
            return std::make_pair(made, buffer.pending());
        },
        "typed commands depend on how the reads were cut");

    const auto whole = fuzz::text(data, size);
    std::size_t feeds = 0;
    for (const char c : whole) feeds += c == '\n';
    fuzz::check(commands.size() == feeds, "a line feed is not one command");
    fuzz::check(pending == whole.substr(whole.rfind('\n') == std::string_view::npos ? 0 : whole.rfind('\n') + 1),
                "what waits is not what follows the last line feed");
    for (const auto& command : commands) {
        fuzz::check(consoleFuzzValidUTF8(command), "a command is not valid UTF-8");
        fuzz::check(command.find('\n') == std::string::npos, "a command holds a line feed");
        for (const char c : command) fuzz::check(c < 'A' || c > 'Z', "a command keeps a capital letter");
        if (!command.empty()) {
            fuzz::check(command.front() != ' ' && command.back() != ' ' && command.back() != '\r',
                        "a command is not trimmed");
        }
    }
    return 0;
}
