#pragma once
// The virtual iPhone's crash reports. Reports live in the store under the
// home ("<home>/crash_reports"), which "com.apple.crashreportcopymobile"
// serves as AFC; reports the device made recently may still wait outside it
// ("<home>/crash_reports_waiting") until a host connects to
// "com.apple.crashreportmover", which moves them in and answers "ping".
// Both are reached over lockdown and as "<name>.shim.remote" in the tunnel.
//
// Control commands (ServiceControl.h):
//   crash <path> <first line…>          ok   a report in the store whose first line is the text
//   crash-waiting <path> <first line…>  ok   the same, waiting for the next flush
//   crash-mover ping|pong|short|silent  ok   what the mover answers: "ping", four other bytes,
//                                            two bytes and a close, or nothing at all
//   crash-flushes                       ok <n>  how many flushes the mover has answered
//   crash-connections                   ok <n>  how many store connections hosts have opened
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::appledevice {

class DeviceState;

class CrashReportStore {
  public:
    explicit CrashReportStore(DeviceState& device);

    std::filesystem::path folder() const;
    std::filesystem::path waitingFolder() const;

    // Writes a report at `path` (relative, without ".." parts) in the store
    // or in the waiting folder; false for a path that would leave it.
    bool add(const std::string& path, std::string_view content, bool waiting);
    // Moves every waiting report into the store; how many moved.
    std::size_t moveIn();

    enum class MoverAnswer { ping, wrongBytes, shortAnswer, silent };
    MoverAnswer moverAnswer() const;
    void setMoverAnswer(MoverAnswer answer);
    std::size_t flushes() const;
    void countFlush();
    std::size_t connections() const;
    void countConnection();

  private:
    std::filesystem::path root_;
    mutable std::mutex mutex_;
    MoverAnswer answer_ = MoverAnswer::ping;
    std::size_t flushes_ = 0;
    std::size_t connections_ = 0;
};

// `path` below `folder`, or nothing for a path that is absolute after its
// leading slashes are dropped, or holds a ".." part.
std::optional<std::filesystem::path> pathInside(const std::filesystem::path& folder, std::string_view path);

}  // namespace tolvane::appledevice
