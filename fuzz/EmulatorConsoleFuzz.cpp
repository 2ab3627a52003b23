// The stand-in emulator's console, fed a client's lines: every answer is
// whole lines ending in CR LF, and only "kill" asks the emulator to end.
#include <string>

#include "EmulatorConsole.h"
#include "foundation/Text.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tolvane::emulator::ConsoleHandlers handlers;
    handlers.avdName = "Pixel_9_API_35";
    // The first byte decides whether the session must authenticate.
    if (size > 0 && data[0] & 1) handlers.token = "token";
    handlers.geoFix = [](double longitude, double latitude, std::optional<double>) {
        tolvane::fuzz::check(longitude >= -180 && longitude <= 180 && latitude >= -90 && latitude <= 90,
                             "a fix on the globe");
    };
    tolvane::emulator::ConsoleSession session(handlers);
    const auto input = tolvane::fuzz::text(data, size);
    for (const auto line : tolvane::text::nonEmptyPieces(input, '\n')) {
        const auto reply = session.answer(line);
        tolvane::fuzz::check(reply.text.empty() || reply.text.ends_with("\r\n"), "answers are whole lines");
        tolvane::fuzz::check(!reply.kill || reply.close, "a kill ends the session");
        if (reply.close) break;
    }
    return 0;
}
