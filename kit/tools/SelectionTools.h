#pragma once
// The sentences and actions of the selection and mirroring tools that the
// app and other tools share: the refusal of a device whose mirroring is
// stopped, and an Android phone's Wi-Fi link.
#include <string>

namespace tolvane {

class AgentHost;
struct DeviceRecord;

namespace TolvaneTools {

// What a tool answers about a device whose mirroring is stopped: the agent
// may start it again only when it stopped it itself or the user asks.
std::string mirroringStopped(const std::string& name);

// reconnect_device's wifi=: "disconnect" ends the phone's Wi-Fi link, any
// other value connects it. Answers the sentence for the agent; refuses a
// device that isn't an Android phone (unsupported, nothing sent); the host's
// errors pass through.
std::string androidWiFiLink(const std::string& value, const DeviceRecord& device, AgentHost& host);

}  // namespace TolvaneTools
}  // namespace tolvane
