#pragma once
// An optional limit on how fast data may come in from a device. When
// TOLVANE_LINK_LIMIT names a file, one process-wide Rate is read from it at
// first use and then once a second by the thread "tolvane-link-limit"; the
// connections of the usbmuxd road are wrapped in Paced streams that spread
// their reads with a token bucket. Only reads are paced.
//
// The file holds a decimal number of megabits per second; the rate is that
// × 125,000 bytes per second, and 0 (unlimited) when it is not above 0, does
// not parse or cannot be read.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "protocols/quellink/Async.h"
#include "protocols/quellink/QuellinkProvider.h"
#include "protocols/quellink/ReadWrite.h"
#include "protocols/usbmux/UsbmuxdProvider.h"

namespace tolvane::bridge::linkLimit {

class Rate {
public:
    explicit Rate(double bytesPerSecond = 0) : value_(bytesPerSecond) {}
    double load() const noexcept { return value_.load(std::memory_order_relaxed); }
    void store(double bytesPerSecond) noexcept { value_.store(bytesPerSecond, std::memory_order_relaxed); }
    // "1000000.0 B/s"
    std::string debugText() const;

private:
    std::atomic<double> value_;
};

// The rate a file names, in bytes per second (0 when unlimited or unreadable).
double readRateFile(const std::string& path);

// A rate read from `path` now and then once a second by a thread of its own,
// which ends once the rate is no longer held.
std::shared_ptr<Rate> sampledRate(const std::string& path);

// The process-wide rate: the first call makes it sampled from `path`; every
// later call ignores its argument.
std::shared_ptr<Rate> sharedRate(const std::string& path);

// A byte stream whose reads are spread over time at the shared rate; writes
// go straight through.
class Paced : public quellink::ReadWrite {
public:
    using Clock = std::chrono::steady_clock;

    Paced(quellink::OwnedStream inner, std::shared_ptr<Rate> rate);

    quellink::Awaitable<std::size_t> read(std::span<std::uint8_t> buffer) override;
    quellink::Awaitable<std::size_t> write(quellink::Bytes bytes) override;
    quellink::Awaitable<void> flush() override;
    quellink::Awaitable<void> shutdown() override;
    // Vectored writes: the library's default, the first non-empty buffer
    // through write().
    // Paced { rate: 1000000.0 B/s, inner: … }
    std::string debugText() const override;

    // The token bucket's largest content for a rate: max(0.005 × rate, 1500).
    static double capacityFor(double rate);
    // How long a read that finds `tokens` (< 1) waits at `rate`: (1 − tokens)
    // / rate, and exactly 1 ms whenever that is 1 ms or less.
    static Clock::duration waitFor(double tokens, double rate);

private:
    quellink::OwnedStream inner_;
    std::shared_ptr<Rate> rate_;
    double tokens_ = 0;
    std::optional<Clock::time_point> pendingUntil_;
    Clock::time_point last_;
};

// The usbmuxd provider whose connections are paced: each connection's
// stream is wrapped in a Paced at the shared rate.
class PacedProvider : public quellink::QuellinkProvider {
public:
    PacedProvider(quellink::UsbmuxdProvider inner, std::shared_ptr<Rate> rate);

    // PacedProvider { inner: UsbmuxdProvider { … }, rate: 1000000.0 B/s }
    std::string debugText() const override;
    // The inner provider's connection with its stream paced;
    // NoEstablishedConnection when it holds none.
    quellink::Awaitable<quellink::Quellink> connect(std::uint16_t port) override;
    std::string label() const override { return inner_.label(); }
    quellink::Awaitable<quellink::PairingFile> getPairingFile() override;

private:
    quellink::UsbmuxdProvider inner_;
    std::shared_ptr<Rate> rate_;
};

}  // namespace tolvane::bridge::linkLimit
