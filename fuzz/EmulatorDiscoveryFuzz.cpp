// An emulator's discovery file read as the system reads it: its keys, the
// gRPC endpoint they describe and the launch flags of its command line.
// A port is never 0; a token asked for on the command line is never
// missing; the flags never hold the ones the system passes itself.
#include <string>

#include "android/AVDFiles.h"
#include "android/EmulatorEndpoint.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolvane;
    const auto text = fuzz::text(data, size);
    const auto values = AVDFiles::parseINI(text);
    if (auto endpoint = EmulatorEndpoint::fromValues(values)) {
        fuzz::check(endpoint->port != 0, "a gRPC port is never 0");
        auto commandLine = values.find("cmdline");
        if (commandLine != values.end() && commandLine->second.find("-grpc-use-token") != std::string::npos) {
            const auto* token = std::get_if<EmulatorEndpoint::Token>(&endpoint->auth);
            fuzz::check(token && !token->value.empty(), "a token asked for is there");
        }
    }
    for (const auto& flag : EmulatorEndpoint::otherFlagsIn(std::string(text)))
        for (const char* known : {"-no-window", "-qt-hide-window", "-grpc-use-token", "-grpc-use-jwt", "-avd"})
            fuzz::check(flag != known, "a well-known flag is left out");
    return 0;
}
