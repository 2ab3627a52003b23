#include "appledevice/SpringBoardService.h"

#include "appledevice/DeviceScreen.h"
#include "appledevice/DeviceState.h"
#include "appledevice/DeviceStream.h"
#include "appledevice/LockdownShims.h"

namespace tolvane::appledevice {

namespace {

const LockdownShimRegistration springBoardRegistration{{springBoardServiceName, true, serveSpringBoard}};

const std::string* textMember(const PlistDictionary& message, const char* key) {
    const auto* value = message.find(key);
    return value ? value->string() : nullptr;
}

}  // namespace

void serveSpringBoard(DeviceStream& stream, ServiceContext& context) {
    while (auto request = stream.readPlist()) {
        const auto* message = request->dictionary();
        const auto* command = message ? textMember(*message, "command") : nullptr;
        if (!command) {
            stream.sendPlist(PlistDictionary{{"Error", "InvalidRequest"}});
            continue;
        }
        if (*command == "getIconPNGData") {
            PlistDictionary answer;
            const auto* bundleId = textMember(*message, "bundleId");
            DeviceScreen* screen = context.device.screen();
            if (bundleId && screen)
                if (auto png = screen->iconPng(*bundleId)) answer.set("pngData", std::move(*png));
            stream.sendPlist(answer);
            continue;
        }
        stream.sendPlist(PlistDictionary{{"Error", "UnknownCommand"}});
    }
}

}  // namespace tolvane::appledevice
