#include "platform/FileManager.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <optional>

#include "platform/BusConnection.h"
#include "platform/Shell.h"

namespace tolvane::FileManager {

namespace {

// A file manager that takes longer than this to answer is taken for absent.
constexpr std::uint64_t fileManagerCallTimeout = 5'000'000;  // microseconds

std::optional<std::string> fileManagerOpenerOnPath() { return Shell::programOnPath("xdg-open"); }

// ShowItems on the bus; an empty answer when the file manager took it,
// else why not.
std::string fileManagerShowOnBus(const std::vector<std::filesystem::path>& items, const std::string& address) {
    sd_bus* bus = nullptr;
    int result = connectBus(&bus, address);
    if (result == noSessionBus) return "no session bus";
    if (result >= 0) result = sd_bus_set_method_call_timeout(bus, fileManagerCallTimeout);
    std::string failure;
    sd_bus_message* call = nullptr;
    if (result >= 0)
        result = sd_bus_message_new_method_call(bus, &call, serviceName, objectPath, serviceName, "ShowItems");
    if (result >= 0) result = sd_bus_message_open_container(call, 'a', "s");
    for (const auto& item : items) {
        if (result < 0) break;
        result = sd_bus_message_append(call, "s", fileURI(item).c_str());
    }
    if (result >= 0) result = sd_bus_message_close_container(call);
    if (result >= 0) result = sd_bus_message_append(call, "s", "");
    if (result < 0) {
        failure = "can't reach the session bus (" + std::to_string(-result) + ")";
    } else {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call(bus, call, 0, &error, &reply) < 0)
            failure = error.message ? error.message : (error.name ? error.name : "no answer");
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
    }
    sd_bus_message_unref(call);
    sd_bus_flush_close_unref(bus);
    return failure;
}

}  // namespace

std::string fileURI(const std::filesystem::path& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const unsigned char byte : path.string()) {
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                           byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';
        if (plain) {
            uri += static_cast<char>(byte);
        } else {
            uri += '%';
            uri += hex[byte >> 4];
            uri += hex[byte & 0xF];
        }
    }
    return uri;
}

Outcome showItems(const std::vector<std::filesystem::path>& items, const Desktop& desktop) {
    if (items.empty()) return {Shown::nothing, "nothing to show"};
    const auto refused = fileManagerShowOnBus(items, desktop.busAddress);
    if (refused.empty()) return {Shown::fileManager, {}};
    const auto opener = desktop.opener.empty() ? fileManagerOpenerOnPath() : std::optional(desktop.opener.string());
    const auto folder = items.front().parent_path();
    if (!opener) return {Shown::nothing, "no file manager answered (" + refused + ") and xdg-open isn't installed"};
    try {
        const auto output = Shell::run(*opener, {folder.string()}, std::nullopt, 30, std::vector<std::uint8_t>{},
                                       false, std::nullopt, {});
        if (!output.timedOut && output.status == 0) return {Shown::folderOpened, refused};
        return {Shown::nothing, "no file manager answered (" + refused + ") and xdg-open failed (status " +
                                    std::to_string(output.status) + ")"};
    } catch (const std::exception& error) {
        return {Shown::nothing, "no file manager answered (" + refused + ") and xdg-open didn't start: " + error.what()};
    }
}

}  // namespace tolvane::FileManager
