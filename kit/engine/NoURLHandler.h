#pragma once
// What opening a URL tells when no app on the device takes it: which
// scheme, and how the agent goes on.
#include <string>

#include "foundation/TolvaneError.h"

namespace tolvane {

// The agent's next step after a URL that no app opened.
extern const char* const noURLHandlerStep;

// `said` (the device's own words, or empty) + "No app on <device> opens
// <scheme>: links. " + noURLHandlerStep; code notFound, and nothing reached
// an app.
TolvaneError noURLHandlerError(const std::string& said, const std::string& deviceName, const std::string& scheme);

}  // namespace tolvane
