#include "engine/TextRecognizer.h"

#include "foundation/Text.h"
#include "foundation/TolvaneError.h"

namespace tolvane {

namespace {

class NoTextRecognizer final : public TextRecognizer {
  public:
    std::optional<std::vector<std::string>> promptLines(std::shared_ptr<const RGBAImage>, Size,
                                                        std::chrono::duration<double>) override {
        return std::nullopt;
    }
    std::vector<UIElementInfo> elements(std::shared_ptr<const RGBAImage>, Size, bool,
                                        const std::vector<std::string>&) override {
        throw TolvaneError("Text recognition isn't available in this build of Tolvane yet.",
                           ToolErrorCode::unsupported, false);
    }
};

// Canonically equivalent spellings compare equal once composed.
std::string normalized(const std::string& original, bool trim) {
    auto folded = text::folded(text::nfc(original), text::FoldOptions{true, true, false});
    return trim ? text::trimmed(folded) : folded;
}

}  // namespace

TextRecognizer& TextRecognizer::shared() {
    static NoTextRecognizer recognizer;
    return recognizer;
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
