#pragma once
// What an agent does next about a simulator or emulator that stopped taking
// input: the sentences the refusals that tell of it end with.
#include <string>

namespace tolvane::SimulatorSteps {

// "Call start_simulator (simulator=\"<name>\") to start it again, then try
// again.": for one that shut down.
std::string startAgain(const std::string& name);

// For a simulator whose connection closed, which may or may not still run:
// see its state, start it again when it shut down, and wait for the app to
// connect to one that still runs.
std::string afterLostLink(const std::string& name);

// The step after a simulator's engine failed with `why`: startAgain when
// the simulator shut down, else afterLostLink.
std::string afterFailure(const std::string& name, const std::string& why);

}  // namespace tolvane::SimulatorSteps
