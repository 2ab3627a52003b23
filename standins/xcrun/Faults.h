#pragma once
// Faults: rules in <home>/faults.json that make a command fail, hang or
// print given text, so that every failure path of the callers can be
// reached. The file holds an array of rules; the first rule whose "command"
// matches the start of the command line (the words after xcrun; "*" matches
// any one word) applies:
//   "stdout", "stderr"  texts printed first;
//   "status"            exit with this status instead of running the command
//                       (absent: the command runs after the texts);
//   "hang"              true: after the texts, wait until killed;
//   "holdUntil"         a path: after the texts, wait until a file is
//                       there, then go on as the rest of the rule says (a
//                       test holds the caller at that command meanwhile);
//   "devicectlError"    {"code", "message"}: fail as devicectl does, with its
//                       JSON error form, exit status 1;
//   "times"             how many commands the rule applies to (absent: all);
//                       a spent rule is removed from the file.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane::standin {

class SimulatorHome;

// The rule that applies to this command line, taken (and counted) under the
// home's lock; nothing when none applies.
std::optional<nlohmann::json> takeFault(const SimulatorHome& home, const std::vector<std::string>& arguments);

}  // namespace tolvane::standin
