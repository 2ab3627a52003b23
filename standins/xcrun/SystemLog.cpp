/*
 * Turns a log entry into one line of JSON stamped with local time and appends it to the file in
 * the runtime folder. O_APPEND and a single write for the whole line let several processes log to
 * the same file without a lock here.
 */
#include "SystemLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

namespace tolvane::standin {

std::filesystem::path systemLogFile(const std::filesystem::path& runtimeFolder) {
    return runtimeFolder / "system-log.ndjson";
}

void appendSystemLog(const std::filesystem::path& runtimeFolder, const SystemLogEntry& entry) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Both parts come from one clock reading, so the fraction belongs to the printed second:
    // 12.000345 s splits into 12 and 345, printed as .000345.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - seconds).count();
    const std::time_t whole = seconds.count();
    std::tm local{};
    localtime_r(&whole, &local);
    char date[32];
    char zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%s.%06lld%s", date, static_cast<long long>(micros), zone);
    const nlohmann::json line = {{"timestamp", stamp},
                                 {"eventType", "logEvent"},
                                 {"messageType", entry.messageType},
                                 {"processImagePath", entry.processImagePath},
                                 {"processID", entry.pid},
                                 {"subsystem", entry.subsystem},
                                 {"category", entry.category},
                                 {"eventMessage", entry.message}};
    // The replace handler puts U+FFFD where the text isn't valid UTF-8; dump would throw there by
    // default. Line breaks inside a message are escaped, so the entry stays on one line.
    const auto text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // O_CREAT makes the file but not its folder: without a runtime folder the entry is dropped.
    const int fd = ::open(systemLogFile(runtimeFolder).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    [[maybe_unused]] auto written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

}  // namespace tolvane::standin
