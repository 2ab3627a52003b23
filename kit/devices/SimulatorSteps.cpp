#include "devices/SimulatorSteps.h"

#include "foundation/Localization.h"

namespace tolvane::SimulatorSteps {

namespace {

std::string startCall(const std::string& name) { return "start_simulator (simulator=\"" + name + "\")"; }

}  // namespace

std::string startAgain(const std::string& name) {
    return "Call " + startCall(name) + " to start it again, then try again.";
}

// The app opens a failed session of a simulator that still runs again by
// itself, ten seconds after it failed at the earliest.
std::string afterLostLink(const std::string& name) {
    return "Call list_devices to see its state: if it shut down, call " + startCall(name) +
           " to start it again; if it still runs, Tolvane connects to it again, so try again in about 10 seconds.";
}

std::string afterFailure(const std::string& name, const std::string& why) {
    return why == Localization::lookup("The simulator shut down") ? startAgain(name) : afterLostLink(name);
}

}  // namespace tolvane::SimulatorSteps
