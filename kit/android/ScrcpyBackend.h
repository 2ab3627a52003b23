#pragma once
// The Android engine's transport to the mirroring server: at most one
// connection at a time, started, sent to and stopped.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "android/AndroidBackend.h"
#include "android/ScrcpyConnection.h"

namespace tolvane {

class ScrcpyBackend final : public AndroidBackend {
public:
    ScrcpyBackend(std::optional<int> maxSize, bool keepActive, std::optional<int> bitRate)
        : maxSize_(maxSize), keepActive_(keepActive), bitRate_(bitRate) {}

    // Makes a new connection with the located tools and the server file
    // (the previous one is replaced without being stopped) and starts it; a
    // failed start stops it and passes the error on unchanged.
    void start(const std::string& serial, bool video, ScrcpyHandlers handlers) override;
    // One control message on the current connection; "The mirror isn't
    // connected" without one.
    void send(std::vector<std::uint8_t> message) override;
    // Takes the current connection out and stops it.
    void stop() override;

    std::shared_ptr<ScrcpyConnection> connection() const;

private:
    const std::optional<int> maxSize_;
    const bool keepActive_;
    const std::optional<int> bitRate_;
    mutable std::mutex lock_;
    std::shared_ptr<ScrcpyConnection> connection_;
};

}  // namespace tolvane
