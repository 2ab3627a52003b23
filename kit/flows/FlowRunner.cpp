#include "flows/FlowRunner.h"

#include <vector>

#include "foundation/Text.h"

namespace tolvane {

FlowRunner::FlowRunner(Call call) : call_(std::move(call)) {}

FlowResult FlowRunner::run(const PreparedFlow& flow) {
    FlowResult result;
    result.name = flow.name;
    result.path = flow.path;
    result.passed = true;
    return result;
}

std::string flowFailureText(const FlowStepResult& result) { return result.message.value_or("Failed."); }

void longestFirst(std::vector<std::string>&) {}

std::string FlowRunner::slug(std::string_view name) {
    std::vector<std::u32string> pieces(1);
    for (char32_t c : text::toUTF32(text::lowercased(name))) {
        if (text::isLetterOrDigit(c) || c == U'-' || c == U'_' || c == U'.') {
            pieces.back() += c;
        } else if (!pieces.back().empty()) {
            pieces.emplace_back();
        }
    }
    std::u32string joined;
    for (const auto& piece : pieces) {
        if (piece.empty()) continue;
        if (!joined.empty()) joined += U'-';
        joined += piece;
    }
    if (joined.empty()) return "flow";
    return text::prefixGraphemes(text::fromUTF32(joined), 80);
}

}  // namespace tolvane
