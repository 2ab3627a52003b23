// GPX documents the user drops on a simulator: read into a start place and a
// route that always moves, or refused with the reader's error. The input is
// also read as a lone internet date, the form of the points' times.
#include <cmath>

#include "foundation/TolvaneError.h"
#include "fuzz/FuzzSupport.h"
#include "simulator/GPX.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const auto document = fuzz::text(data, size);
    GPX::internetDate(document);
    GPX::Reading reading;
    try {
        reading = GPX::route("fuzz", document);
    } catch (const TolvaneError&) {
        return 0;
    }
    fuzz::check(reading.start.isValid(), "the start is a valid place");
    if (reading.route) {
        const auto& route = *reading.route;
        fuzz::check(route.waypoints.size() >= 2 && route.waypoints.front() == reading.start,
                    "a route starts at the start and goes somewhere");
        fuzz::check(route.speed() > 0 && std::isfinite(route.speed()), "a route moves");
        const auto halfway = route.position(route.duration() / 2);
        fuzz::check(halfway && halfway->isValid(), "a route passes valid places");
    }
    return 0;
}
