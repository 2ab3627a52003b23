// Crash reports as devices hand them over: any bytes read into a report
// without failing, whose summary can always be made and whose frames name
// an image, "???" when their index is out of range.
#include "devicedata/CrashReport.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const CrashReport report(fuzz::text(data, size));
    for (const auto& thread : report.threads)
        for (const auto& frame : thread.frames) {
            const bool inRange = frame.imageIndex && *frame.imageIndex >= 0 &&
                                 static_cast<std::uint64_t>(*frame.imageIndex) < report.images.size();
            fuzz::check(inRange || frame.image == "???", "a frame out of range names no image");
        }
    const auto summary = report.summary(25);
    fuzz::check(report.isStructured() || summary.find('\n') != std::string::npos,
                "an unstructured summary has its blank line before the raw text");
    (void)report.summary(0);
    return 0;
}
