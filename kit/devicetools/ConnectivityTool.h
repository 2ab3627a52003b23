#pragma once
// set_connectivity: a device's Wi-Fi and Bluetooth on or off. Android
// devices switch a radio through their engine; a real iPhone or iPad is
// switched the way a person would, in its Settings app: the radio's page is
// opened, its switch found in the element tree and tapped, the tree watched
// until the switch reads the wanted state (confirming iOS's turn-off alert
// on the way), and the app that was in front is brought back. Simulators
// and Apple Watches have no radios of their own to switch.
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "accessibility/AccessibilityTree.h"
#include "engine/DeviceRadio.h"

namespace tolvane {

class DeviceEngine;
struct DeviceRecord;

namespace TolvaneTools {

struct AlertButton;

// Whether turning Wi-Fi off leaves the real device reachable: it is on the
// cable, the user doesn't reach it over Wi-Fi only, and its session runs
// over USB now.
bool canTurnOffWiFi(const DeviceRecord& device, DeviceEngine& engine);

// Opens the radio's Settings page and sets its switch, then brings back the
// app that was in front. Answers whether the radio already had that state.
// Throws DeviceLockedError while the device is locked.
bool switchInSettings(DeviceRadio radio, bool on, const DeviceRecord& device,
                      const std::shared_ptr<DeviceEngine>& engine);

// On the opened page: finds, taps and confirms the switch. Answers whether
// it already read the wanted state.
bool toggleSettingsSwitch(DeviceRadio radio, bool on, const DeviceRecord& device, DeviceEngine& engine);

// The tree and the radio's switch once a switch that reads on or off shows;
// none after 6 seconds or when the task is cancelled.
std::optional<std::pair<AccessibilityTree, AccessibilityTree::Node>> waitForSwitch(DeviceRadio radio,
                                                                                  DeviceEngine& engine);

// The radio's switch among the on-screen switches of the tree (the screen
// `width` x `height` in tree points): the first whose label names the
// radio, else the first on screen; none without any.
std::optional<AccessibilityTree::Node> settingsSwitch(DeviceRadio radio, const AccessibilityTree& tree, double width,
                                                      double height);

// The first of an alert's buttons that confirms turning a radio off.
std::optional<AlertButton> turnOffButton(const std::vector<AlertButton>& buttons);

}  // namespace TolvaneTools
}  // namespace tolvane
