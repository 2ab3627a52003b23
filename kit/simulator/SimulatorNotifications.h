#pragma once
// The state of a notification inside a booted simulator, read and set with
// the simulator's own notifyutil through simctl spawn.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// "notifyutil -g <name>" (15 s). A failure to run it is thrown unchanged;
// an answer without the state fails with "The simulator didn't say what
// <name> is set to".
std::uint64_t simulatorNotifyState(const std::string& udid, const std::string& name);
// "notifyutil -s <name> <value> -p <name>" (15 s): sets the state, then posts.
void setSimulatorNotifyState(const std::string& udid, const std::string& name, std::uint64_t value);

// The state in notifyutil's answer: the first line of exactly two
// blank-separated words whose second is an unsigned 64-bit decimal number.
std::optional<std::uint64_t> notifyStateFromOutput(std::string_view output);

}  // namespace tolvane
