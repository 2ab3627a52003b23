// The virtual phone's shell splitting a client's command line (adb shell's
// text, a script's lines) into its words: any bytes are split or refused
// without harm, and the words of a line, each put back in single quotes as
// a client quotes an argument, split again into the same words.
#include <optional>
#include <string>
#include <vector>

#include "androiddevice/PhoneShell.h"
#include "fuzz/FuzzSupport.h"

namespace {

using tolvane::androiddevice::PhoneShell;

// The word as sh reads it back: in single quotes, a quote in it closed,
// escaped and opened again.
std::string quoted(const std::string& word) {
    std::string out = "'";
    for (const char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto words = PhoneShell::words(tolvane::fuzz::text(data, size));
    if (!words) return 0;
    std::string line;
    for (const auto& word : *words) {
        if (!line.empty()) line += ' ';
        line += quoted(word);
    }
    const auto again = PhoneShell::words(line);
    tolvane::fuzz::check(again.has_value(), "the quoted words split again");
    tolvane::fuzz::check(*again == *words, "the quoted words split into the same words");
    return 0;
}
