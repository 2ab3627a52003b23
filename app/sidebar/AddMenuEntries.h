#pragma once
// What the add menu and its submenus list, worked out from the registry's
// values alone: the simulators to start and the device types to create, the
// emulators in their order with their second lines, the removed devices as
// they are now, and the new canvas's second line. The menus only turn these
// into items, so every rule here is checked without a window.
#include <optional>
#include <string>
#include <vector>

#include "devices/SimulatorTypes.h"
#include "foundation/Localization.h"

namespace tolvane {

struct AndroidList;
struct DeviceRecord;
struct RemovedDevice;

namespace AddMenuEntries {

// One item: its symbol (empty for none), title, second line (empty for
// none), whether it can be chosen, and the UDID choosing it acts on.
struct Entry {
    std::string symbol;
    std::string title;
    std::string subtitle;
    bool enabled = true;
    std::string udid;

    bool operator==(const Entry&) const = default;
};

// The device types of one family under their header, as written.
struct Family {
    std::string header;
    std::vector<SimulatorDeviceType> types;

    bool operator==(const Family&) const = default;
};

// "New Simulator": the simulators that exist but are off the list, the
// families that have a creatable device type, and the line shown instead
// when there is neither.
struct NewSimulator {
    std::vector<Entry> available;
    std::vector<Family> families;
    std::optional<std::string> note;
};
NewSimulator newSimulator(const std::vector<SimulatorInfo>& addable, const SimulatorList& list);

// Why a device type can't be created: no installed runtime runs it.
LocalizedString missingRuntime(const SimulatorDeviceType& type);

// "Available Emulators": the AVDs by display name, and the line before
// (none at all) or after them (the emulator program is missing).
struct AvailableEmulators {
    std::vector<Entry> entries;
    std::optional<std::string> emptyNote;
    std::optional<std::string> installNote;
};
AvailableEmulators availableEmulators(const AndroidList& list);

// "Removed Devices": one entry per removed device, in removal order, from
// its present record when there is one, else from what was kept of it.
std::vector<Entry> removedDevices(const std::vector<RemovedDevice>& removed,
                                  const std::vector<DeviceRecord>& here);

// The new canvas button's second line: the device the canvas starts with.
std::optional<std::string> newCanvasSubtitle(const std::optional<DeviceRecord>& suggested);

}  // namespace AddMenuEntries

}  // namespace tolvane
