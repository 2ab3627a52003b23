// A run of the app that starts a simulator slim and then crashes: it
// switches the given jobs off in the simulator's launchd list, noting them
// in its undo record, prints "prepared" and waits to be killed.
//   slim-start-child LAUNCHD_ROOT RECORDS UDID LABEL...
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "simulator/SimulatorSlimmer.h"

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    tolvane::SimulatorSlimmer slimmer(tolvane::SimulatorLaunchdStore(argv[1]), argv[2],
                                      tolvane::SimulatorSlimCatalog::simslim());
    std::set<std::string> labels(argv + 4, argv + argc);
    try {
        if (!slimmer.prepare(argv[3], true, labels)) return 3;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::printf("prepared\n");
    std::fflush(stdout);
    for (;;) ::pause();
}
