#pragma once
// The native bridge's failure texts name the system errors beneath them in
// the protocol library's diagnostic form, "Socket(Os { code: 2, kind:
// NotFound, message: \"No such file or directory\" })", which the bridge
// reads to tell a lost link from other failures. What agents are told
// carries the system's own words instead: "No such file or directory".
#include <string>
#include <string_view>

namespace tolvane {
class TolvaneError;
}

namespace tolvane::BridgeFailureText {

// `text` with every system error in diagnostic form (Os { … }, Custom { … },
// Kind(…), each also inside Socket(…)) replaced by its message; the rest of
// the text as it is.
std::string plain(std::string_view text);

// What a device task's failure tells the agent about the device `name`: a
// device the bridge found no way to is "<name> isn't ready: device is not
// connected…", as every other tool says it, with what the agent does about
// it; anything else in plain words.
std::string forAgents(const std::string& name, std::string_view message);

// "<name> isn't ready: <words>", and for words that tell of no way to the
// device ("device is not connected…") what the agent does about it.
std::string notReady(const std::string& name, const std::string& words);

// That text as the error a tool fails with: a device that isn't ready
// carries deviceNotReady with nothing sent; anything else no code.
TolvaneError errorForAgents(const std::string& name, std::string_view message);

// Whether an agent's text (as forAgents words it) tells of a device of
// that name that isn't ready.
bool tellsNotReady(const std::string& name, std::string_view text);

}  // namespace tolvane::BridgeFailureText
