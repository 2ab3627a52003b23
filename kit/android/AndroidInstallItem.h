#pragma once
// One SDK package chosen for installation, reduced to what its download and
// install need; and the speed, size and time-left texts of a transfer.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "android/AndroidRepository.h"
#include "foundation/Hashing.h"

namespace tolvane {

struct AndroidInstallItem {
    std::string path;         // the SDK package path
    std::string displayName;
    std::string url;          // the archive's absolute address
    std::int64_t size = 0;    // the archive's size in bytes
    std::string sha1;         // as the repository holds it
    std::string folder;       // where it goes under the SDK root: path with "/" for ";"
    std::optional<std::string> licenseID;
    std::optional<std::string> packageXML;  // written beside the unpacked package

    AndroidInstallItem() = default;
    AndroidInstallItem(std::string path, std::string displayName, std::string url, std::int64_t size,
                       std::string sha1, std::string folder, std::optional<std::string> licenseID,
                       std::optional<std::string> packageXML);
    // The item of a repository package with its archive for hostArch, the
    // package.xml holding the text of its licence; none without an archive.
    static std::optional<AndroidInstallItem> make(const AndroidRepository::Package& package,
                                                  const std::map<std::string, std::string>& licenses,
                                                  std::string_view hostArch);

    // "<path>@<sha1>".
    std::string id() const { return path + "@" + sha1; }

    bool operator==(const AndroidInstallItem&) const = default;
    std::size_t hashValue() const;
};

// A growing byte count turned into a smoothed speed and a time left.
struct TransferRate {
    double bytesPerSecond = 0;
    std::int64_t lastBytes = 0;
    std::optional<double> lastTime;  // seconds on the caller's clock
    bool hasSample = false;

    void reset() { *this = TransferRate(); }
    // Samples closer than 0.8 s to the last one are ignored; each later
    // speed is blended 0.7 old to 0.3 new.
    void record(std::int64_t bytes, double time);
    // None before a speed is known or below 1 byte per second.
    std::optional<double> secondsLeft(std::int64_t remaining) const;

    // Decimal units, not localised: "12 MB", "1.5 GB"; "340 KB/s", "2.5 MB/s".
    static std::string sizeText(std::int64_t bytes);
    static std::string rateText(double bytesPerSecond);
    // Localised: "Calculating…", "Less than a minute left", "About 3 min left",
    // "About 1.5 h left", "About 11 h left".
    static std::string etaText(std::optional<double> seconds);
    // Localised: "Under a minute left", "3 min left", "2 h left"; none
    // without seconds.
    static std::optional<std::string> shortETAText(std::optional<double> seconds);

    bool operator==(const TransferRate&) const = default;
};

}  // namespace tolvane
