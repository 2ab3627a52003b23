// Bounds texts of an element tree split into number runs: no run is empty,
// and no run holds a character that separates.
#include "foundation/NumberRuns.h"
#include "foundation/Text.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    for (const auto& run : numberRuns(fuzz::text(data, size))) {
        fuzz::check(!run.empty(), "runs are never empty");
        for (char32_t c : text::toUTF32(run)) fuzz::check(c == U'-' || text::isNumeric(c), "runs hold digits and minus signs");
    }
    return 0;
}
