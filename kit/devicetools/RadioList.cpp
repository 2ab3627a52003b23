/*
 * Lists the radios in the map's key order, so equal maps give equal lists; an empty map gives
 * none.
 */
#include "devicetools/RadioList.h"

namespace tolvane::TolvaneTools {

std::vector<std::pair<std::string, bool>> radioList(const std::map<DeviceRadio, bool>& radios) {
    std::vector<std::pair<std::string, bool>> list;
    list.reserve(radios.size());
    for (const auto& [radio, on] : radios) list.emplace_back(std::string(rawValue(radio)), on);
    return list;
}

}  // namespace tolvane::TolvaneTools
