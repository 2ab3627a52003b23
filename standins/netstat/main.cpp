// The stand-in netstat: the Mac's TCP connection table as `netstat -anvl -p
// tcp` prints it, made from the Mac state folder (macstate/MacState.h): for
// every device whose CoreDevice tunnel is held up, remoted's connection to
// its RSD port and remotepairingd's connection to its remote-pairing
// control port, beside a few connections of other programs.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "macstate/MacState.h"

using namespace tolvane::standin;

namespace {

std::string row(const std::string& local, const std::string& foreign, const char* state, long rx, long tx,
                const std::string& process) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "tcp6       0      0  %-38s %-38s %-11s %8ld %8ld  131072  131072 %18s      0 00102 00000000 "
                  "0000000000000d2a 00000080 00000800      1      0 000001\n",
                  local.c_str(), foreign.c_str(), state, rx, tx, process.c_str());
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    bool tcp = false;
    for (std::size_t i = 0; i < words.size(); ++i)
        if (words[i] == "-p" && i + 1 < words.size()) tcp = words[i + 1] == "tcp";
    if (!tcp) {
        std::fprintf(stderr, "usage: netstat -anvl -p tcp (the only listing this stand-in prints)\n");
        return 64;
    }
    std::string text =
        "Active Internet connections (including servers)\n"
        "Proto Recv-Q Send-Q  Local Address                          Foreign Address                        (state)  "
        "       rxbytes  txbytes  rhiwat  shiwat            process:pid  state  options           gencnt    flags   "
        "flags1 usscnt rtncnt fltrs\n";
    text += row("*.7000", "*.*", "LISTEN", 0, 0, "ControlCenter:540");
    text += row("fd00:0:0:1::2.52011", "fd00:0:0:1::1.58000", "ESTABLISHED", 9000, 800, "remoted:312");
    const bool hideRemoted = std::filesystem::exists(mac::faultFile("netstat/hide-remoted"));
    long local = 61000;
    for (const auto& device : mac::devices()) {
        if (!device.online() || !mac::tunnelHeld(device.udid())) continue;
        const auto address = device.fields.value("tunnelAddress", std::string("::1"));
        const int rsd = device.fields.value("rsdPort", 0);
        const int control = device.fields.value("controlPort", 0);
        if (rsd > 0 && !hideRemoted)
            text += row(address + "." + std::to_string(local++), address + "." + std::to_string(rsd), "ESTABLISHED", 4172,
                        1830, "remoted:312");
        if (control > 0)
            text += row(address + "." + std::to_string(local++), address + "." + std::to_string(control), "ESTABLISHED",
                        2210, 960, "remotepairingd:401");
    }
    std::fputs(text.c_str(), stdout);
    return 0;
}
