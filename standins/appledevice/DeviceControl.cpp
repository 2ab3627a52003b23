/*
 * Runs text commands against the device's state and screen, whether they come from a direct call
 * or from the Unix socket. The socket side gathers bytes into a line, passes it to handle and
 * sends the answer back with a newline. handle tries its own commands first, then those the
 * services registered, then the display service's, and answers an error if none takes the word.
 */
#include "appledevice/DeviceControl.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>

#include "appledevice/DeviceScreen.h"
#include "appledevice/DeviceState.h"
#include "appledevice/DeviceStream.h"
#include "appledevice/ServiceControl.h"
#include "appledevice/DisplayService.h"

namespace tolvane::appledevice {

// Refers to the state and the screen without owning them, so both must outlive the DeviceControl.
// The listener stays -1 until start is called, which tells the destructor there is nothing to
// close.
struct DeviceControl::Impl {
    DeviceState& state;
    DeviceScreen& screen;
    Hooks hooks;
    int listener = -1;
};

DeviceControl::DeviceControl(DeviceState& state, DeviceScreen& screen, Hooks hooks)
    : impl_(std::make_unique<Impl>(Impl{state, screen, std::move(hooks)})) {}

DeviceControl::~DeviceControl() {
    if (impl_->listener >= 0) ::close(impl_->listener);
}

std::string DeviceControl::handle(const std::string& line) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "screen") return "ok " + impl_->screen.describeJson();
    if (command == "screenshot") {
        std::string path;
        // Takes the rest of the line, so the path may contain spaces; the button label of "press"
        // is read the same way.
        std::getline(words >> std::ws, path);
        if (path.empty()) return "error screenshot takes a file path";
        const auto png = impl_->screen.png();
        std::FILE* file = std::fopen(path.c_str(), "wbe");
        if (!file) return "error can't write " + path;
        const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
        // fclose comes first in the condition so that the file is closed even after a short write.
        // It also flushes, so an error that shows up only then is reported too.
        return std::fclose(file) == 0 && written ? "ok" : "error can't write " + path;
    }
    if (command == "tap") {
        double x = 0;
        double y = 0;
        // Both numbers must parse: "tap 10 20.5" taps, "tap 10" is an error.
        if (!(words >> x >> y)) return "error tap takes x and y";
        impl_->screen.tap(x, y);
        return "ok";
    }
    if (command == "press") {
        std::string label;
        std::getline(words >> std::ws, label);
        return impl_->screen.press(label) ? "ok" : "error no button " + label;
    }
    if (command == "trust") {
        switch (impl_->state.trustState()) {
            case DeviceState::Trust::none:
                return "ok none";
            case DeviceState::Trust::pending:
                return "ok pending";
            case DeviceState::Trust::trusted:
                return "ok trusted";
            case DeviceState::Trust::denied:
                return "ok denied";
        }
    }
    if (command == "lock" || command == "unlock") {
        impl_->state.setLocked(command == "lock");
        return "ok";
    }
    if (command == "developer-mode") {
        std::string setting;
        words >> setting;
        if (setting != "on" && setting != "off") return "error developer-mode takes on or off";
        impl_->state.setValue("com.apple.security.mac.amfi", "DeveloperModeStatus", setting == "on");
        return "ok";
    }
    if (command == "forget") {
        impl_->state.forgetPairing("");
        return "ok";
    }
    if (command == "attach" || command == "detach") {
        const auto& hook = command == "attach" ? impl_->hooks.attach : impl_->hooks.detach;
        // A hook that wasn't set is skipped, and the answer is still "ok"; calling an empty
        // std::function would throw.
        if (hook) hook();
        return "ok";
    }
    if (auto answer = serviceControl(impl_->state, impl_->screen, command, words)) return *answer;
    if (auto answer = displayControl(impl_->state, command, words)) return *answer;
    return "error unknown command " + command;
}

void DeviceControl::start(const std::filesystem::path& socketPath) {
    impl_->listener = serveUnixSocket(socketPath.string(), [this](int client) {
        std::string line;
        char c = 0;
        // One command a line; lines are short, so longer ones end the connection.
        for (;;) {
            const auto n = ::recv(client, &c, 1, 0);
            // Checked before the new byte is added, so a line of 4096 characters is still answered
            // and one of 4097 ends the connection. A last line without a newline is dropped when
            // the client hangs up.
            if (n <= 0 || line.size() > 4096) break;
            if (c != '\n') {
                line.push_back(c);
                continue;
            }
            const auto answer = handle(line) + "\n";
            if (!sendAllOn(client,
                           std::span(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size())))
                break;
            // Emptied for the next command, as one connection may send many.
            line.clear();
        }
        ::close(client);
    });
}

}  // namespace tolvane::appledevice
