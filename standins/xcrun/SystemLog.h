#pragma once
// A booted simulator's system log: one JSON object a line, as the log tool's
// "ndjson" style prints it, appended by whoever logs (the stand-in's launches,
// the virtual device's touches, the apps themselves) while the device runs.
//   runtime/system-log.ndjson
#include <filesystem>
#include <string>

namespace tolvane::standin {

struct SystemLogEntry {
    std::string processImagePath;  // the logging program
    long pid = 0;
    std::string messageType = "Default";  // Default, Info, Debug, Error, Fault
    std::string subsystem;
    std::string category;
    std::string message;
};

std::filesystem::path systemLogFile(const std::filesystem::path& runtimeFolder);

// Appends the entry, stamped now ("yyyy-MM-dd HH:mm:ss.SSSSSS+zzzz", local
// time), in one write. A log that can't be written loses the entry.
void appendSystemLog(const std::filesystem::path& runtimeFolder, const SystemLogEntry& entry);

}  // namespace tolvane::standin
