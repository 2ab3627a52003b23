#pragma once
// The virtual iPhone's system log and "com.apple.syslog_relay", which sends
// every line logged while a host is connected, each ended by a line feed and
// a NUL, as the device's relay frames them. Other services append to the log
// through the part (an app's launch appends SpringBoard's line of it, as a
// real device logs one); so does the control command
//   log <line…>      ok      appends the text as one log line
//   log-readers      ok <n>  how many relay connections are open
//   log-end <text…>  ok      every open relay sends the text without its terminator and
//                            closes, as a relay that breaks off mid-message
// "com.apple.os_trace_relay" answers "PidList" with the running processes
// and "StartActivity" with each line logged from then on, as a record of
// its process, level and message.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace tolvane::appledevice {

class DeviceLog {
  public:
    // Keeps the newest lines only, so a long run doesn't grow without end.
    static constexpr std::size_t kept = 10000;

    void append(std::string line);
    // The number the next appended line gets; a reader starts there.
    std::uint64_t end() const;
    // The lines from `cursor` on, moving it past them; waits up to `timeout`
    // when there are none yet.
    std::vector<std::string> linesFrom(std::uint64_t& cursor, std::chrono::milliseconds timeout);

    // Ends every open relay connection after it sent `partial`.
    void endReaders(std::string partial);
    // Which endReaders() a reader has seen; a newer one ends it.
    std::uint64_t endings() const;
    std::string partial() const;

    std::size_t readers() const;
    void addReader();
    void removeReader();

  private:
    mutable std::mutex mutex_;
    std::condition_variable appended_;
    std::deque<std::string> lines_;
    std::uint64_t first_ = 0;  // the number of lines_.front()
    std::size_t readers_ = 0;
    std::uint64_t endings_ = 0;
    std::string partial_;
};

}  // namespace tolvane::appledevice
