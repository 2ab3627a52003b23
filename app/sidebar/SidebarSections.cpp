#include "sidebar/SidebarSections.h"

#include <algorithm>

#include "foundation/Text.h"

namespace tolvane::SidebarSections {

std::string filterQuery(const std::string& filter) {
    const auto first = filter.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = filter.find_last_not_of(" \t");
    return filter.substr(first, last - first + 1);
}

bool foldedContains(const std::string& haystack, const std::string& needle) {
    return text::lowercased(haystack).find(text::lowercased(needle)) != std::string::npos;
}

std::vector<DeviceRecord> filteredDevices(const std::vector<DeviceRecord>& devices, const std::string& query,
                                          const Matcher& matches) {
    if (query.empty()) return devices;
    std::vector<DeviceRecord> found;
    for (const auto& device : devices) {
        std::vector<std::string> texts{device.name};
        if (auto marketing = device.marketingName()) texts.push_back(*marketing);
        if (device.productType) texts.push_back(*device.productType);
        if (device.osVersion) texts.push_back(device.platformName() + " " + *device.osVersion);
        texts.push_back(device.connectionLabel());
        texts.push_back(device.localizedConnectionLabel());
        if (std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return matches(t, query); }))
            found.push_back(device);
    }
    return found;
}

Shortlisted shortlist(const std::vector<DeviceRecord>& section, const std::vector<std::string>& shortlist,
                      bool showsAll, bool filtering, const std::set<std::string>& starting) {
    Shortlisted out;
    if (filtering) {
        out.rows = section;
    } else {
        std::set<std::string> listed;
        for (const auto& udid : shortlist) {
            if (listed.count(udid)) continue;
            const auto found = std::find_if(section.begin(), section.end(),
                                            [&](const DeviceRecord& d) { return d.udid.text() == udid; });
            if (found == section.end()) continue;
            out.rows.push_back(*found);
            listed.insert(udid);
        }
        for (const auto& device : section) {
            if (listed.count(device.udid.text())) continue;
            ++out.hidden;
            if (showsAll) out.rows.push_back(device);
        }
    }
    std::stable_partition(out.rows.begin(), out.rows.end(), [&](const DeviceRecord& d) {
        return d.isRunning() || starting.count(d.udid.text()) > 0;
    });
    return out;
}

Lists lists(const Inputs& inputs) {
    Lists out;
    const auto filtered = filteredDevices(inputs.devices, inputs.query, inputs.matches);
    std::vector<DeviceRecord> simulators, emulators;
    // An emulator being made is listed by the registry once its AVD is
    // written, while its job still hands it over: its job's row stands for
    // it until the job leaves, so the device has one row.
    const auto hasJob = [&](const std::string& udid) {
        return std::any_of(inputs.jobs.begin(), inputs.jobs.end(),
                           [&](const Inputs::Job& job) { return job.id == udid; });
    };
    for (const auto& device : filtered) {
        if (!device.isVirtual())
            out.realDevices.push_back(device);
        else if (device.isSimulator())
            simulators.push_back(device);
        else if (device.isEmulator() && !hasJob(device.udid.text()))
            emulators.push_back(device);
    }
    const bool anyReal = std::any_of(inputs.devices.begin(), inputs.devices.end(),
                                     [](const DeviceRecord& d) { return !d.isVirtual(); });
    if (!anyReal)
        out.placeholder = Placeholder::noDevice;
    else if (out.realDevices.empty())
        out.placeholder = Placeholder::noMatches;

    const bool filtering = !inputs.query.empty();
    out.simulatorCount = static_cast<int>(simulators.size());
    out.simulators = shortlist(simulators, inputs.simulatorShortlist, inputs.showsAllSimulators, filtering,
                               inputs.starting);
    out.emulatorCount = static_cast<int>(emulators.size());
    out.emulators =
        shortlist(emulators, inputs.emulatorShortlist, inputs.showsAllEmulators, filtering, inputs.starting);
    for (const auto& job : inputs.jobs)
        if (!filtering || inputs.matches(job.name, inputs.query)) out.jobs.push_back(job.id);
    return out;
}

std::string selectionTag(bool showsCanvas, const std::optional<std::string>& canvasID,
                         const std::optional<std::string>& selectedUDID) {
    if (showsCanvas && canvasID) return canvasTagPrefix + *canvasID;
    return selectedUDID.value_or(noDeviceTag);
}

Choice choice(const std::optional<std::string>& tag) {
    const std::string prefix = canvasTagPrefix;
    if (tag && tag->rfind(prefix, 0) == 0) return {tag->substr(prefix.size()), std::nullopt};
    if (!tag || *tag == noDeviceTag) return {};
    return {std::nullopt, *tag};
}

std::string deviceCount(std::size_t count) {
    if (count == 0) return "No devices";
    if (count == 1) return "1 device";
    return std::to_string(count) + " devices";
}

std::string namesList(const std::vector<std::string>& names) {
    if (names.size() <= 1) return names.empty() ? std::string() : names[0];
    if (names.size() == 2) return names[0] + " and " + names[1];
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? ", and " : ", ";
        out += names[i];
    }
    return out;
}

}  // namespace tolvane::SidebarSections
