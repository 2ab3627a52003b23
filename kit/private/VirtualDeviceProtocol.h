#pragma once
// What a virtual simulator device serves on its socket (framing in
// private/DeviceWire.h): the socket's place, the hello, the names of the
// services, and the requests and answers of the platform's own services.
// Both the device and the platform's client side use these names.
//
// A connection opens with a hello frame {"service": <name>, "protocol": 1}.
// The device answers with a reply frame holding an empty dictionary, or with
// an error frame {"error": <code>, "description": <text>} and closes.
// After that, requests get a reply or an error frame naming the request's
// id; messages get no answer; the device's own news comes as event frames.
#include <cstdint>

namespace tolvane::priv::virtualdevice {

// ---- Files in the device's runtime folder (mode 0700)
// The socket; short, since a socket's path is at most 107 bytes: bind and
// connect through /proc/self/fd/<runtime folder's fd>/s.
inline constexpr const char* socketName = "s";
// Made once the device serves; gone with the folder.
inline constexpr const char* readyName = "ready";
// The device process's output.
inline constexpr const char* logName = "device.log";

// ---- Hello and failures
inline constexpr const char* helloServiceKey = "service";
inline constexpr const char* helloProtocolKey = "protocol";
inline constexpr const char* errorKey = "error";
inline constexpr const char* errorDescriptionKey = "description";
inline constexpr const char* noServiceError = "noService";        // no such service: the look-up's description
inline constexpr const char* badProtocolError = "badProtocol";    // a hello of another protocol
inline constexpr const char* badRequestError = "badRequest";      // a request with wrong keys or types
inline constexpr const char* notFoundError = "notFound";          // a display or callback that isn't there
inline constexpr const char* failedError = "failed";              // the device couldn't do what was asked

// ---- The simulator's own services, as the device services name them
inline constexpr const char* hidDigitizerService = "com.apple.coredevice.feature.remote.hid.digitizer";
inline constexpr const char* hidButtonService = "com.apple.coredevice.feature.remote.hid.button";
inline constexpr const char* hidVendorDefinedService = "com.apple.coredevice.feature.remote.hid.vendordefined";
inline constexpr const char* displayInfoService = "com.apple.coredevice.feature.getdisplayinfo";
// A raw port, reached through machService, not a connection.
inline constexpr const char* workspacePortName = "PurpleWorkspacePort";

// ---- The platform's own services

// The device itself. Requests {"request": <name>, ...}:
//   "state"                      → {"state": uint64 (DeviceState)}
//   "ioPorts"                    → {"ports": [port...]}; a port is null when it
//                                  has no display, else {"display": uint64 id,
//                                  "class": uint64, "framebuffer": bool,
//                                  "callbacks": bool}
//   "screenProperties" display   → {"properties": properties}, the key absent
//                                  when the display has none
//   "framebuffer" display        → {"surface": fd} (private/FramebufferLayout.h)
//   "registerScreenCallbacks" display uuid → {}; then events
//                                  {"event": "frame"|"surfaces"|"properties",
//                                   "display": uint64, "uuid": string,
//                                   "surface": fd (surfaces),
//                                   "properties": properties (properties, absent
//                                   when gone)} until unregistered
//   "unregisterScreenCallbacks" uuid → {}
//   "openURL" {"bundleID": string, "url": string} → {}: the app comes to the
//                                  front, handed the URL; notFound when the
//                                  device has no such app
// properties = {"uiOrientation": uint64, "pixelWidth": double, "pixelHeight":
// double, "dotPitch": double, "screenID": uint64}.
inline constexpr const char* deviceService = "tolvane.virtual.device";
inline constexpr const char* requestKey = "request";
inline constexpr const char* stateRequest = "state";
inline constexpr const char* ioPortsRequest = "ioPorts";
inline constexpr const char* screenPropertiesRequest = "screenProperties";
inline constexpr const char* framebufferRequest = "framebuffer";
inline constexpr const char* registerScreenCallbacksRequest = "registerScreenCallbacks";
inline constexpr const char* unregisterScreenCallbacksRequest = "unregisterScreenCallbacks";
inline constexpr const char* openURLRequest = "openURL";
inline constexpr const char* bundleIDKey = "bundleID";
inline constexpr const char* urlKey = "url";
inline constexpr const char* stateKey = "state";
inline constexpr const char* portsKey = "ports";
inline constexpr const char* displayKey = "display";
inline constexpr const char* classKey = "class";
inline constexpr const char* framebufferKey = "framebuffer";
inline constexpr const char* callbacksKey = "callbacks";
inline constexpr const char* propertiesKey = "properties";
inline constexpr const char* surfaceKey = "surface";
inline constexpr const char* uuidKey = "uuid";
inline constexpr const char* eventKey = "event";
inline constexpr const char* frameEvent = "frame";
inline constexpr const char* surfacesEvent = "surfaces";
inline constexpr const char* propertiesEvent = "properties";
inline constexpr const char* uiOrientationKey = "uiOrientation";
inline constexpr const char* pixelWidthKey = "pixelWidth";
inline constexpr const char* pixelHeightKey = "pixelHeight";
inline constexpr const char* dotPitchKey = "dotPitch";
inline constexpr const char* screenIDKey = "screenID";

// Service look-up. Request {"name": string} → {"port": uint64}; for a name
// the device doesn't offer, port 0 and {"description": string}, the same
// text a hello naming it gets.
inline constexpr const char* lookupService = "tolvane.virtual.lookup";
inline constexpr const char* nameKey = "name";
inline constexpr const char* portKey = "port";
inline constexpr const char* descriptionKey = "description";

// Raw port messages. Request {"bytes": data, "timeoutMs": uint64} → {"kern":
// int64}: the kernel's return code of the send (the message's header names
// the destination port, from a look-up).
inline constexpr const char* machService = "tolvane.virtual.mach";
inline constexpr const char* bytesKey = "bytes";
inline constexpr const char* timeoutKey = "timeoutMs";
inline constexpr const char* kernKey = "kern";

// The legacy input client's messages. Request {"bytes": data} (a whole
// message of the client's, 192 bytes for the gaze input) → {} once the
// device handled it, or an error frame whose description the client's
// completion gets.
inline constexpr const char* legacyHIDService = "tolvane.virtual.legacyhid";

// The accessibility server. Requests in the vocabulary of
// private/AccessibilityTranslation.h, each answered by a reply; an error
// frame or no answer is an empty response to the asker.
inline constexpr const char* accessibilityService = "tolvane.virtual.accessibility";

}  // namespace tolvane::priv::virtualdevice
