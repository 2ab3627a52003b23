#pragma once
// The Mac's system state that the stand-ins for its tools share, kept in one
// folder ($TOLVANE_MAC_STATE, else <data home>/tolvane-standins/Mac): the
// devices CoreDevice knows (written by the virtual iPhone's network face),
// the holders keeping their tunnels up, launchd's one-off jobs, and the
// unified log's lines. devicectl, launchctl, netstat and log read and write
// it as the Mac's own daemons would answer them.
//
//   coredevice/<UDID>.json            a device as its network face describes it (deviceRecord)
//   coredevice/<UDID>.holders/<pid>   one devicectl observer holding its tunnel
//   coredevice/<UDID>.hold-fails      text an observer prints on standard error before it quits (a test's fault)
//   coredevice/<UDID>.no-tunnel       observers hold, but the tunnel never comes up (a test's fault)
//   launchd/<label>.json              a submitted job: program, output file, pid, last exit status
//   launchd/refuse-submit             submit fails (a test's fault)
//   launchd/jobs-hang                 jobs run but never finish (a test's fault)
//   netstat/hide-remoted              netstat shows no connection of remoted (a test's fault)
//   log/lines.jsonl                   the log's lines, oldest first
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane::standin::mac {

std::filesystem::path stateFolder();
// <data home>/tolvane-standins, where the stand-ins keep their state by
// default ($XDG_DATA_HOME when absolute, else ~/.local/share).
std::filesystem::path standinsDataFolder();
// Makes `folder` the state folder of this process, whatever the
// environment says (an empty one: what the environment says); call before
// any thread reads it. The folder chosen before.
std::filesystem::path useStateFolder(const std::filesystem::path& folder);

// Files other programs read are written under a temporary name and renamed.
void writeAtomically(const std::filesystem::path& path, const std::string& text);
std::optional<nlohmann::json> readJsonFile(const std::filesystem::path& path);
bool processAlive(pid_t pid);

// What the face writes for a device: "udid", "identifier", "name",
// "productType", "osVersion", "platform", "deviceType", "transportType",
// "tunnelAddress", "rsdPort", "controlPort" (optional), "pid" (the device's).
struct DeviceRecord {
    nlohmann::json fields;
    std::string udid() const;
    bool online() const;  // its process still runs
};
std::vector<DeviceRecord> devices();
std::optional<DeviceRecord> findDevice(const std::string& udidOrIdentifier);
void saveDevice(const nlohmann::json& fields);

std::filesystem::path holdersFolder(const std::string& udid);
// Whether a live observer holds the device's tunnel up.
bool tunnelHeld(const std::string& udid);
std::filesystem::path faultFile(const std::string& name);
std::filesystem::path deviceFaultFile(const std::string& udid, const std::string& name);

// One line of the log.
struct LogLine {
    double time = 0;  // seconds since the epoch
    std::string process;
    long pid = 0;
    std::string subsystem;
    std::string message;
};
void appendLog(const LogLine& line);
std::vector<LogLine> logLines();
double now();

}  // namespace tolvane::standin::mac
