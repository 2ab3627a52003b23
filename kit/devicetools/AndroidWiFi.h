#pragma once
// An Android phone's Wi-Fi link, asked for or ended through reconnect_device's
// wifi= argument. An iPhone or iPad needs no such request: it connects over
// Wi-Fi by itself once it has been on USB.
#include <optional>
#include <string>

namespace tolvane {

class AgentHost;
struct AndroidPhone;
struct DeviceRecord;

namespace TolvaneTools {

// "disconnect" ends the phone's Wi-Fi link, any other word asks for one.
// Answers the sentence for the agent: the link's state and what to do next.
// Refuses a device that isn't an Android phone (unsupported, nothing sent);
// the host's errors pass through.
std::string androidWiFi(const std::string& word, const DeviceRecord& device, AgentHost& host);

// The phone part of the device as the host lists it now; none when the host
// doesn't list it or it isn't an Android phone.
std::optional<AndroidPhone> androidPhone(const DeviceRecord& device, AgentHost& host);

// The sentence for a Wi-Fi link that isn't ready yet.
std::string wifiPendingText(const std::optional<AndroidPhone>& phone, const std::string& name);

}  // namespace TolvaneTools
}  // namespace tolvane
