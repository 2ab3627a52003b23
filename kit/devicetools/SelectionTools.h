#pragma once
// The sentences and actions of the selection and mirroring tools that the
// app and other tools share: the refusal of a device whose mirroring is
// stopped.
#include <string>

namespace tolvane {

namespace TolvaneTools {

// What a tool answers about a device whose mirroring is stopped: the agent
// may start it again only when it stopped it itself or the user asks.
std::string mirroringStopped(const std::string& name);

}  // namespace TolvaneTools
}  // namespace tolvane
