#pragma once
// One diagnostic report file of a device (crash, spin, hang…), with what its
// first line says about it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

struct DeviceReport {
    struct Header {
        std::optional<std::string> bugType;
        std::optional<std::string> process;
        std::optional<std::string> bundleID;

        // From a report's first-line JSON object: "bug_type" (text, or a
        // number as text), "app_name" else "name" (empty counts as none),
        // "bundleID".
        static Header fromJSON(const nlohmann::json& object);
        bool operator==(const Header&) const = default;
    };

    enum class Kind { crash, spin, log, diagnostic };

    // The date of a report whose file system gives none: before any other.
    static constexpr std::chrono::system_clock::time_point distantPast = std::chrono::system_clock::time_point::min();

    std::string path;
    std::string name;  // the file name
    std::int64_t size = 0;
    std::chrono::system_clock::time_point modified = distantPast;
    std::optional<Header> header;

    bool operator==(const DeviceReport&) const = default;

    // The header's bug type decides when there is one, else the file name.
    Kind kind() const;
    // The header's process, else the one the file name gives.
    std::string process() const;
    // The header's bundle identifier; none without a header.
    std::optional<std::string> bundleID() const;

    // "109", "308", "309": crash; "288": spin; anything else: diagnostic.
    static Kind kind(const std::optional<std::string>& bugType);
    // Spins and hangs by their markers, .ips and .crash files as crashes
    // unless a diagnostic marker says otherwise, anything else a log.
    static Kind kindOfFile(const std::string& name);
    // The name before its first "." and before its date stamp
    // ("-2024-05-01-120305"), without "ExcUserFault_"; the whole name when
    // that leaves nothing.
    static std::string processOfFile(const std::string& name);
    // "crash", "spin", "log", "diagnostic".
    static const char* singular(Kind kind);
};

}  // namespace tolvane
