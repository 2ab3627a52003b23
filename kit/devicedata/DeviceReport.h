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

    // The date of a report whose file system gives none: before any other.
    static constexpr std::chrono::system_clock::time_point distantPast = std::chrono::system_clock::time_point::min();

    std::string path;
    std::string name;  // the file name
    std::int64_t size = 0;
    std::chrono::system_clock::time_point modified = distantPast;
    std::optional<Header> header;

    bool operator==(const DeviceReport&) const = default;
};

}  // namespace tolvane
