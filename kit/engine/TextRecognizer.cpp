#include "engine/TextRecognizer.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <utility>

#include "foundation/DispatchQueue.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "ocr/OCRHelper.h"

namespace tolvane {

namespace {

// Canonically equivalent spellings compare equal once composed.
std::string normalized(const std::string& original, bool trim) {
    auto folded = text::folded(text::nfc(original), text::FoldOptions{true, true, false});
    return trim ? text::trimmed(folded) : folded;
}

// A whole number of pixels to recognise at: halves away from zero, at least 1.
int recognitionSide(double pixels) {
    return std::max(1, static_cast<int>(std::round(pixels)));
}

// The smallest rectangle with whole-number origin and size that holds `r`.
Rect integral(const Rect& r) {
    const double x = std::floor(r.minX());
    const double y = std::floor(r.minY());
    return Rect(x, y, std::ceil(r.maxX()) - x, std::ceil(r.maxY()) - y);
}

// The time-out as the queues' delay; one too long to count in nanoseconds
// waits for ever.
std::chrono::nanoseconds delayOf(std::chrono::duration<double> timeout) {
    if (timeout >= std::chrono::duration<double>(std::chrono::nanoseconds::max())) return std::chrono::nanoseconds::max();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(timeout);
}

}  // namespace

TextRecognizer& TextRecognizer::shared() {
    // Never destroyed: its queues may still be at work while the program
    // exits, and each helper ends by itself once its input closes.
    static auto* recognizer = new HelperTextRecognizer(OCRHelper::defaultExecutable());
    return *recognizer;
}

TextRecognizer& TextRecognizer::ofDevice(const std::string& udid) { return DeviceTextRecognizers::shared().of(udid); }

void TextRecognizer::preparePromptLines(std::shared_ptr<const RGBAImage>, Size) {}

DeviceTextRecognizers::DeviceTextRecognizers(std::optional<std::string> executable)
    : executable_(std::move(executable)) {}

DeviceTextRecognizers::~DeviceTextRecognizers() = default;

DeviceTextRecognizers& DeviceTextRecognizers::shared() {
    static auto* recognizers = new DeviceTextRecognizers(OCRHelper::defaultExecutable());
    return *recognizers;
}

HelperTextRecognizer& DeviceTextRecognizers::of(const std::string& udid) {
    return recognizers_.write([&](auto& recognizers) -> HelperTextRecognizer& {
        auto& recognizer = recognizers[udid];
        // Its helpers start with its first reading, not here.
        if (!recognizer) recognizer = std::make_unique<HelperTextRecognizer>(executable_);
        return *recognizer;
    });
}

// One prompt-check reading that checks of the same picture share: what it
// read (or why it failed) once it ends, and who waits for that.
class HelperTextRecognizer::PromptReading {
  public:
    struct Outcome {
        std::vector<UIElementInfo> elements;
        std::exception_ptr failure;
    };
    using Done = std::function<void(const Outcome&)>;

    PromptReading(std::shared_ptr<const RGBAImage> picture, Size pointSize)
        : picture_(std::move(picture)), pointSize_(pointSize) {}

    const std::shared_ptr<const RGBAImage>& picture() const { return picture_; }
    Size pointSize() const { return pointSize_; }

    // Whether it reads what a check of `picture` at `pointSize` would, and
    // has not failed (a failed reading is made again).
    bool serves(const std::shared_ptr<const RGBAImage>& picture, Size pointSize) const {
        if (!picture || !picture_ || pointSize != pointSize_) return false;
        if (lock_.around([&] { return outcome_ && outcome_->failure; })) return false;
        return samePixels(*picture, *picture_);
    }

    bool ended() const {
        return lock_.around([&] { return outcome_.has_value(); });
    }

    // Calls `done` once the reading ends: at once, on this thread, when it has.
    void whenDone(Done done) {
        std::optional<Outcome> outcome = lock_.around([&]() -> std::optional<Outcome> {
            if (!outcome_) waiting_.push_back(std::move(done));
            return outcome_;
        });
        if (outcome) done(*outcome);
    }

    // Ends the reading; its waiters hear of it on this thread.
    void finish(Outcome outcome) {
        auto waiting = lock_.around([&] {
            outcome_ = outcome;
            return std::exchange(waiting_, {});
        });
        for (auto& done : waiting) done(outcome);
    }

