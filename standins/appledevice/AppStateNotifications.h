#pragma once
// The virtual iPhone's app-state announcements: the instruments channel
// "com.apple.instruments.server.services.mobilenotifications". Once a host
// calls "setApplicationStateNotificationsEnabled:" with true, every app
// process that starts or ends is announced, as a real phone announces it,
// on the connection's channel 0 (not on the notifications channel itself)
// as an "applicationStateNotification:" call whose argument is an archived
// dictionary: "appName" (the app's name as the app service lists it),
// "displayID" (its bundle identifier), "execName" (the executable's name),
// "pid" and "state_description" ("Running" when it started, "Terminated"
// when it ended). False, or the channel's end, stops the announcements.
//
// Control channel:
//   app-states      ok {"listeners":N}  the channels announcing now
//   app-states-end  ok                  the device ends the connections of those channels
#include <cstdint>
#include <string>

#include "protocols/plist/PropertyList.h"

namespace tolvane::appledevice {

class DeviceState;
struct ProcessChange;

// The announcement's dictionary for one change of an app's process.
PlistDictionary appStateAnnouncement(const DeviceState& device, const ProcessChange& change);

}  // namespace tolvane::appledevice
