// The emulator start's reading of a failed emulator's log: any bytes give
// one of its sentences, naming the emulator, and a cleaned error line has no
// blanks or tabs at its ends.
#include <string>

#include "android/EmulatorLifecycle.h"
#include "foundation/Text.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto log = tolvane::text::fromBytesLossy(tolvane::fuzz::text(data, size));
    const auto message = tolvane::EmulatorLifecycle::failureMessage("Pixel_9_API_35", log);
    tolvane::fuzz::check(message.starts_with("The emulator Pixel 9 API 35 "), "the sentence names the emulator");
    const auto line = tolvane::EmulatorLifecycle::errorLine(log);
    tolvane::fuzz::check(line.empty() || (line.front() != ' ' && line.front() != '\t' && line.back() != ' ' &&
                                          line.back() != '\t'),
                         "a cleaned line is trimmed");
    return 0;
}
