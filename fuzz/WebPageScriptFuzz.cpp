// The virtual device's web page, handed an expression to evaluate: it tells
// the measurement script from anything else and measures with whatever
// selector, styles and limit the text carries, without failing.
#include <string>

#include "fuzz/FuzzSupport.h"
#include "simdevice/WebPage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    static const auto page = simdevice::WebPage::sample();
    const std::string expression(fuzz::text(data, size));
    if (const auto request = simdevice::readMeasurementRequest(expression)) {
        const auto answer = page.measure(request->selector, request->wanted, request->limit);
        fuzz::check(answer.contains("count") || answer.contains("invalidSelector"), "a measurement answers");
    }
    return 0;
}
