#pragma once
// How much text one type_text or fill call takes. Keys go in one at a time
// and each is waited for, so a call whose keys would run past the minute an
// MCP client waits would end as the client's time-out while the device goes
// on typing. A text over the limits is refused before anything reaches the
// device, with the way to paste it on that device instead.
#include <optional>
#include <string>

namespace tolvane {

class AgentHost;
class DeviceEngine;
struct DeviceRecord;

namespace TolvaneTools {

// Refuses a text of more characters than any call types. Counting stops at
// the limit, so a text of megabytes costs no more than a short one. The
// refusal names the paste key of the device the argument means when it can
// tell, without starting it.
void requireTypeableLength(const std::string& text, const std::string& tool,
                           const std::optional<std::string>& deviceArgument, AgentHost& host);

// Refuses a text whose keys and pastes would take the device longer than one
// call may: on an iPhone, iPad, Apple TV or their simulators, at the pace
// the engines type.
void requireTypeableInTime(const std::string& text, const std::string& tool, const DeviceRecord& device,
                           const DeviceEngine& engine);

// The limits as the tool descriptions give them.
std::string typingLimitsDescription();

// How a text too long to type goes into a field of the device instead; none
// for a device the clipboard doesn't reach. Without a device, both families'
// keys.
std::string pasteInstead(const DeviceRecord* device);

}  // namespace TolvaneTools
}  // namespace tolvane
