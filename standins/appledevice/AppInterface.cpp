/*
 * Keeps the current interface orientation by name and looks up its number in a fixed table when
 * asked. The control command reads or sets the name, and a name must be in the table to be stored.
 * The name and its change counter share one mutex.
 */
#include "appledevice/AppInterface.h"

#include <array>
#include <istream>
#include <string_view>
#include <utility>

#include "appledevice/DeviceState.h"
#include "appledevice/ServiceControl.h"

namespace tolvane::appledevice {

namespace {

constexpr std::array<std::pair<std::string_view, std::int64_t>, 4> interfaceCodes{{
    {"portrait", 1}, {"portraitUpsideDown", 2}, {"landscapeLeft", 3}, {"landscapeRight", 4}}};

}  // namespace

std::optional<std::int64_t> AppInterface::codeOf(const std::string& name) {
    for (const auto& [known, code] : interfaceCodes)
        if (known == name) return code;
    return std::nullopt;
}

// orientation() takes and releases the lock itself, so none is held here; a name outside the table
// would give 1, the code of portrait.
std::int64_t AppInterface::orientationCode() const { return codeOf(orientation()).value_or(1); }

std::string AppInterface::orientation() const {
    std::lock_guard lock(mutex_);
    return orientation_;
}

bool AppInterface::setOrientation(const std::string& name) {
    if (!codeOf(name)) return false;
    std::lock_guard lock(mutex_);
    // Compared before the assignment, or no change would ever be seen: from portrait, setting
    // landscapeLeft twice raises the counter by one.
    if (orientation_ != name) ++generation_;
    orientation_ = name;
    return true;
}

std::uint64_t AppInterface::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

namespace {

const ControlCommand interfaceCommand{"interface", [](DeviceState& state, DeviceScreen&, std::istream& arguments) {
                                          auto& interface = state.part<AppInterface>();
                                          std::string name;
                                          // Without a word to read, the command is a query and
                                          // changes nothing.
                                          if (!(arguments >> name)) return "ok " + interface.orientation();
                                          if (!interface.setOrientation(name))
                                              return std::string("error interface takes portrait, landscapeLeft, "
                                                                 "landscapeRight or portraitUpsideDown");
                                          return std::string("ok");
                                      }};

}  // namespace

}  // namespace tolvane::appledevice
