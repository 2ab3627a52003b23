/*
 * Decides when a stream moves between high and standard quality from link changes, packet
 * statistics and elapsed time. update() tracks the link and sends a new network path through
 * reset(), which forgets earlier reports and waits. streamReport() judges reports while high is in
 * use and, at standard, acts as the clock for the timed retry. An operation returns a quality only
 * when it has just changed the stored one, so the caller has to apply what it gets.
 */
#include "media/StreamQualityPolicy.h"

#include <algorithm>
#include <cmath>

namespace tolvane {

namespace {

constexpr std::size_t qualityReportsKept = 5;
constexpr double qualityFirstDelay = 60;
constexpr double qualityLongestDelay = 1800;
// A drop this soon after a timed retry doubles the next wait.
constexpr double qualitySoonAfterRetry = 120;

StreamQualityPolicy::Time qualityAfter(StreamQualityPolicy::Time time, double seconds) {
    return time + std::chrono::duration_cast<StreamQualityPolicy::Time::duration>(
                      std::chrono::duration<double>(seconds));
}

}  // namespace

// Returns best only if the stream was below it, so a repeated USB report causes no switch.
std::optional<NativeQuality> StreamQualityPolicy::reset(std::optional<Link> newLink) {
    const bool changed = quality != best;
    quality = best;
    recent.clear();
    retryAt.reset();
    triedAt.reset();
    retryDelay = qualityFirstDelay;
    link = newLink;
    if (changed) return best;
    return std::nullopt;
}

std::optional<NativeQuality> StreamQualityPolicy::update(std::optional<Link> newLink,
                                                         const std::optional<std::string>& newAddress) {
    if (newLink == Link::usb) return reset(newLink);
    if (newLink == Link::wifi) {
        if (link != Link::wifi) {
            if (newAddress) address = newAddress;
            return reset(newLink);
        }
        // Another Wi-Fi address is another network path.
        if (newAddress && address && *newAddress != *address) {
            address = newAddress;
            return reset(newLink);
        }
        if (newAddress) address = newAddress;
        return std::nullopt;
    }
    // The link is gone. Off Wi-Fi only the link is noted, so that the next
    // Wi-Fi link, at whatever address, starts afresh.
    if (link == Link::wifi) {
        // quality and retryAt stay as they are: streamReport() ignores them without a Wi-Fi link,
        // and the next update() resets them.
        link.reset();
        return std::nullopt;
    }
    return reset(std::nullopt);
}

std::optional<NativeQuality> StreamQualityPolicy::streamReport(std::int64_t lost, std::int64_t received,
                                                               double behind, double frozen, Time now) {
    if (link != Link::wifi || best != NativeQuality::high) return std::nullopt;
    if (quality == NativeQuality::standard) {
        // Waiting to retry; the numbers don't matter now.
        if (!retryAt || now < *retryAt) return std::nullopt;
        // The retry happens on the first report at or after retryAt, whose own numbers are not
        // judged.
        quality = NativeQuality::high;
        recent.clear();
        retryAt.reset();
        triedAt = now;
        return NativeQuality::high;
    }

    double ratio = 0;
    bool bad = behind >= 1 || frozen >= 1;
    if (lost > 0) {
        // 20 lost and 60 received give 20 / 80 = 0.25, just enough to be bad; 19 lost are too few
        // at any ratio.
        ratio = double(lost) / double(lost + std::max<std::int64_t>(received, 0));
        bad = bad || (lost >= 20 && ratio >= 0.25);
    }
    recent.push_back(bad);
    if (recent.size() > qualityReportsKept) recent.erase(recent.begin(), recent.end() - qualityReportsKept);

    const auto badReports = std::count(recent.begin(), recent.end(), true);
    // One severe report is enough by itself; milder ones need two among those kept.
    const bool drop = behind >= 3 || (lost >= 500 && ratio >= 0.5) || badReports >= 2;
    if (!drop) return std::nullopt;
    const bool soonAfterRetry =
        triedAt && std::abs(std::chrono::duration<double>(now - *triedAt).count()) < qualitySoonAfterRetry;
    // While each retry fails soon, the waits run 60, 120, 240, 480, 960 and then 1800 seconds, as
    // 1920 is capped.
    retryDelay = soonAfterRetry ? std::min(retryDelay * 2, qualityLongestDelay) : qualityFirstDelay;
    quality = NativeQuality::standard;
    recent.clear();
    triedAt.reset();
    retryAt = qualityAfter(now, retryDelay);
    return NativeQuality::standard;
}

std::optional<NativeQuality> StreamQualityPolicy::networkChanged(Time) {
    if (!isSlowWiFi()) return std::nullopt;
    // Not a timed retry: a drop after it waits the first delay again.
    quality = NativeQuality::high;
    recent.clear();
    retryAt.reset();
    triedAt.reset();
    return NativeQuality::high;
}

bool StreamQualityPolicy::isSlowWiFi() const {
    return link == Link::wifi && best == NativeQuality::high && quality == NativeQuality::standard;
}

}  // namespace tolvane
