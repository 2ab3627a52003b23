#include "foundation/NumberRuns.h"

#include "foundation/Text.h"

namespace tolvane {

std::vector<std::string> numberRuns(std::string_view text) {
    std::vector<std::string> runs;
    std::u32string run;
    for (char32_t c : text::toUTF32(text)) {
        if (c == U'-' || text::isNumeric(c)) {
            run.push_back(c);
        } else if (!run.empty()) {
            runs.push_back(text::fromUTF32(run));
            run.clear();
        }
    }
    if (!run.empty()) runs.push_back(text::fromUTF32(run));
    return runs;
}

}  // namespace tolvane
