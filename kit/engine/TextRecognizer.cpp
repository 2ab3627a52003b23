#include "engine/TextRecognizer.h"

#include <algorithm>
#include <cmath>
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

std::vector<UIElementInfo> HelperTextRecognizer::elements(std::shared_ptr<const RGBAImage> picture, Size pointSize,
                                                          bool promptCheck,
                                                          const std::vector<std::string>& languages) {
    if (promptCheck) promptChecksInFlight_.write([](int& count) { ++count; });
    std::vector<UIElementInfo> found;
    // The count drops before the caller goes on, whether the core answered or failed.
    (promptCheck ? *promptQueue_ : *readingQueue_).sync([&] {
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

std::optional<std::vector<std::string>> HelperTextRecognizer::promptLines(std::shared_ptr<const RGBAImage> picture,
                                                                         Size pointSize,
                                                                         std::chrono::duration<double> timeout) {
    using Lines = std::optional<std::vector<std::string>>;
    // Two checks still running are already more than a prompt needs: a third
    // would only queue up behind them.
    const bool started = promptChecksInFlight_.write([](int& count) {
        if (count > 1) return false;
        ++count;
        return true;
    });
    if (!started) return std::nullopt;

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

    promptQueue_->async([this, picture = std::move(picture), pointSize, deliver] {
        Lines lines;
        try {
            const auto elements = recognizeElements(picture, pointSize, true, {});
            lines.emplace();
            for (const auto& element : elements) lines->push_back(element.label);
        } catch (...) {
            // A check that could not be made saw no prompt.
        }
        promptCheckEnded();
        deliver(std::move(lines));
    });
    // On a queue of its own: the prompt queue may be busy for a while yet.
    const auto timer = DispatchQueue::global().asyncAfter(delayOf(timeout), [deliver] { deliver(std::nullopt); });
    auto lines = answer.get();
    timer.cancel();
    return lines;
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
