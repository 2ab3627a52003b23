/*
 * Turns the text of shell reads and the sizes of video frames into one state under lock_. A
 * display read stores size and density first, then reads the rotation and the rotation lock, whose
 * arithmetic builds on what was stored before. Video sizes arrive between reads and can correct
 * the turns at once when the device turns are known. Shell calls run outside the lock, so reads
 * can overlap, and a serial number decides which result counts. The static parsers at the end keep
 * no state.
 */
#include "android/AndroidDisplayRotation.h"

#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "android/ADBCommands.h"
#include "foundation/QuarterTurns.h"
#include "foundation/Task.h"
#include "foundation/Regex.h"
#include "foundation/Text.h"

namespace tolvane {

namespace {

constexpr double displayReadTimeout = 10;

const char* const rotationCommand =
    "dumpsys window displays | grep -E 'Display: mDisplayId=|mCurrentRotation=|mPortraitRotation=|mRotation=[0-9]'";
const char* const rotationLockCommand =
    "settings get system accelerometer_rotation; settings get system user_rotation";

bool widerThanTall(const Size& s) { return s.width > s.height; }

std::optional<std::int64_t> decimalInteger(std::string_view text) {
    // from_chars takes a minus sign but no plus, so one leading plus is dropped first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

}  // namespace

std::optional<double> finiteNumber(std::string_view text) {
    double value = 0;
    const auto end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars also reads "inf" and "nan", which the finite check turns away; the end check
    // refuses trailing text.
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

AndroidDisplayRotation::AndroidDisplayRotation(std::string serial, AndroidSDK sdk)
    : AndroidDisplayRotation([serial = std::move(serial), sdk = std::move(sdk)](const std::string& command)
                                 -> std::optional<std::string> {
          try {
              return ADB::shell(serial, command, sdk, displayReadTimeout);
          } catch (const CancellationError&) {
              // Cancellation must get through, or a cancelled task would take it for an unreadable
              // answer and carry on.
              throw;
          } catch (const std::exception&) {
              return std::nullopt;  // these reads only inform: no answer
          }
      }) {}

AndroidDisplayRotation::AndroidDisplayRotation(ShellRead shell) : shell_(std::move(shell)) {}

void AndroidDisplayRotation::setOnRotationChange(std::function<void(std::int64_t, std::int64_t)> handler) {
    onRotationChange_ = std::move(handler);
}

void AndroidDisplayRotation::readDisplay() {
    auto densityRead = Task<std::optional<std::string>>::child([this] { return shell_("wm density"); },
                                                                "tolvane.android.density");
    const auto sizeOutput = shell_("wm size");
    const auto densityOutput = densityRead.value();
    const auto size = sizeOutput ? displaySize(*sizeOutput) : std::nullopt;
    if (!size) return;
    const auto density = densityOutput ? lastIntegerValue(*densityOutput) : std::nullopt;
    if (!density) return;
    // Stored before the two reads below: readRotation may need the pixel size to find the portrait
    // rotation, and readRotationLock counts from that rotation. A density of 420 gives a scale of
    // 2.625.
    lock_.around([&] { display_ = Display{*size, double(*density) / 160.0}; });
    readRotation();
    readRotationLock();
}

std::optional<std::int64_t> AndroidDisplayRotation::readRotation() {
    // Numbered before the shell call, so numbers follow the order in which reads begin. If read 2
    // is applied first, read 1 finds rotationApplied_ at 2 and changes nothing, though it still
    // returns what it read.
    const auto serial = lock_.around([&] { return ++rotationReads_; });
    const auto output = shell_(rotationCommand);
    if (!output) return std::nullopt;
    const auto block = defaultDisplayBlock(*output);
    const auto rotation = currentRotation(block);
    if (!rotation) return std::nullopt;
    const auto named = quarterTurns("mPortraitRotation", block);

    std::optional<std::pair<std::int64_t, std::int64_t>> turned;
    lock_.around([&] {
        if (rotationApplied_ >= serial) return;
        // Without a named portrait rotation, a display wider than tall is taken to be portrait at
        // rotation 3. A 2560 × 1600 tablet at rotation 0 is then 3 - 0 = 3 turns from portrait.
        const auto portrait = named ? *named : (display_ && widerThanTall(display_->pixels) ? 3 : 0);
        rotationApplied_ = serial;
        portraitRotation_ = portrait;
        const auto turns = quarterTurnsModulo4(portrait - *rotation);
        orientationTurns_ = turns;
        // Outside a rotate request, a turned display that disagrees with the device turns makes
        // them unknown, so readRotationLock can infer them again; a display at 0 turns leaves them
        // alone.
        if (rotations_ == 0 && turns != 0 && deviceTurns_ != turns) deviceTurns_.reset();
        const auto previous = displayRotation_.value_or(0);
        displayRotation_ = *rotation;
        if (quarterTurnsModulo4(previous) != quarterTurnsModulo4(*rotation)) turned = {previous, *rotation};
    });
    if (turned && onRotationChange_) onRotationChange_(turned->first, turned->second);
    return rotation;
}

void AndroidDisplayRotation::readRotationLock() {
    const auto output = shell_(rotationLockCommand);
    if (!output) return;
    std::vector<std::string> lines;
    for (auto line : text::nonEmptyLines(*output)) lines.push_back(text::trimmed(line));
    // A first line of "0" means automatic rotation is off; only then is the user rotation on the
    // second line used.
    if (lines.size() < 2 || lines[0] != "0") return;
    const auto user = decimalInteger(lines[1]);
    if (!user) return;
    lock_.around([&] { inferDeviceTurns(*user); });
}

void AndroidDisplayRotation::inferDeviceTurns(std::int64_t userRotation) {
    if (rotations_ != 0 || deviceTurns_) return;
    const auto t = quarterTurnsModulo4(portraitRotation_ - quarterTurnsModulo4(userRotation));
    const auto o = orientationTurns_.value_or(0);
    // Accepted only when the display doesn't contradict it. With portrait rotation 3 and user
    // rotation 1, t is 2: a display at 0 or 2 turns, or not read yet, sets the device turns to 2,
    // and one at 3 leaves them unknown.
    if (o == 0 || o == t) deviceTurns_ = t;
}

bool AndroidDisplayRotation::videoSizeChanged(double width, double height) {
    // applyVideoSize stands first because it also stores the size; as the second operand it would
    // be skipped while the turns are unknown.
    return lock_.around([&] { return applyVideoSize(width, height) || !orientationTurns_; });
}

bool AndroidDisplayRotation::applyVideoSize(double width, double height) {
    const Size size{width, height};
    const bool known = videoSize_.width != 0 || videoSize_.height != 0;
    const bool flipped = known && widerThanTall(size) != widerThanTall(videoSize_);
    if (flipped && deviceTurns_) {
        const auto d = *deviceTurns_;
        // The turns follow the flip without waiting for a read, but only where the device turns
        // fit the new shape: 1080 × 2400 becoming 2400 × 1080 with the device at 3 gives 3.
        if ((widerThanTall(size) && d % 2 == 1) || (!widerThanTall(size) && d == 0)) orientationTurns_ = d;
    }
    videoSize_ = size;
    return flipped;
}

std::optional<double> AndroidDisplayRotation::pointScale() const {
    return lock_.around([&]() -> std::optional<double> {
        if (!display_ || !(videoSize_.width > 0)) return std::nullopt;
        const auto s = display_->scale;
        double side = 0;
        if (s > 0) {
            const Size points{display_->pixels.width / s, display_->pixels.height / s};
            // The side that matches the video's width is chosen. A 1080 × 2424 display at scale
            // 2.625 is about 411 × 923 points, so videos of 540 × 1212 and 1212 × 540 both give
            // about 1.31.
            side = widerThanTall(points) != widerThanTall(videoSize_) ? points.height : points.width;
        } else {
            side = videoSize_.width / 2.5;
        }
        if (!(side > 0) || !std::isfinite(side)) return std::nullopt;
        return videoSize_.width / side;
    });
}

std::optional<std::int64_t> AndroidDisplayRotation::orientationTurns() const {
    return lock_.around([&] { return orientationTurns_; });
}
std::optional<std::int64_t> AndroidDisplayRotation::deviceTurns() const {
    return lock_.around([&] { return deviceTurns_; });
}
std::optional<AndroidDisplayRotation::Display> AndroidDisplayRotation::display() const {
    return lock_.around([&] { return display_; });
}
std::optional<std::int64_t> AndroidDisplayRotation::displayRotation() const {
    return lock_.around([&] { return displayRotation_; });
}
std::int64_t AndroidDisplayRotation::portraitRotation() const {
    return lock_.around([&] { return portraitRotation_; });
}

Size AndroidDisplayRotation::videoSize() const {
    return lock_.around([&] { return videoSize_; });
}

bool AndroidDisplayRotation::pictureSizeChanged(Size size) {
    return lock_.around([&] { return std::exchange(videoSize_, size) != size; });
}

void AndroidDisplayRotation::rotationBegan() {
    // A count, not a flag, so requests may overlap. Each call needs its rotationEnded, or the
    // device turns would no longer be inferred or reset by reads.
    lock_.around([&] { ++rotations_; });
}
void AndroidDisplayRotation::rotationEnded() {
    lock_.around([&] { --rotations_; });
}
void AndroidDisplayRotation::setDeviceTurns(std::optional<std::int64_t> turns) {
    lock_.around([&] { deviceTurns_ = turns ? std::optional(quarterTurnsModulo4(*turns)) : std::nullopt; });
}

std::optional<Size> AndroidDisplayRotation::displaySize(std::string_view wmOutput) {
    std::optional<Size> result;
    std::size_t at = 0;
    while (at <= wmOutput.size()) {
        auto end = wmOutput.find('\n', at);
        if (end == std::string_view::npos) end = wmOutput.size();
        const auto line = wmOutput.substr(at, end - at);
        if (!line.empty())
            if (auto size = displaySizeInLine(line)) result = size;
        at = end + 1;
    }
    return result;
}

std::optional<Size> AndroidDisplayRotation::displaySizeInLine(std::string_view line) {
    const auto colon = line.rfind(':');
    const auto value = text::trimmed(colon == std::string_view::npos ? line : line.substr(colon + 1));
    std::vector<double> numbers;
    std::size_t at = 0;
    while (at <= value.size()) {
        auto end = value.find('x', at);
        if (end == std::string::npos) end = value.size();
        const auto piece = std::string_view(value).substr(at, end - at);
        if (!piece.empty())
            if (auto n = finiteNumber(piece)) numbers.push_back(*n);
        at = end + 1;
    }
    // Pieces that aren't numbers were skipped, so the count decides: "1080x2400" gives two, while
    // "1080 x 2400" gives none, as the inner spaces aren't trimmed.
    if (numbers.size() != 2) return std::nullopt;
    return Size{numbers[0], numbers[1]};
}

std::string AndroidDisplayRotation::defaultDisplayBlock(std::string_view text) {
    static constexpr std::string_view marker = "mDisplayId=";
    std::string block;
    bool inZero = false, found = false;
    for (auto line : text::nonEmptyLines(text)) {
        const auto at = line.find(marker);
        if (at != std::string_view::npos) {
            if (found) break;  // the first block of display 0 has ended
            auto digits = line.substr(at + marker.size());
            std::size_t n = 0;
            while (n < digits.size() && digits[n] >= '0' && digits[n] <= '9') ++n;
            // The whole run of digits is compared, so display 10 isn't taken for display 0.
            // Keeping to one block matters because the rotation patterns take their first match,
            // which could belong to another display.
            inZero = digits.substr(0, n) == "0";
            found = inZero;
        }
        if (inZero) {
            if (!block.empty()) block += '\n';
            block += line;
        }
    }
    return found ? block : std::string(text);
}

std::optional<std::int64_t> AndroidDisplayRotation::quarterTurns(std::string_view key, std::string_view text) {
    const text::Regex pattern(std::string(key) + "=ROTATION_([0-9]+)");
    const auto match = pattern.firstMatch(text);
    if (!match || !match->groups[1]) return std::nullopt;
    const auto degrees = decimalInteger(*match->groups[1]);
    if (!degrees) return std::nullopt;
    // Whole turns are taken off: 270 gives 3 - 0 = 3, and 450 gives 5 - 4 = 1.
    return *degrees / 90 - (*degrees / 360) * 4;
}

std::optional<std::int64_t> AndroidDisplayRotation::currentRotation(std::string_view text) {
    if (auto turns = quarterTurns("mCurrentRotation", text)) return turns;
    static const text::Regex older("mRotation=([0-9])");
    const auto match = older.firstMatch(text);
    if (!match || !match->groups[1]) return std::nullopt;
    return quarterTurnsModulo4((*match->groups[1])[0] - '0');
}

}  // namespace tolvane
