#pragma once
// When a real device's screen stream should change its quality. Over USB,
// and whenever the best quality is standard, it stays at the best. Over
// Wi-Fi a high-quality stream drops to standard when the statistics say the
// network can't carry it, and tries high again after a wait that doubles
// (up to 30 minutes) while retries fail within two minutes; a change of the
// link or of this computer's network tries high at once.
//
// A plain value without a lock: the engine keeps one per device stream
// under its own lock, feeds it every link change, statistics report and
// network change, and switches the stream to the quality an operation
// returns (none: keep the quality), after leaving its lock.
//
//   StreamQualityPolicy policy(NativeQuality::high);
//   policy.update(StreamQualityPolicy::Link::wifi, "192.168.1.20");
//   if (auto quality = policy.streamReport(lost, received, behind, frozen, clock.now())) switchTo(*quality);
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/NativeQuality.h"

namespace tolvane {

struct StreamQualityPolicy {
    enum class Link { usb, wifi };
    using Time = std::chrono::system_clock::time_point;

    NativeQuality best;                  // fixed when made: the best quality this stream may use
    std::optional<Link> link;            // as last reported
    std::optional<std::string> address;  // the Wi-Fi address last reported with a Wi-Fi link
    NativeQuality quality;               // what the stream should use now
    std::optional<Time> retryAt;         // when high is tried again
    double retryDelay = 60;              // seconds before the next retry of high
    std::optional<Time> triedAt;         // when high was last tried again after a timed wait
    std::vector<bool> recent;            // whether each of the last (at most 5) reports was bad, oldest first

    explicit StreamQualityPolicy(NativeQuality best) : best(best), quality(best) {}

    // The device's link is now `newLink` (none: no link), with the Wi-Fi
    // address it reported, if any.
    std::optional<NativeQuality> update(std::optional<Link> newLink, const std::optional<std::string>& newAddress);
    // One statistics report of the running stream: packets lost and
    // received, the seconds the stream lags, the seconds the picture has
    // stood still since the last decode failure (0 when it hasn't).
    std::optional<NativeQuality> streamReport(std::int64_t lost, std::int64_t received, double behind, double frozen,
                                              Time now);
    // This computer's own network changed.
    std::optional<NativeQuality> networkChanged(Time now);

    // Held at standard because Wi-Fi is too slow for high.
    bool isSlowWiFi() const;

    bool operator==(const StreamQualityPolicy&) const = default;

private:
    std::optional<NativeQuality> reset(std::optional<Link> newLink);
};

}  // namespace tolvane
