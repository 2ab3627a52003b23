// What a phone prints for its display, read as the Android engine reads it:
// "wm size", "wm density", the display lines of "dumpsys window" and the
// rotation lock settings, in that order, one answer between lines of
// "__TOLVANE__" (a missing answer is a failed read). Sizes are finite,
// turns stay within a quarter turn's four values, display 0's block is
// part of what was printed, and a point scale is finite and positive.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "android/AndroidDisplayRotation.h"
#include "foundation/Text.h"
#include "fuzz/FuzzSupport.h"

namespace {

using namespace tolvane;

bool isTurns(std::optional<std::int64_t> turns) { return !turns || (*turns >= 0 && *turns <= 3); }

bool isFiniteSize(const Size& size) {
    return std::isfinite(size.width) && std::isfinite(size.height);
}

std::vector<std::string> answers(std::string_view text) {
    static constexpr std::string_view separator = "\n__TOLVANE__\n";
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (;;) {
        const auto end = text.find(separator, at);
        parts.emplace_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) return parts;
        at = end + separator.size();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::text(data, size);

    if (auto read = AndroidDisplayRotation::displaySize(text))
        fuzz::check(isFiniteSize(*read), "a size is finite");
    for (auto line : text::nonEmptyLines(text))
        if (auto read = AndroidDisplayRotation::displaySizeInLine(line))
            fuzz::check(isFiniteSize(*read), "a size is finite");
    const auto block = AndroidDisplayRotation::defaultDisplayBlock(text);
    fuzz::check(block.size() <= text.size(), "display 0's block is no longer than the output");
    fuzz::check(isTurns(AndroidDisplayRotation::currentRotation(block)), "a rotation is a quarter turn");
    fuzz::check(isTurns(AndroidDisplayRotation::currentRotation(text)), "a rotation is a quarter turn");
    fuzz::check(isTurns(AndroidDisplayRotation::quarterTurns("mPortraitRotation", block)),
                "a portrait rotation is a quarter turn");
    if (auto n = finiteNumber(text)) fuzz::check(std::isfinite(*n), "a number is finite");

    // The whole reading, each command answered by its part of the input.
    const auto parts = answers(text);
    const char* const commands[] = {"wm size", "wm density", "dumpsys window", "settings get system"};
    AndroidDisplayRotation screen([&parts, &commands](const std::string& command) -> std::optional<std::string> {
        for (std::size_t i = 0; i < std::size(commands); ++i)
            if (command.rfind(commands[i], 0) == 0) return i < parts.size() ? std::optional(parts[i]) : std::nullopt;
        return std::nullopt;
    });
    screen.readDisplay();
    if (auto display = screen.display()) {
        fuzz::check(isFiniteSize(display->pixels), "a display's size is finite");
        fuzz::check(std::isfinite(display->scale), "a display's scale is finite");
    }
    fuzz::check(isTurns(screen.displayRotation()), "the display rotation is a quarter turn");
    fuzz::check(isTurns(screen.portraitRotation()), "the portrait rotation is a quarter turn");
    fuzz::check(isTurns(screen.orientationTurns()), "the orientation is a quarter turn");
    fuzz::check(isTurns(screen.deviceTurns()), "the device turns are a quarter turn");
    for (const auto& video : {Size{1080, 2400}, Size{2400, 1080}}) {
        screen.videoSizeChanged(video.width, video.height);
        if (auto scale = screen.pointScale())
            fuzz::check(std::isfinite(*scale) && *scale > 0, "a point scale is positive");
        fuzz::check(isTurns(screen.orientationTurns()), "the orientation is a quarter turn");
    }
    return 0;
}
