#pragma once
// The device task "vitals": battery level and charging from lockdown's
// "com.apple.mobile.battery" domain, storage from "com.apple.disk_usage",
// and health, temperature and charge cycles from the power-source entry of
// the I/O registry (the diagnostics relay). Only the lockdown connection is
// essential; every later source that fails just leaves its members out.
#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "FileLinks.h"
#include "FileTasks.h"
#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/Async.h"

namespace tolvane::bridge::files {

// An integer as the vitals read it: a negative one counts as 0; any other
// kind of value (or none) as absent.
std::optional<std::uint64_t> vitalsInteger(const PropertyList* value);

// {"level", "charging", "external"} from the battery domain.
nlohmann::json batteryJson(const PlistDictionary& battery);
// {"capacity", "available"} from the disk-usage domain.
nlohmann::json storageJson(const PlistDictionary& diskUsage);
// {"health", "temperature", "cycles"} from the power-source entry (and its
// "BatteryData" dictionary).
nlohmann::json powerSourceJson(const PlistDictionary& entry);

// The request the diagnostics relay answers with the power-source entry.
PlistDictionary powerSourceRequest();
// The entry from the relay's answer; a "Status" other than "Success" fails
// with UnexpectedResponse, missing dictionaries give nothing.
std::optional<PlistDictionary> powerSourceEntry(const PlistDictionary& answer);

// "vitals" on every link in turn: {"battery": {...}, "storage": {...}}.
// Fails only when lockdown can't be reached ("lockdown: …", or over
// usbmuxd "this computer isn't paired with the device" and the pairing
// record's look-up texts).
quellink::Awaitable<Reply> vitals(Task& task, const Links& links, const nlohmann::json& request);

}  // namespace tolvane::bridge::files
