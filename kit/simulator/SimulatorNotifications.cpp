/*
 * Reads and sets a notification's state by running notifyutil inside the simulator through simctl
 * spawn. For a read, the answer is decoded to scalars, cut into lines and then into words, and the
 * first line that fits gives the number. The parsing is a function of its own that needs no
 * simulator.
 */
#include "simulator/SimulatorNotifications.h"

#include <charconv>
#include <vector>

#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "simulator/Simctl.h"

namespace tolvane {

namespace {

constexpr double notifyTimeout = 15;

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The runs of `text` between `isSeparator` characters, empty ones dropped.
template <class Separator>
std::vector<std::u32string_view> runs(std::u32string_view text, Separator isSeparator) {
    // The loop runs one step past the end so that the last run is closed without a separator after
    // it. With blanks as separators, "a  b" gives "a" and "b": the second blank finds i equal to
    // start and adds nothing.
    std::vector<std::u32string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isSeparator(text[i])) continue;
        if (i > start) out.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    return out;
}

std::optional<std::uint64_t> decimalUInt64(std::u32string_view scalars) {
    std::string digits;
    for (char32_t c : scalars) {
        if (c < U'0' || c > U'9') return std::nullopt;
        digits.push_back(static_cast<char>(c));
    }
    std::uint64_t value = 0;
    // from_chars reports a number beyond 64 bits as an error instead of wrapping it round, and an
    // empty string as no number.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::uint64_t> notifyStateFromOutput(std::string_view output) {
    std::u32string scalars = text::toUTF32(output);
    for (auto line : runs(scalars, isLineBreak)) {
        auto words = runs(line, [](char32_t c) { return c == U' '; });
        if (words.size() != 2) continue;
        // A two-word line whose second word is no number doesn't end the search; the next line is
        // tried.
        if (auto value = decimalUInt64(words[1])) return value;
    }
    return std::nullopt;
}

std::uint64_t simulatorNotifyState(const std::string& udid, const std::string& name) {
    auto output = Simctl::run({"spawn", udid, "notifyutil", "-g", name}, notifyTimeout);
    if (auto value = notifyStateFromOutput(output.stdoutText())) return *value;
    throw TolvaneError("The simulator didn't say what " + name + " is set to");
}

void setSimulatorNotifyState(const std::string& udid, const std::string& name, std::uint64_t value) {
    // One run does both, with the set ahead of the post, so an observer woken by the post can read
    // the new value.
    Simctl::run({"spawn", udid, "notifyutil", "-s", name, std::to_string(value), "-p", name}, notifyTimeout);
}

}  // namespace tolvane
