/*
 * Replaces the running process with the given program through execv, after exporting the
 * simulator's identity to the environment and giving up the home's lock. Control comes back only
 * when execv fails; the lock is then taken again and the errno leaves as a simctl failure.
 */
#include "SpawnProgram.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "ToolExit.h"
#include "platform/InstallLayout.h"

namespace tolvane::standin {

void spawnProgram(SimulatorHome& home, const Device& device, const std::filesystem::path& program,
                  const std::vector<std::string>& arguments) {
    const auto self = InstallLayout::programPath().value_or(std::filesystem::path());
    ::setenv("TOLVANE_SIM_UDID", device.udid.c_str(), 1);
    ::setenv("TOLVANE_SIM_RUNTIME", home.runtimeFolder(device.udid).c_str(), 1);
    ::setenv("TOLVANE_SIM_XCRUN", self.c_str(), 1);
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // These pointers reach into words, so words must not change between here and execv.
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // The program may call xcrun itself: the simulators must be free.
    home.unlock();
    std::cout.flush();
    ::execv(program.c_str(), argv.data());
    // Copied first, because the calls that follow may overwrite errno.
    const int error = errno;
    home.lock();
    throw simctlError("NSPOSIXErrorDomain", error, std::strerror(error));
}

}  // namespace tolvane::standin
