#pragma once
// The input the phone has received over its mirror's control connections
// and not yet acted on. A program app_process starts acts only once the
// input received before it began has taken effect, as on a phone, where
// starting the runtime takes far longer than injecting a key: text a helper
// inserts lands after the keys typed before it, and a screen a helper dumps
// shows the touches sent before it.
//
//   const auto channel = phone.inputBacklog().open([&] { return stream.receivedCount(); });
//   ... act on a message ...; backlog.acted(channel, bytesReadSoFar);
//   backlog.close(channel);
//   phone.inputBacklog().waitForEarlier(std::chrono::seconds(5));   // in the helper
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace tolvane::androiddevice {

class InputBacklog {
public:
    // How many bytes a connection has received so far.
    using Received = std::function<std::uint64_t()>;

    // A control connection begins; its number.
    std::uint64_t open(Received received);
    // It has acted on its first `bytes` bytes.
    void acted(std::uint64_t channel, std::uint64_t bytes);
    void close(std::uint64_t channel);
    // Waits until every connection has acted on what it had received when
    // this was called, or has closed; at most `limit`, for a connection
    // whose message never comes whole.
    void waitForEarlier(std::chrono::milliseconds limit);

private:
    struct Channel {
        Received received;
        std::uint64_t acted = 0;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, Channel> channels_;
    std::uint64_t next_ = 0;
};

}  // namespace tolvane::androiddevice
