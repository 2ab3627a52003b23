#include "appledevice/SyslogRelay.h"

#include <poll.h>

#include <array>

#include "appledevice/DeviceState.h"
#include "appledevice/DeviceStream.h"
#include "appledevice/LockdownShims.h"
#include "appledevice/ServiceControl.h"

namespace tolvane::appledevice {

void DeviceLog::append(std::string line) {
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        if (lines_.size() > kept) {
            lines_.pop_front();
            ++first_;
        }
    }
    appended_.notify_all();
}

std::uint64_t DeviceLog::end() const {
    std::lock_guard lock(mutex_);
    return first_ + lines_.size();
}

std::vector<std::string> DeviceLog::linesFrom(std::uint64_t& cursor, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const auto endings = endings_;
    appended_.wait_for(lock, timeout, [&] { return first_ + lines_.size() > cursor || endings_ != endings; });
    if (cursor < first_) cursor = first_;  // lines dropped meanwhile are gone
    std::vector<std::string> lines(lines_.begin() + static_cast<std::ptrdiff_t>(cursor - first_), lines_.end());
    cursor = first_ + lines_.size();
    return lines;
}

void DeviceLog::endReaders(std::string partial) {
    {
        std::lock_guard lock(mutex_);
        partial_ = std::move(partial);
        ++endings_;
    }
    appended_.notify_all();
}

std::uint64_t DeviceLog::endings() const {
    std::lock_guard lock(mutex_);
    return endings_;
}

std::string DeviceLog::partial() const {
    std::lock_guard lock(mutex_);
    return partial_;
}

std::size_t DeviceLog::readers() const {
    std::lock_guard lock(mutex_);
    return readers_;
}

void DeviceLog::addReader() {
    std::lock_guard lock(mutex_);
    ++readers_;
}

void DeviceLog::removeReader() {
    std::lock_guard lock(mutex_);
    --readers_;
}

namespace {

// Whether the host has closed its end (or sent something, which the relay
// ignores); never waits.
bool hostGone(DeviceStream& stream) {
    pollfd watched{stream.fd(), POLLIN, 0};
    if (::poll(&watched, 1, 0) <= 0) return false;
    if (watched.revents & (POLLHUP | POLLERR)) return true;
    std::array<std::uint8_t, 256> ignored{};
    return stream.read(ignored) == 0;
}

void serveSyslogRelay(DeviceStream& stream, ServiceContext& context) {
    auto& log = context.device.part<DeviceLog>();
    struct Reader {
        DeviceLog& log;
        explicit Reader(DeviceLog& l) : log(l) { log.addReader(); }
        ~Reader() { log.removeReader(); }
    } reader(log);
    auto cursor = log.end();
    const auto endings = log.endings();
    for (;;) {
        if (log.endings() != endings) {
            const auto partial = log.partial();
            stream.writeAll(std::span(reinterpret_cast<const std::uint8_t*>(partial.data()), partial.size()));
            stream.shutdownWrite();
            return;
        }
        for (const auto& line : log.linesFrom(cursor, std::chrono::milliseconds(100))) {
            std::vector<std::uint8_t> message(line.begin(), line.end());
            message.push_back(0x0A);
            message.push_back(0x00);
            stream.writeAll(message);
        }
        if (hostGone(stream)) return;
    }
}

const LockdownShimRegistration relayService{{"com.apple.syslog_relay", true, serveSyslogRelay}};

const ControlCommand logCommand{"log", [](DeviceState& state, DeviceScreen&, std::istream& arguments) {
                                    std::string line;
                                    std::getline(arguments >> std::ws, line);
                                    state.part<DeviceLog>().append(std::move(line));
                                    return std::string("ok");
                                }};
const ControlCommand logEndCommand{"log-end", [](DeviceState& state, DeviceScreen&, std::istream& arguments) {
                                       std::string partial;
                                       std::getline(arguments >> std::ws, partial);
                                       state.part<DeviceLog>().endReaders(std::move(partial));
                                       return std::string("ok");
                                   }};
const ControlCommand readersCommand{"log-readers", [](DeviceState& state, DeviceScreen&, std::istream&) {
                                        return "ok " + std::to_string(state.part<DeviceLog>().readers());
                                    }};

}  // namespace

}  // namespace tolvane::appledevice
