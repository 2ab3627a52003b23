// The log tag of a device record: its kind, its model and a salted hash of
// its UDID, so log lines tell devices apart without naming them; and the
// texts the redactor replaces with it.
#include <algorithm>
#include <string>
#include <vector>

#include "devices/DeviceRecord.h"
#include "logging/Redactor.h"

namespace tolvane {

std::string DeviceRecord::logTag() const {
    std::string model;
    if (productType)
        model = *productType;
    else if (emulator && emulator->deviceName)
        model = *emulator->deviceName;
    else if (deviceClass)
        model = *deviceClass;
    else
        model = isEmulator() ? "android" : "device";
    std::replace(model.begin(), model.end(), ' ', '_');
    const char* prefix = isSimulator() ? "sim:" : isEmulator() ? "emu:" : "";
    return prefix + model + "#" + Redactor::shortHash(udid.text());
}

std::vector<std::string> DeviceRecord::redactedNames() const {
    if (isSimulator()) return {udid.text()};
    return namingTexts();
}

std::vector<std::string> DeviceRecord::namingTexts() const {
    std::vector<std::string> names{udid.text()};
    const auto model = isSimulator() ? marketingName() : std::nullopt;
    for (const std::string& text : {name, Redactor::plainName(name)}) {
        if (text != udid.text() && Redactor::isPersonal(text) && text != model) names.push_back(text);
    }
    return names;
}

}  // namespace tolvane