  private:
    const std::shared_ptr<const RGBAImage> picture_;
    const Size pointSize_;
    mutable UnfairLock lock_;
    std::optional<Outcome> outcome_;  // guarded by lock_
    std::vector<Done> waiting_;       // guarded by lock_
};

HelperTextRecognizer::HelperTextRecognizer(const std::optional<std::string>& executable)
    : readingHelper_(std::make_unique<OCRHelper>(executable)),
      promptHelper_(std::make_unique<OCRHelper>(executable)),
      readingQueue_(std::make_unique<DispatchQueue>("tolvane.ocr.reading")),
      promptQueue_(std::make_unique<DispatchQueue>("tolvane.ocr.prompts")) {}

HelperTextRecognizer::~HelperTextRecognizer() = default;

int HelperTextRecognizer::promptChecksInFlight() const { return promptChecksInFlight_.get(); }

void HelperTextRecognizer::promptCheckEnded() {
    promptChecksInFlight_.write([](int& count) { --count; });
}

std::vector<UIElementInfo> HelperTextRecognizer::recognizeElements(const std::shared_ptr<const RGBAImage>& picture,
                                                                   Size pointSize, bool promptCheck,
                                                                   const std::vector<std::string>& languages) {
    if (!picture || !picture->isValid())
        throw TolvaneError("Could not read the screen's pixels for text recognition.");
    const double pixelWidth = picture->width;
    const double pixelHeight = picture->height;
    const double pointWidth = pointSize.width > 0 ? pointSize.width : pixelWidth;
    const double pointHeight = pointSize.height > 0 ? pointSize.height : pixelHeight;
    // A prompt check only needs words, which point resolution keeps: a 3×
    // screen is read at a ninth of its pixels.
    const double scale = promptCheck ? std::min(pointWidth / pixelWidth, 1.0) : 1.0;
    auto& helper = promptCheck ? *promptHelper_ : *readingHelper_;
    const auto lines = helper.recognize(*picture, recognitionSide(pixelWidth * scale),
                                        recognitionSide(pixelHeight * scale), languages);

    std::vector<UIElementInfo> elements;
    elements.reserve(lines.size());
    for (const auto& line : lines) {
        UIElementInfo element;
        element.type = "Text";
        element.label = line.text;
        // In points whatever size was read, so frames match the screen's.
        element.frame = integral(
            Rect(line.x * pointWidth, line.y * pointHeight, line.width * pointWidth, line.height * pointHeight));
        element.source = "ocr";
        elements.push_back(std::move(element));
    }
    return elements;
}

std::shared_ptr<HelperTextRecognizer::PromptReading> HelperTextRecognizer::sharedReading(
    const std::shared_ptr<const RGBAImage>& picture, Size pointSize) const {
    for (const auto& reading : promptReadings_.get())
        if (reading->serves(picture, pointSize)) return reading;
    return nullptr;
}

std::shared_ptr<HelperTextRecognizer::PromptReading> HelperTextRecognizer::newReading(
    std::shared_ptr<const RGBAImage> picture, Size pointSize) {
    auto reading = std::make_shared<PromptReading>(std::move(picture), pointSize);
    promptReadings_.write([&](auto& readings) {
        readings.push_front(reading);
        // Each holds its whole picture: of those that ended, the newest is
        // enough to keep.
        bool endedKept = false;
        std::erase_if(readings, [&](const std::shared_ptr<PromptReading>& kept) {
            if (!kept->ended()) return false;
            return std::exchange(endedKept, true);
        });
        if (readings.size() > keptReadings) readings.pop_back();
    });
    return reading;
}

void HelperTextRecognizer::read(PromptReading& reading, const std::function<void()>& ended) {
    PromptReading::Outcome outcome;
    try {
        outcome.elements = recognizeElements(reading.picture(), reading.pointSize(), true, {});
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    // The count drops before anyone waiting goes on.
    ended();
    reading.finish(std::move(outcome));
}

std::vector<UIElementInfo> HelperTextRecognizer::elements(std::shared_ptr<const RGBAImage> picture, Size pointSize,
                                                          bool promptCheck,
                                                          const std::vector<std::string>& languages) {
    if (!promptCheck || !languages.empty()) {
        if (promptCheck) promptChecksInFlight_.write([](int& count) { ++count; });
        std::vector<UIElementInfo> found;
        (promptCheck ? *promptQueue_ : *readingQueue_).sync([&] {
            // The count drops before the caller goes on, whether the core answered or failed.
            try {
                found = recognizeElements(picture, pointSize, promptCheck, languages);
            } catch (...) {
                if (promptCheck) promptCheckEnded();
                throw;
            }
            if (promptCheck) promptCheckEnded();
        });
        return found;
    }
    auto reading = sharedReading(picture, pointSize);
    if (!reading) {
        promptChecksInFlight_.write([](int& count) { ++count; });
        reading = newReading(std::move(picture), pointSize);
        promptQueue_->sync([&] { read(*reading, [this] { promptCheckEnded(); }); });
    }
    std::promise<PromptReading::Outcome> ended;
    auto outcome = ended.get_future();
    reading->whenDone([&ended](const PromptReading::Outcome& done) { ended.set_value(done); });
    const auto done = outcome.get();
    if (done.failure) std::rethrow_exception(done.failure);
    return done.elements;
}

std::optional<std::vector<std::string>> HelperTextRecognizer::promptLines(std::shared_ptr<const RGBAImage> picture,
                                                                         Size pointSize,
                                                                         std::chrono::duration<double> timeout) {
    using Lines = std::optional<std::vector<std::string>>;
    auto reading = sharedReading(picture, pointSize);
    if (!reading) {
        // Two checks still running are already more than a prompt needs: a
        // third would only queue up behind them.
        const bool started = promptChecksInFlight_.write([](int& count) {
            if (count > 1) return false;
            ++count;
            return true;
        });
        if (!started) return std::nullopt;
        reading = newReading(std::move(picture), pointSize);
        promptQueue_->async([this, reading] { read(*reading, [this] { promptCheckEnded(); }); });
    }

    // The recognition and the time-out race; whichever comes first answers.
    struct Delivery {
        Protected<bool> delivered{false};
        std::promise<Lines> answer;
    };
    auto delivery = std::make_shared<Delivery>();
    auto deliver = [delivery](Lines lines) {
        const bool first = delivery->delivered.write([](bool& delivered) { return !std::exchange(delivered, true); });
        if (first) delivery->answer.set_value(std::move(lines));
    };
    auto answer = delivery->answer.get_future();
    // On a queue of its own: the prompt queue may be busy for a while yet.
    const auto timer = DispatchQueue::global().asyncAfter(delayOf(timeout), [deliver] { deliver(std::nullopt); });
    reading->whenDone([deliver](const PromptReading::Outcome& outcome) {
        // A check that could not be made saw no prompt.
        if (outcome.failure) return deliver(std::nullopt);
        std::vector<std::string> lines;
        for (const auto& element : outcome.elements) lines.push_back(element.label);
        deliver(std::move(lines));
    });
    auto lines = answer.get();
    timer.cancel();
    return lines;
}

void HelperTextRecognizer::preparePromptLines(std::shared_ptr<const RGBAImage> picture, Size pointSize) {
    if (!picture || !picture->isValid() || sharedReading(picture, pointSize)) return;
    if (!preparing_.write([](bool& preparing) { return !std::exchange(preparing, true); })) return;
    auto reading = newReading(std::move(picture), pointSize);
    promptQueue_->async([this, reading] { read(*reading, [this] { preparing_.set(false); }); });
}

std::vector<UIElementInfo> TextRecognizer::matches(const std::string& query,
                                                   const std::vector<UIElementInfo>& elements) {
    const auto wanted = normalized(query, true);
    if (wanted.empty()) return {};
    std::vector<UIElementInfo> containing;
    std::vector<UIElementInfo> equal;
    for (const auto& element : elements) {
        const auto label = normalized(element.label, true);
        if (label.find(wanted) == std::string::npos) continue;
        containing.push_back(element);
        if (label == wanted) equal.push_back(element);
    }
    return equal.empty() ? containing : equal;
}

std::optional<UIElementInfo> TextRecognizer::find(const std::string& query,
                                                  const std::vector<UIElementInfo>& elements) {
    const auto wanted = normalized(query, false);
    if (wanted.empty()) return std::nullopt;
    // Equal but for case: diacritics and blanks still count.
    const auto caseless = text::lowercased(text::nfc(query));
    const UIElementInfo* best = nullptr;
    bool bestEqual = false;
    for (const auto& element : elements) {
        if (normalized(element.label, false).find(wanted) == std::string::npos) continue;
        const bool equal = text::lowercased(text::nfc(element.label)) == caseless;
        if (!best || (equal && !bestEqual) ||
            (equal == bestEqual && text::graphemeCount(element.label) < text::graphemeCount(best->label))) {
            best = &element;
            bestEqual = equal;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

}  // namespace tolvane
