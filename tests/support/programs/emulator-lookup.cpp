// Prints what this program finds of the emulator adb would call
// "emulator-<port>" when none of its discovery files lies where the program
// looks: as the app looks for it, by the process that listens on the
// console port.
//
//   emulator-lookup <console port>
//
// Three lines, each "<what> <pid>" or "<what> none": "pid", the emulator's
// process (EmulatorEndpoint::pid, with this program's own discovery
// folder); "owner", the emulator holding the console port
// (EmulatorEndpoint::consoleOwner); "holder", whatever process holds the
// port's listeners (ProcessList::holderOfListener).
#include <cstdio>
#include <optional>
#include <string>

#include "android/EmulatorEndpoint.h"
#include "platform/ProcessList.h"

namespace {

void print(const char* what, const std::optional<std::int32_t>& pid) {
    std::printf("%s %s\n", what, pid ? std::to_string(*pid).c_str() : "none");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: emulator-lookup <console port>\n");
        return 64;
    }
    using tolvane::EmulatorEndpoint;
    const std::string serial = std::string("emulator-") + argv[1];
    print("pid", EmulatorEndpoint::pid(serial, EmulatorEndpoint::discoveryFolder()));
    print("owner", EmulatorEndpoint::consoleOwner(serial));
    print("holder", tolvane::ProcessList::machine().holderOfListener(static_cast<std::uint16_t>(std::stoi(argv[1]))));
    return 0;
}
