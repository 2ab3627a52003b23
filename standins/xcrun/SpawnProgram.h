#pragma once
// simctl spawn of a program given by its absolute path: it runs in place of
// this xcrun, told which simulator it runs in (TOLVANE_SIM_UDID,
// TOLVANE_SIM_RUNTIME and TOLVANE_SIM_XCRUN), so its exit status and output
// are spawn's.
#include <filesystem>
#include <string>
#include <vector>

#include "SimulatorHome.h"

namespace tolvane::standin {

// Runs `program` for the booted `device`; returns only by throwing.
[[noreturn]] void spawnProgram(SimulatorHome& home, const Device& device, const std::filesystem::path& program,
                               const std::vector<std::string>& arguments);

}  // namespace tolvane::standin
