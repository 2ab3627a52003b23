#pragma once
// The name the simulator's device-set, device and display wrappers call the
// guard by: CoreSimulator::catchingExceptions (CoreSimulatorCalls.h) under
// another name, so the guard is written once.
#include <string>
#include <utility>

#include "simulator/CoreSimulatorCalls.h"

namespace tolvane::CoreSimulator::detail {

template <class Body>
auto guarded(const std::string& what, Body&& body) -> decltype(body()) {
    return catchingExceptions(what, std::forward<Body>(body));
}

}  // namespace tolvane::CoreSimulator::detail
