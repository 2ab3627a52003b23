#include "native/DevicectlCoreDeviceSource.h"

#include <nlohmann/json.hpp>

#include "foundation/Lock.h"
#include "foundation/Task.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "logging/Log.h"
#include "xcode/DeviceCtl.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* pairableFlag = "--include-wireless-pairable-devices";
constexpr double listingTimeout = 15;
constexpr auto pause = 300s;

Protected<DevicectlCoreDeviceSource::PairableOption>& shared() {
    static auto* option = new Protected<DevicectlCoreDeviceSource::PairableOption>();
    return *option;
}

std::vector<CoreDeviceInfo> listDevices(bool withPairable) {
    std::vector<std::string> words{"list", "devices"};
    if (withPairable) words.push_back(pairableFlag);
    return CoreDeviceInfo::parse(DeviceCtl::run(words, listingTimeout));
}

}  // namespace

DevicectlCoreDeviceSource::PairableOption DevicectlCoreDeviceSource::pairableOption() {
    return shared().get();
}

void DevicectlCoreDeviceSource::setPairableOptionForTesting(PairableOption option) {
    shared().set(std::move(option));
}

std::vector<CoreDeviceInfo> DevicectlCoreDeviceSource::list(Clock::WallTime now) {
    bool wanted = shared().read([&](const PairableOption& option) {
        return !option.refused && !(option.pausedUntil && now < *option.pausedUntil);
    });
    if (!wanted) return listDevices(false);

    std::string firstFailure;
    try {
        auto listed = listDevices(true);
        shared().write([](PairableOption& option) {
            option.failures = 0;
            option.pausedUntil.reset();
        });
        return listed;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& e) {
        firstFailure = displayDescription(e);
        if (CoreDeviceInfo::isMissingDevicectl(firstFailure)) throw;
    }

    auto listed = listDevices(false);
    if (text::containsCaseInsensitive(firstFailure, "unknown option") ||
        firstFailure.find(pairableFlag) != std::string::npos) {
        shared().write([](PairableOption& option) { option.refused = true; });
        Log::info(std::string("CoreDevice: devicectl doesn't take ") + pairableFlag + " (" + firstFailure +
                  "): Apple TVs that wait to be paired aren't listed");
        return listed;
    }
    auto failures = shared().write([&](PairableOption& option) {
        auto count = ++option.failures;
        if (count > 2) {
            option.failures = 0;
            option.pausedUntil = now + std::chrono::duration_cast<Clock::WallTime::duration>(pause);
        }
        return count;
    });
    std::string line = std::string("CoreDevice: the listing with ") + pairableFlag + " failed (" +
                       firstFailure + "); listed without it";
    if (failures >= 3) line += ", and for the next 5 minutes";
    Log::info(line);
    return listed;
}

}  // namespace tolvane
